// The procedures' curl commands, from the tools themselves (their path
// checks included): for every path a tool accepts, the
// command must split into the intended argument vector under the shell that
// runs it (sh for "linux" and "darwin"; cmd and PowerShell for "windows"),
// and curl's -F reading of each file part must upload exactly that path with
// its type. Small models of each shell's quoting and of curl's -F syntax
// below are the reference; they refuse whatever would act rather than guess.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "rest/access_token.hpp"
#include "tools/chat/createtalk/tool.hpp"
#include "tools/chat/postmessageattached/tool.hpp"
#include "tools/chat/postmessageimage/tool.hpp"
#include "tools/chat/postmessagelocation/tool.hpp"
#include "tools/chat/postmessagemovie/tool.hpp"
#include "util/mime.hpp"

namespace chat = tools::chat;
using Args = std::vector<std::string>;

namespace {

// ---- sh (POSIX) ----

// splitSh splits like a POSIX shell; nothing when the command would do more
// than run one program with literal words (expansions, operators, globs).
std::optional<Args> splitSh(std::string_view s) {
    Args out;
    std::string cur;
    bool inWord = false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == ' ' || c == '\t') {
            if (inWord) out.push_back(std::move(cur)), cur.clear(), inWord = false;
            continue;
        }
        if (!inWord && (c == '#' || c == '~')) return std::nullopt;  // comment, tilde expansion
        inWord = true;
        switch (c) {
            case '\'': {
                size_t end = s.find('\'', i + 1);
                if (end == std::string_view::npos) return std::nullopt;
                cur.append(s.substr(i + 1, end - i - 1));
                i = end;
                break;
            }
            case '"': {
                for (++i;; ++i) {
                    if (i >= s.size()) return std::nullopt;
                    char d = s[i];
                    if (d == '"') break;
                    if (d == '$' || d == '`') return std::nullopt;
                    if (d == '\\' && i + 1 < s.size() &&
                        (s[i + 1] == '$' || s[i + 1] == '`' || s[i + 1] == '"' || s[i + 1] == '\\' ||
                         s[i + 1] == '\n')) {
                        ++i;
                        if (s[i] != '\n') cur.push_back(s[i]);
                        continue;
                    }
                    cur.push_back(d);
                }
                break;
            }
            case '\\':
                if (++i >= s.size()) return std::nullopt;
                if (s[i] != '\n') cur.push_back(s[i]);
                break;
            case '\n': case '\r': case '|': case '&': case ';': case '<': case '>': case '(': case ')':
            case '$': case '`': case '*': case '?': case '[': case '{': case '}': case '\0':
                return std::nullopt;
            default:
                cur.push_back(c);
        }
    }
    if (inWord) out.push_back(std::move(cur));
    return out;
}

// ---- cmd.exe, then the C runtime's argument splitting in curl.exe ----

