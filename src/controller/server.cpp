#include "controller/server.hpp"

#include <algorithm>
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

}  // namespace

const std::vector<ToolRow>& ToolTable() {
    static const std::vector<ToolRow> table = {
        {"getTalkInfo", "chat", "query"},
        {"getTalkList", "chat", "query"},
        {"getMessageList", "chat", "query"},
        {"createTalkOrProcedure", "chat", "update"},
        {"deleteTalk", "chat", "update"},
        {"updateTalkMember", "chat", "update"},
        {"postMessage", "chat", "update"},
        {"postMessageAttachedProcedure", "chat", "update"},
        {"postMessageImageProcedure", "chat", "update"},
        {"postMessageLocationOrProcedure", "chat", "update"},
        {"postMessageMovieProcedure", "chat", "update"},
        {"getClientTemplate", "crm", "query"},
        {"getClientList", "crm", "query"},
        {"getClientDetail", "crm", "query"},
        {"getClientResponsibleTemplate", "crm", "query"},
        {"getClientResponsibleList", "crm", "query"},
        {"getClientResponsibleDetail", "crm", "query"},
        {"getInquiryRouteList", "crm", "query"},
        {"getClientResponsibleBusinesscardList", "crm", "query"},
        {"updateClientResponsible", "crm", "update"},
        {"registerClientResponsible", "crm", "update"},
        {"registerClientResponsibleInquiryRoute", "crm", "update"},
        {"deleteClientResponsible", "crm", "update"},
        {"updateClient", "crm", "update"},
        {"registerClient", "crm", "update"},
        {"deleteClient", "crm", "update"},
        {"getUserList", "organization", "query"},
        {"getOrganizationList", "organization", "query"},
        {"getOrderTemplateList", "sfa", "query"},
        {"getOrderTemplate", "sfa", "query"},
        {"getProductTemplate", "sfa", "query"},
        {"getProductList", "sfa", "query"},
        {"getProductDetail", "sfa", "query"},
        {"getOrderList", "sfa", "query"},
        {"getOrderDetail", "sfa", "query"},
        {"getOrderActivityList", "sfa", "query"},
        {"getReportList", "sfa", "query"},
        {"getReportDetail", "sfa", "query"},
        {"getReportCommentList", "sfa", "query"},
        {"getReportTemplateList", "sfa", "query"},
        {"getReportTemplate", "sfa", "query"},
        {"registerOrder", "sfa", "update"},
        {"registerOrderMemo", "sfa", "update"},
        {"registerProduct", "sfa", "update"},
        {"registerReport", "sfa", "update"},
        {"registerReportComment", "sfa", "update"},
        {"updateOrder", "sfa", "update"},
        {"updateOrderMemo", "sfa", "update"},
        {"updateProduct", "sfa", "update"},
        {"updateReport", "sfa", "update"},
        {"deleteOrder", "sfa", "update"},
        {"deleteOrderMemo", "sfa", "update"},
        {"deleteProduct", "sfa", "update"},
        {"deleteReport", "sfa", "update"},
        {"deleteReportComment", "sfa", "update"},
    };
    return table;
}

httpserver::Handler createServerHandler(mcp::Middleware filter, CatalogLookup find) {
    auto server = std::make_shared<mcp::Server>(mcp::Implementation{"norvak", "0.1.0"});
    if (filter) server->SetMiddleware(std::move(filter));
    auto allow = getToolsUsed();
    auto deny = getToolsUnused();
    registerTools(*server, allow, deny, find);
    // Stateless: the same server answers every POST.
    return mcp::NewStreamableHandler([server](const httpserver::Request&) { return server.get(); });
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
                   const CatalogLookup& find) {
    static const std::optional<mcp::Tool> absent;
    for (const auto& row : ToolTable()) {
        // Tools whose module is not part of this build are left out quietly.
        const tools::CatalogEntry* entry = find(std::string(row.name));
        if (!entry) continue;
        const auto& tool = entry->tool ? *entry->tool : absent;
        if (!isToolRegistrable(tool, row.service, row.operation, allow, deny)) continue;
        server.AddTool(*tool, entry->handler);
    }
}

}  // namespace controller
