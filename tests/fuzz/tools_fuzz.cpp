// Tool arguments through validation, decoding and the backend body encoding,
// for every tool of the registry. The input is a tool name on the first line
// and the `arguments` JSON after it; when the first line names no tool, the
// first byte picks one and the rest is the arguments.
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "mcp/jsonrpc.hpp"
#include "rest/access_token.hpp"
#include "tools/catalog.hpp"

namespace {

constexpr std::string_view kToken = "fuzz-access-token";
constexpr std::string_view kBackendAnswer = R"({"appStatus":{"code":"S000"}})";

const std::vector<const tools::CatalogEntry*>& Entries() {
    static const std::vector<const tools::CatalogEntry*> entries = [] {
        fuzz::Quiet();
        fuzz::Backend::Get();
        std::vector<const tools::CatalogEntry*> out;
        for (const auto& e : tools::Catalog())
            if (e.handler) out.push_back(&e);
        return out;
    }();
    return entries;
}

// checkMultipart holds a server-sent multipart body to its form: the
// boundary of the content type opens it and closes it, and the Control part
// carries a well-encoded document.
void checkMultipart(const fuzz::Sent& s) {
    const std::string type = s.headers.Get("Content-Type");
    constexpr std::string_view kPrefix = "multipart/form-data; boundary=";
    fuzz::Check(type.starts_with(kPrefix), "multipart content type", type);
    const std::string boundary = type.substr(kPrefix.size());
    const std::string open = "--" + boundary + "\r\n";
    const std::string close = "\r\n--" + boundary + "--\r\n";
    fuzz::Check(s.body.starts_with(open) && s.body.ends_with(close), "multipart body frame", s.body);
    constexpr std::string_view kControlHead = "Content-Disposition: form-data; name=\"Control\"\r\n\r\n";
    fuzz::Check(std::string_view(s.body).substr(open.size()).starts_with(kControlHead), "Control part first", s.body);
    const size_t from = open.size() + kControlHead.size();
    const size_t to = s.body.find("\r\n--" + boundary, from);
    fuzz::Check(to != std::string::npos, "Control part end", s.body);
    fuzz::CheckBackendJson(std::string_view(s.body).substr(from, to - from), "Control part");
}

// checkProcedure holds a procedure text to its ten lines.
void checkProcedure(const std::string& text) {
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    fuzz::Check(lines == 10 && text.back() == '\n', "procedure text is not ten lines", text);
    std::vector<std::string_view> line;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        line.push_back(rest.substr(0, nl));
        rest.remove_prefix(nl + 1);
    }
    fuzz::Check(line[2] == "```" && line[4] == "```" && line[5].empty() && line[7] == "```" && line[9] == "```",
                "procedure fences", text);
    fuzz::CheckBackendJson(line[3], "control document");
    fuzz::Check(line[8].starts_with("curl -X POST ") || line[8].starts_with("curl.exe -X POST "), "curl command",
                text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& entries = Entries();
    if (size == 0 || entries.empty()) return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);

    const tools::CatalogEntry* entry = nullptr;
    std::string_view args;
    if (auto nl = input.find('\n'); nl != std::string_view::npos) {
        if (const auto* named = tools::Find(input.substr(0, nl)); named && named->handler) {
            entry = named;
            args = input.substr(nl + 1);
        }
    }
    if (!entry) {
        entry = entries[static_cast<unsigned char>(input[0]) % entries.size()];
        args = input.substr(1);
    }

    // The MCP layer parses the request first; unreadable JSON never reaches a tool.
    auto parsed = mcp::jsonrpc::ParseJson(args);
    if (!parsed) return 0;

    auto& backend = fuzz::Backend::Get();
    backend.Reset();
    common::Headers headers;
    headers.Set("x-norvak-access-token", kToken);
    mcp::CallRequest req{&headers, std::string(entry->name())};

    const mcp::CallToolResult result = entry->handler(backend.ctx(), req, *parsed);
    fuzz::Check(result.content.size() == 1, "a tool result has one text item");

    const tools::ToolInfo& info = *entry->info;
    for (const auto& s : backend.sent) {
        fuzz::Check(s.headers.Get("Authorization") == "Bearer " + std::string(kToken), "bearer token", s.url);
        if (s.url.find("/api/mcp/") != std::string::npos) continue;  // the procedures' token check
        const std::string expected = fuzz::Backend::kBaseUrl + std::string(info.path);
        fuzz::Check(s.url == expected || s.url.starts_with(expected + "?"), "backend URL", s.url);
        const std::string type = s.headers.Get("Content-Type");
        if (type == "application/json") fuzz::CheckBackendJson(s.body, info.name);
        if (type.starts_with("multipart/")) checkMultipart(s);
        fuzz::Check(!result.isError && result.content[0].text == kBackendAnswer,
                    "the backend's answer is the tool's text", result.content[0].text);
    }
    const bool calledBackend = !backend.sent.empty() && backend.sent.back().url.find("/api/mcp/") == std::string::npos;
    if (!result.isError && !calledBackend) checkProcedure(result.content[0].text);

    fuzz::Backend::Get().ForgetTickets();
    return 0;
}