std::optional<std::string> cmdLine(std::string_view s) {
    std::string out;
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%' || c == '\n' || c == '\r' || c == '\0') return std::nullopt;  // expansion, line end
        if (c == '"') quoted = !quoted;
        if (!quoted) {
            if (c == '&' || c == '|' || c == '<' || c == '>') return std::nullopt;
            if (c == '^') {
                if (++i >= s.size()) return std::nullopt;
                out.push_back(s[i]);
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

// splitCrt splits a Windows command line as the Microsoft C runtime does:
// 2n backslashes before a quote give n and the quote toggles, 2n+1 give n and
// a literal quote, "" inside quotes is a literal quote.
Args splitCrt(std::string_view s) {
    Args out;
    std::string cur;
    bool inArg = false, quoted = false;
    for (size_t i = 0; i < s.size();) {
        char c = s[i];
        if (!quoted && (c == ' ' || c == '\t')) {
            if (inArg) out.push_back(std::move(cur)), cur.clear(), inArg = false;
            ++i;
            continue;
        }
        inArg = true;
        if (c == '\\') {
            size_t n = 0;
            while (i < s.size() && s[i] == '\\') ++n, ++i;
            if (i < s.size() && s[i] == '"') {
                cur.append(n / 2, '\\');
                if (n % 2) {
                    cur.push_back('"');
                    ++i;
                }
            } else {
                cur.append(n, '\\');
            }
            continue;
        }
        if (c == '"') {
            if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
                cur.push_back('"');
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        cur.push_back(c);
        ++i;
    }
    if (inArg) out.push_back(std::move(cur));
    return out;
}

// ---- PowerShell ----

// psQuote classifies a UTF-8 sequence at |i|: 2 for a double quote of any
// form PowerShell knows (" U+201C U+201D U+201E), 1 for a single quote
// (' U+2018 U+2019 U+201A U+201B), 0 otherwise; |len| is its length.
int psQuote(std::string_view s, size_t i, size_t& len) {
    len = 1;
    if (s[i] == '"') return 2;
    if (s[i] == '\'') return 1;
    if (static_cast<unsigned char>(s[i]) == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
        unsigned char t = static_cast<unsigned char>(s[i + 2]);
        len = 3;
        if (t == 0x9C || t == 0x9D || t == 0x9E) return 2;
        if (t == 0x98 || t == 0x99 || t == 0x9A || t == 0x9B) return 1;
    }
    len = 1;
    return 0;
}

// splitPowerShell tokenizes the arguments of a native command; nothing when
// anything would expand, escape or end the statement.
std::optional<Args> splitPowerShell(std::string_view s) {
    Args out;
    std::string cur;
    bool inArg = false;
    for (size_t i = 0; i < s.size();) {
        char c = s[i];
        if (c == ' ' || c == '\t') {
            if (inArg) out.push_back(std::move(cur)), cur.clear(), inArg = false;
            ++i;
            continue;
        }
        size_t len;
        int q = psQuote(s, i, len);
        if (!inArg && (c == '@' || c == '#' || c == '-' && s.substr(i, 3) == "--%")) return std::nullopt;
        inArg = true;
        if (q == 2) {
            i += len;
            for (;;) {
                if (i >= s.size()) return std::nullopt;
                char d = s[i];
                if (d == '$' || d == '`' || d == '\0') return std::nullopt;
                size_t l2;
                if (psQuote(s, i, l2) == 2) {
                    size_t l3;
                    if (i + l2 < s.size() && psQuote(s, i + l2, l3) == 2) {  // doubled: a literal quote
                        cur.append(s.substr(i, l2));
                        i += l2 + l3;
                        continue;
                    }
                    i += l2;
                    break;
                }
                cur.push_back(d);
                ++i;
            }
            continue;
        }
        if (q == 1) {
            i += len;
            for (;;) {
                if (i >= s.size()) return std::nullopt;
                size_t l2;
                if (psQuote(s, i, l2) == 1) {
                    i += l2;
                    break;
                }
                cur.push_back(s[i++]);
            }
            continue;
        }
        switch (c) {
            case '\n': case '\r': case '|': case '&': case ';': case '<': case '>': case '(': case ')':
            case '{': case '}': case '$': case '`': case ',': case '\0':
                return std::nullopt;
            default:
                cur.push_back(c);
                ++i;
        }
    }
    if (inArg) out.push_back(std::move(cur));
    // PowerShell hands each value to the program quoted when it holds a blank;
    // curl.exe splits that line again with the C runtime's rules.
    std::string line;
    for (const auto& a : out) {
        if (!line.empty()) line += ' ';
        if (a.find('"') != std::string::npos) return std::nullopt;  // passed on broken
        if (a.empty() || a.find_first_of(" \t") != std::string::npos) line += '"' + a + '"';
        else line += a;
    }
    return splitCrt(line);
}

// ---- curl's -F value ----

struct FormFile {
    std::string name;
    std::vector<std::string> files;
    std::string type;
    std::vector<std::string> otherParams;  // filename=, headers=, encoder=, unknown
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// readWord is curl's parameter word: a double-quoted word with \\ and \"
// escapes, else everything up to ';' or |end|.
std::string readWord(std::string_view& p, char end) {
    if (!p.empty() && p[0] == '"') {
        std::string w;
        for (size_t i = 1; i < p.size(); ++i) {
            if (p[i] == '\\' && i + 1 < p.size() && (p[i + 1] == '\\' || p[i + 1] == '"')) {
                w.push_back(p[++i]);
                continue;
            }
            if (p[i] == '"') {
                p.remove_prefix(i + 1);
                while (!p.empty() && p[0] != ';' && p[0] != end) p.remove_prefix(1);
                return w;
            }
            w.push_back(p[i]);
        }
    }
    size_t n = 0;
    while (n < p.size() && p[n] != ';' && p[n] != end) ++n;
    std::string w(p.substr(0, n));
    p.remove_prefix(n);
    return w;
}

// parseFormFile reads "NAME=@file[;param...][,file...]" as curl does. The
// argument is a C string to curl: it ends at the first NUL.
std::optional<FormFile> parseFormFile(std::string_view arg) {
    if (auto nul = arg.find('\0'); nul != std::string_view::npos) arg = arg.substr(0, nul);
    FormFile f;
    auto eq = arg.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    f.name = std::string(arg.substr(0, eq));
    std::string_view p = arg.substr(eq + 1);
    if (p.empty() || p[0] != '@') return std::nullopt;
    do {
        p.remove_prefix(1);  // '@' or ','
        while (!p.empty() && isSpace(p[0])) p.remove_prefix(1);
        const bool quoted = !p.empty() && p[0] == '"';
        std::string file = readWord(p, ',');
        if (!quoted)
            while (!file.empty() && isSpace(file.back())) file.pop_back();
        if (file == "-") file = "<stdin>";
        f.files.push_back(std::move(file));
        while (!p.empty() && p[0] == ';') {
            p.remove_prefix(1);
            while (!p.empty() && isSpace(p[0])) p.remove_prefix(1);
            if (p.starts_with("type=")) {
                p.remove_prefix(5);
                size_t n = 0;
                while (n < p.size() && p[n] != ';' && p[n] != ',') ++n;
                f.type = std::string(p.substr(0, n));
                p.remove_prefix(n);
            } else {
                f.otherParams.push_back(readWord(p, ','));
            }
        }
    } while (!p.empty() && p[0] == ',');
    return f;
}

// ---- the commands ----

struct Built {
    std::string command;
    std::string ticket;
    std::string procedureFile;  // the control file name
    std::string relayPath;
    std::vector<chat::FilePart> parts;
};

std::string fileArg(const chat::FilePart& part) {
    std::string type = util::TypeOfPath(part.path);
    if (type.empty()) type = std::string(part.defaultType);
    if (type.empty()) return std::string(part.name) + "=";
    return std::string(part.name) + "=@" + std::string(part.path) + ";type=" + type;
}

void checkArgs(const Args& got, const Built& b, bool windows, std::string_view shell) {
    Args want{windows ? "curl.exe" : "curl", "-X", "POST", "-H", "x-norvak-access-token: " + b.ticket,
              "-F", "Control=@" + b.procedureFile + ";type=application/json"};
    for (const auto& part : b.parts) {
        want.push_back("-F");
        want.push_back(fileArg(part));
    }
    want.push_back(fuzz::Backend::kOwnBaseUrl + b.relayPath);
    std::string detail = std::string(shell) + ": " + b.command;
    fuzz::Check(got.size() == want.size(), "argument count", detail);
    for (size_t i = 0; i < want.size(); ++i) fuzz::Check(got[i] == want[i], "argument changed", detail + "\n" + got[i]);
    // What curl makes of each file part.
    for (size_t i = 0; i < b.parts.size(); ++i) {
        const auto& part = b.parts[i];
        const std::string& arg = got[8 + 2 * i];
        if (arg == std::string(part.name) + "=") continue;  // no file
        auto f = parseFormFile(arg);
        fuzz::Check(f.has_value(), "curl cannot read the file part", detail);
        fuzz::Check(f->name == part.name && f->files.size() == 1 && f->files[0] == part.path && f->otherParams.empty(),
                    "curl would upload something else", detail);
        std::string type = util::TypeOfPath(part.path);
        if (type.empty()) type = std::string(part.defaultType);
        fuzz::Check(f->type == type, "curl would send another type", detail);
    }
}

// commandOf takes the curl command out of a procedure text (its ninth line).
std::optional<std::string> commandOf(const tools::CallResult& r) {
    if (!r.ok() || r->isError || r->content.size() != 1) return std::nullopt;
    std::string_view text = r->content[0].text;
    for (int line = 0; line < 8; ++line) {
        auto nl = text.find('\n');
        if (nl == std::string_view::npos) return std::nullopt;
        text.remove_prefix(nl + 1);
    }
    return std::string(text.substr(0, text.find('\n')));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (fuzz::Quiet(), fuzz::Backend::Get(), true);
    (void)once;
    FuzzedDataProvider in(data, size);
    const int which = in.ConsumeIntegralInRange(0, 4);
    const int os = in.ConsumeIntegralInRange(0, 2);
    const std::string osType = os == 0 ? "windows" : os == 1 ? "linux" : "darwin";
    const std::string path = in.ConsumeRandomLengthString(256);
    const std::string thumb = in.ConsumeRandomLengthString(256);

    // The tools themselves: their path checks decide what reaches a command.
    fuzz::Backend::Get().Reset();
    common::Headers headers;
    headers.Set("x-norvak-access-token", "tok");
    mcp::CallRequest req{&headers, "fuzz"};
    const tools::Context ctx = fuzz::Backend::Get().ctx();
    Built b;
    tools::CallResult result = common::Error::New("none");
    switch (which) {
        case 0: {
            chat::createtalk::Params p;
            p.osType = osType;
            p.talkName = "t";
            p.talkIconFilePath = path;
            result = chat::createtalk::ToolHandler(ctx, req, p);
            b.procedureFile = chat::createtalk::kProcedure.controlFile;
            b.relayPath = chat::createtalk::kProcedure.relayPath;
            b.parts = {{"Original", path, ""}};
            break;
        }
        case 1: case 2: case 3: {
            const chat::FileMessageKind& kind = which == 1   ? chat::postmessageattached::kKind
                                                : which == 2 ? chat::postmessageimage::kKind
                                                             : chat::postmessagemovie::kKind;
            if (which == 1) {
                chat::postmessageattached::Params p;
                p.osType = osType, p.talkID = "t", p.filePath = path, p.thumbnailImagePath = thumb;
                result = chat::postmessageattached::ToolHandler(ctx, req, p);
            } else if (which == 2) {
                chat::postmessageimage::Params p;
                p.osType = osType, p.talkID = "t", p.filePath = path, p.thumbnailImagePath = thumb;
                result = chat::postmessageimage::ToolHandler(ctx, req, p);
            } else {
                chat::postmessagemovie::Params p;
                p.osType = osType, p.talkID = "t", p.fileName = path, p.thumbnailImagePath = thumb;
                result = chat::postmessagemovie::ToolHandler(ctx, req, p);
            }
            b.procedureFile = kind.procedure.controlFile;
            b.relayPath = kind.procedure.relayPath;
            b.parts = {{"Original", path, kind.originalDefaultType}};
            if (!thumb.empty()) b.parts.push_back({"Thumbnail", thumb, ""});
            break;
        }
        default: {
            chat::postmessagelocation::Params p;
            p.osType = osType;
            p.talkID = "t";
            p.filePath = path;
            result = chat::postmessagelocation::ToolHandler(ctx, req, p);
            b.procedureFile = chat::postmessagelocation::kProcedure.controlFile;
            b.relayPath = chat::postmessagelocation::kProcedure.relayPath;
            b.parts = {{"Original", path, "image/png"}};
            break;
        }
    }
    fuzz::Backend::Get().ForgetTickets();
    auto command = commandOf(result);
    if (!command) return 0;  // refused, or posted directly without a command
    b.command = *command;
    const std::string ticketField = "x-norvak-access-token: ";
    auto at = b.command.find(ticketField);
    fuzz::Check(at != std::string::npos, "ticket header", b.command);
    b.ticket = b.command.substr(at + ticketField.size(), 36);

    const bool windows = osType == "windows";
    if (windows) {
        auto line = cmdLine(b.command);
        fuzz::Check(line.has_value(), "cmd would expand or run more", b.command);
        checkArgs(splitCrt(*line), b, true, "cmd");
        auto ps = splitPowerShell(b.command);
        fuzz::Check(ps.has_value(), "PowerShell would expand or run more", b.command);
        checkArgs(*ps, b, true, "PowerShell");
    } else {
        auto sh = splitSh(b.command);
        fuzz::Check(sh.has_value(), "sh would expand or run more", b.command);
        checkArgs(*sh, b, false, "sh");
    }
    return 0;
}
