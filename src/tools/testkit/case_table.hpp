// Test support: tool call tables kept as text files, one per tool family,
// read by the in-process runner and by the suite that drives the real binary
// against the stand-in backend, so both paths check the same cases.
//
// A file holds blocks separated by blank lines; "#" starts a comment line.
// Each line is a key, one blank, and the rest of the line as the value:
//
//   case NoArguments                    name (letters and digits)
//   tool getClientDetail
//   args {"clientID":"c-1"}             JSON object, or "-" for no arguments member
//   send POST /api/crm/get-client-detail    method and target (query included)
//   type application/json               Content-Type sent; no line: none
//   body {"param":{...}}                exact body; no line: no body
//   error <text>                        instead of send/type/body: the error
//                                       result's exact text, and nothing sent
//
// In a body, {uuid4} stands for a fresh lower-case version-4 UUID.
#pragma once

#include <fstream>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tools::testkit {

struct TableCase {
    std::string file;  // file name without its extension
    std::string name;
    std::string tool;
    std::optional<std::string> args;  // JSON text; none: no arguments member
    std::string method;
    std::string target;
    std::optional<std::string> contentType;
    std::optional<std::string> body;
    std::optional<std::string> error;
    int line = 0;  // where the block starts
};

// PrintTo names a case in failure reports by where it is written.
inline void PrintTo(const TableCase& c, std::ostream* os) { *os << c.file << ".cases:" << c.line << " " << c.name; }

// ParseCaseTable reads one file; |problem| is set for a malformed block.
inline std::vector<TableCase> ParseCaseTable(const std::string& path, const std::string& file, std::string& problem) {
    std::vector<TableCase> out;
    std::ifstream in(path);
    if (!in) {
        problem = "cannot read " + path;
        return out;
    }
    std::string line;
    int n = 0;
    std::optional<TableCase> cur;
    auto finish = [&] {
        if (!cur) return;
        if (cur->name.empty() || cur->tool.empty() || (!cur->error && cur->method.empty()))
            problem = path + ":" + std::to_string(cur->line) + ": a case needs case, tool and send or error";
        out.push_back(*cur);
        cur.reset();
    };
    while (std::getline(in, line)) {
        ++n;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            finish();
            continue;
        }
        if (line[0] == '#') continue;
        if (!cur) {
            cur.emplace();
            cur->file = file;
            cur->line = n;
        }
        auto sp = line.find(' ');
        std::string key = line.substr(0, sp);
        std::string value = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (key == "case") cur->name = value;
        else if (key == "tool") cur->tool = value;
        else if (key == "args") cur->args = value == "-" ? std::nullopt : std::optional<std::string>(value);
        else if (key == "send") {
            auto sp2 = value.find(' ');
            cur->method = value.substr(0, sp2);
            cur->target = sp2 == std::string::npos ? "" : value.substr(sp2 + 1);
        } else if (key == "type") cur->contentType = value;
        else if (key == "body") cur->body = value;
        else if (key == "error") cur->error = value;
        else problem = path + ":" + std::to_string(n) + ": unknown key " + key;
    }
    finish();
    return out;
}

// BodyMatches compares a sent body with the expected one, where {uuid4}
// matches any lower-case version-4 UUID.
inline bool BodyMatches(const std::string& want, const std::string& got) {
    static const std::string kToken = "{uuid4}";
    if (want.find(kToken) == std::string::npos) return want == got;
    std::string pattern;
    size_t pos = 0;
    while (true) {
        auto at = want.find(kToken, pos);
        std::string lit = want.substr(pos, at == std::string::npos ? std::string::npos : at - pos);
        for (char c : lit) {
            if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
            pattern += c;
        }
        if (at == std::string::npos) break;
        pattern += "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
        pos = at + kToken.size();
    }
    return std::regex_match(got, std::regex(pattern));
}

}  // namespace tools::testkit
