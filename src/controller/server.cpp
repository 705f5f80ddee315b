/*
 * Builds the MCP endpoint and decides which catalog tools it offers. LoadEndpointSettings reads
 * the tool lists and the batch limit from the environment; createServerHandler then makes one
 * server, installs the middleware, registers the permitted tools and returns a handler that uses
 * this server for every request. The choice of tools is made once, during registration, so a later
 * change to the lists has no effect on a built handler.
 */
#include "controller/server.hpp"

#include <algorithm>
#include <memory>

#include "common/env.hpp"
#include "common/logging.hpp"
#include "common/text.hpp"
#include "mcp/streamable.hpp"

namespace controller {

namespace {

// One entry may name a tool, a whole service or an operation across services, in any letter case.
bool matches(const std::vector<std::string>& list, std::string_view name, std::string_view service,
             std::string_view operation) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& e) {
        return common::EqualFold(e, name) || common::EqualFold(e, service) || common::EqualFold(e, operation);
    });
}

}  // namespace

common::Result<EndpointSettings> LoadEndpointSettings() {
    EndpointSettings s;
    s.allowTools = splitToolList(env::Get("ALLOW_TOOLS"));
    s.denyTools = splitToolList(env::Get("DENY_TOOLS"));
    auto limit = env::GetInt64Env("MCP_MAX_BATCH_ANSWER_BYTES", int64_t{32} << 20);
    if (limit.err)
        return common::WrapErrorf(limit.err, "環境変数MCP_MAX_BATCH_ANSWER_BYTESの値が不正です: {}",
                                  limit.err.message());
    // A negative limit becomes 0; cast directly, it would wrap to a huge size.
    s.maxBatchAnswerBytes = limit.value > 0 ? static_cast<size_t>(limit.value) : 0;
    return s;
}

httpserver::Handler createServerHandler(const tools::Context& ctx, const EndpointSettings& settings,
                                        mcp::Middleware filter, const std::vector<tools::CatalogEntry>& catalog) {
    auto server = std::make_shared<mcp::Server>(mcp::Implementation{"norvak", "0.1.0"});
    if (filter) server->SetMiddleware(std::move(filter));
    registerTools(*server, ctx, settings.allowTools, settings.denyTools, catalog);
    // Stateless: the same server answers every POST.
    mcp::StreamableOptions opts;
    opts.maxBatchAnswerBytes = settings.maxBatchAnswerBytes;
    // The lambda's shared pointer keeps the server alive as long as the handler, which itself gets
    // only a raw pointer.
    return mcp::NewStreamableHandler([server](const httpserver::Request&) { return server.get(); }, opts);
}

std::vector<std::string> splitToolList(std::string_view value) {
    std::vector<std::string> out;
    while (true) {
        auto comma = value.find(',');
        // Without a comma, substr takes the whole rest. "a, ,b" gives a and b.
        auto piece = common::TrimSpace(value.substr(0, comma));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return out;
}

bool isToolUsable(std::string_view name, std::string_view service, std::string_view operation,
                  const std::vector<std::string>& allow, const std::vector<std::string>& deny) {
    // A filled allow list decides alone: a tool named in both lists is usable.
    if (matches(allow, name, service, operation)) return true;
    return allow.empty() && !matches(deny, name, service, operation);
}

bool isToolRegistrable(const std::optional<mcp::Tool>& tool, std::string_view service, std::string_view operation,
                       const std::vector<std::string>& allow, const std::vector<std::string>& deny) {
    // Must come first, as the name below and the copy in registerTools dereference the tool.
    if (!tool) {
        logging::Error->Logf("定義に失敗したツールがあるため登録をスキップします (サービス=%s, 操作=%s)\n", service,
                             operation);
        return false;
    }
    return isToolUsable(tool->name, service, operation, allow, deny);
}

void registerTools(mcp::Server& server, const tools::Context& ctx, const std::vector<std::string>& allow,
                   const std::vector<std::string>& deny, const std::vector<tools::CatalogEntry>& catalog) {
    for (const auto& entry : catalog) {
        const tools::ToolInfo& row = *entry.info;
        if (!isToolRegistrable(entry.tool, row.group, row.operation, allow, deny)) continue;
        // Works on a copy because the catalog is const.
        mcp::Tool published = *entry.tool;
        published.annotations = tools::AnnotationsFor(row);
        // Captures ctx by value, since the handler runs long after this call has returned.
        server.AddTool(std::move(published),
                       [ctx, handler = entry.handler](const mcp::CallRequest& req, const nlohmann::json& arguments) {
                           return handler(ctx, req, arguments);
                       });
    }
}

}  // namespace controller
