#include "controller/server.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

#include "common/env.hpp"
#include "common/logging.hpp"
#include "common/text.hpp"
#include "mcp/streamable.hpp"

namespace controller {

namespace {

bool matches(const std::vector<std::string>& list, std::string_view name, std::string_view service,
             std::string_view operation) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& e) {
        return common::EqualFold(e, name) || common::EqualFold(e, service) || common::EqualFold(e, operation);
    });
}

std::atomic<int64_t> maxBatchAnswerBytes{int64_t{32} << 20};

}  // namespace

common::Error LoadTransportSettings() {
    auto limit = env::GetInt64Env("MCP_MAX_BATCH_ANSWER_BYTES", int64_t{32} << 20);
    if (limit.err)
        return common::WrapErrorf(limit.err, "環境変数MCP_MAX_BATCH_ANSWER_BYTESの値が不正です: {}",
                                  limit.err.message());
    maxBatchAnswerBytes.store(limit.value > 0 ? limit.value : 0);
    return {};
}

httpserver::Handler createServerHandler(mcp::Middleware filter, const std::vector<tools::CatalogEntry>& catalog) {
    auto server = std::make_shared<mcp::Server>(mcp::Implementation{"norvak", "0.1.0"});
    if (filter) server->SetMiddleware(std::move(filter));
    auto allow = getToolsUsed();
    auto deny = getToolsUnused();
    registerTools(*server, allow, deny, catalog);
    // Stateless: the same server answers every POST.
    mcp::StreamableOptions opts;
    opts.maxBatchAnswerBytes = static_cast<size_t>(maxBatchAnswerBytes.load());
    return mcp::NewStreamableHandler([server](const httpserver::Request&) { return server.get(); }, opts);
}

std::vector<std::string> splitToolList(std::string_view value) {
    std::vector<std::string> out;
    while (true) {
        auto comma = value.find(',');
        auto piece = common::TrimSpace(value.substr(0, comma));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return out;
}

std::vector<std::string> getToolsUsed() { return splitToolList(env::Get("ALLOW_TOOLS")); }

std::vector<std::string> getToolsUnused() { return splitToolList(env::Get("DENY_TOOLS")); }

bool isToolUsable(std::string_view name, std::string_view service, std::string_view operation,
                  const std::vector<std::string>& allow, const std::vector<std::string>& deny) {
    if (matches(allow, name, service, operation)) return true;
    return allow.empty() && !matches(deny, name, service, operation);
}

bool isToolRegistrable(const std::optional<mcp::Tool>& tool, std::string_view service, std::string_view operation,
                       const std::vector<std::string>& allow, const std::vector<std::string>& deny) {
    if (!tool) {
        logging::Error->Logf("定義に失敗したツールがあるため登録をスキップします (サービス=%s, 操作=%s)\n", service,
                             operation);
        return false;
    }
    return isToolUsable(tool->name, service, operation, allow, deny);
}

void registerTools(mcp::Server& server, const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                   const std::vector<tools::CatalogEntry>& catalog) {
    for (const auto& entry : catalog) {
        const tools::ToolInfo& row = *entry.info;
        if (!isToolRegistrable(*entry.tool, row.group, row.operation, allow, deny)) continue;
        mcp::Tool published = **entry.tool;
        published.annotations = tools::AnnotationsFor(row);
        server.AddTool(std::move(published), entry.handler);
    }
}

}  // namespace controller
