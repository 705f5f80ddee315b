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
        {"getTalkInfo", "chat", "query", "/api/chat/get-talk-info"},
        {"getTalkList", "chat", "query", "/api/chat/get-talk-list"},
        {"getMessageList", "chat", "query", "/api/chat/get-message-list"},
        {"createTalkOrProcedure", "chat", "update", "/api/chat/create-talk"},
        {"deleteTalk", "chat", "update", "/api/chat/delete-talk"},
        {"updateTalkMember", "chat", "update", "/api/chat/update-talk-member"},
        {"postMessage", "chat", "update", "/api/chat/post-message"},
        {"postMessageAttachedProcedure", "chat", "update", "/api/chat/post-message-attached"},
        {"postMessageImageProcedure", "chat", "update", "/api/chat/post-message-image"},
        {"postMessageLocationOrProcedure", "chat", "update", "/api/chat/post-message-location"},
        {"postMessageMovieProcedure", "chat", "update", "/api/chat/post-message-movie"},
        {"getClientTemplate", "crm", "query", "/api/crm/get-client-template"},
        {"getClientList", "crm", "query", "/api/crm/get-client-list"},
        {"getClientDetail", "crm", "query", "/api/crm/get-client-detail"},
        {"getClientResponsibleTemplate", "crm", "query", "/api/crm/get-client-responsible-template"},
        {"getClientResponsibleList", "crm", "query", "/api/crm/get-client-responsible-list"},
        {"getClientResponsibleDetail", "crm", "query", "/api/crm/get-client-responsible-detail"},
        {"getInquiryRouteList", "crm", "query", "/api/crm/get-inquiry-route-list"},
        {"getClientResponsibleBusinesscardList", "crm", "query", "/api/crm/get-client-responsible-businesscard-list"},
        {"updateClientResponsible", "crm", "update", "/api/crm/client-responsible/update"},
        {"registerClientResponsible", "crm", "update", "/api/crm/client-responsible/register"},
        {"registerClientResponsibleInquiryRoute", "crm", "update", "/api/crm/client-responsible/client-responsible-inquiry-route/register"},
        {"deleteClientResponsible", "crm", "update", "/api/crm/client-responsible/delete"},
        {"updateClient", "crm", "update", "/api/crm/client/update"},
        {"registerClient", "crm", "update", "/api/crm/client/register"},
        {"deleteClient", "crm", "update", "/api/crm/client/delete"},
        {"getUserList", "organization", "query", "/api/organization/get-user-list"},
        {"getOrganizationList", "organization", "query", "/api/organization/get-organization-list"},
        {"getOrderTemplateList", "sfa", "query", "/api/sfa/get-order-template-list"},
        {"getOrderTemplate", "sfa", "query", "/api/sfa/get-order-template"},
        {"getProductTemplate", "sfa", "query", "/api/sfa/get-product-template"},
        {"getProductList", "sfa", "query", "/api/sfa/get-product-list"},
        {"getProductDetail", "sfa", "query", "/api/sfa/get-product-detail"},
        {"getOrderList", "sfa", "query", "/api/sfa/get-order-list"},
        {"getOrderDetail", "sfa", "query", "/api/sfa/get-order-detail"},
        {"getOrderActivityList", "sfa", "query", "/api/sfa/get-order-activity-list"},
        {"getReportList", "sfa", "query", "/api/sfa/get-report-list"},
        {"getReportDetail", "sfa", "query", "/api/sfa/get-report-detail"},
        {"getReportCommentList", "sfa", "query", "/api/sfa/get-report-comment-list"},
        {"getReportTemplateList", "sfa", "query", "/api/sfa/get-report-template-list"},
        {"getReportTemplate", "sfa", "query", "/api/sfa/get-report-template"},
        {"registerOrder", "sfa", "update", "/api/sfa/order/register"},
        {"registerOrderMemo", "sfa", "update", "/api/sfa/order-memo/register"},
        {"registerProduct", "sfa", "update", "/api/sfa/product/register"},
        {"registerReport", "sfa", "update", "/api/sfa/report/register"},
        {"registerReportComment", "sfa", "update", "/api/sfa/report-comment/register"},
        {"updateOrder", "sfa", "update", "/api/sfa/order/update"},
        {"updateOrderMemo", "sfa", "update", "/api/sfa/order-memo/update"},
        {"updateProduct", "sfa", "update", "/api/sfa/product/update"},
        {"updateReport", "sfa", "update", "/api/sfa/report/update"},
        {"deleteOrder", "sfa", "update", "/api/sfa/order/delete"},
        {"deleteOrderMemo", "sfa", "update", "/api/sfa/order-memo/delete"},
        {"deleteProduct", "sfa", "update", "/api/sfa/product/delete"},
        {"deleteReport", "sfa", "update", "/api/sfa/report/delete"},
        {"deleteReportComment", "sfa", "update", "/api/sfa/report-comment/delete"},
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
