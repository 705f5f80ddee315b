// Tool creation, the typed call adapter, access-token extraction and the
// generic backend calls that every tool module is built from.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/logging.hpp"
#include "mcp/tool.hpp"
#include "tools/record.hpp"
#include "tools/schema.hpp"
#include "util/backend.hpp"

namespace rest {
class TicketStore;
}

namespace tools {

// ToolInfo is a tool module's row. Registration, the allow and deny lists,
// the availability filter and the backend call all read it.
struct ToolInfo {
    std::string_view name;
    std::string_view description;
    std::string_view group;      // service group: chat, crm, organization, sfa
    std::string_view operation;  // operation group: query or update
    std::string_view path;       // backend path, beginning with "/"
    std::string_view method;       // the backend request's method
    std::string_view contentType;  // its Content-Type; empty: none (query GETs)
};

// Context is what a tool reaches beyond its arguments, the same for every
// call; it is bound when the tools are registered. The call's cancellation
// comes with the MCP request (mcp::CallRequest::cancel), which the backend
// requests follow.
struct Context {
    util::BackendPtr backend;
    std::string ownBaseUrl;  // where callers reach this server (the relay routes)
    std::shared_ptr<rest::TicketStore> tickets;  // where the procedures' tickets go
};

// Handler is a tool's raw handler: the call's `arguments` member as
// received (null when absent) in, the result out.
using Handler = std::function<mcp::CallToolResult(const Context&, const mcp::CallRequest&, const nlohmann::json&)>;

// CallResult is what a tool handler returns: a result, or an error that the
// adapter turns into an error result.
using CallResult = common::Result<mcp::CallToolResult>;

// TypedToolHandler is a tool handler that receives decoded arguments.
template <class P>
using TypedToolHandler = std::function<CallResult(const Context&, const mcp::CallRequest&, const P&)>;

// CreateTool builds the definition of a tool whose arguments are record |P|.
// The error names the record type and why its schema cannot be derived.
template <Record P>
common::Result<mcp::Tool> CreateTool(const Overrides& overrides, std::string_view name, std::string_view description) {
    auto schema = SchemaFor<P>(overrides);
    if (!schema)
        return common::WrapErrorf(schema.error(), "tool \"{}\": input schema of {}: {}", name, TypeName<P>(),
                                  schema.error().message());
    return mcp::Tool{std::string(name), std::string(description), WriteSchema(*schema), std::nullopt};
}

// DefineTool is CreateTool for a module's start-up: a failure is logged on
// the error logger and gives no definition.
template <Record P>
std::optional<mcp::Tool> DefineTool(const Overrides& overrides, std::string_view name, std::string_view description) {
    auto tool = CreateTool<P>(overrides, name, description);
    if (!tool) {
        logging::Error->Log(tool.error().message());
        return std::nullopt;
    }
    return std::move(*tool);
}

// CallWithArguments runs the checks between a tools/call and a typed
// handler: absent, null or empty arguments become {}; anything but an object
// is refused; the object is validated against |schema|; |run| then decodes
// and calls. Every error ends as an error result with its text.
mcp::CallToolResult CallWithArguments(const nlohmann::json& schema, const nlohmann::json& arguments,
                                      const std::function<CallResult(const nlohmann::json&)>& run);

// TypedHandler adapts a typed handler to a raw one, using the published input
// schema of |tool|. It is the only place where handler errors become error
// results.
template <Record P>
Handler TypedHandler(const mcp::Tool& tool, TypedToolHandler<P> handler) {
    auto schema = std::make_shared<const nlohmann::json>(nlohmann::json::parse(tool.inputSchema, nullptr, false));
    return [schema, handler = std::move(handler)](const Context& ctx, const mcp::CallRequest& req,
                                                  const nlohmann::json& arguments) {
        if (schema->is_discarded()) return mcp::CallToolResult::Error("input schema is not JSON");
        return CallWithArguments(*schema, arguments, [&](const nlohmann::json& obj) -> CallResult {
            auto params = Decode<P>(obj);
            if (!params) return params.error();
            return handler(ctx, req, *params);
        });
    };
}

// HandleToolRequest sends one request to the base URL + |path| with the
// caller's access token and returns the response body, whatever the status,
// as the one text item of the result. An absent or empty |body| sends none.
CallResult HandleToolRequest(const Context& ctx, const mcp::CallRequest& req, std::string_view path,
                             std::string_view method, std::string_view contentType,
                             std::optional<std::string_view> body);

// QueryValues maps a query name to its values; names sort in byte order.
using QueryValues = std::map<std::string, std::vector<std::string>>;

// EncodeQuery writes |q| form-encoded: names ascending, each value as
// name=value in list order, joined by "&".
std::string EncodeQuery(const QueryValues& q);

// HandleToolRequestGet is HandleToolRequest for a GET with query values and
// no Content-Type.
CallResult HandleToolRequestGet(const Context& ctx, const mcp::CallRequest& req, std::string_view path,
                                const QueryValues& query);

// CallBackend sends a tool's one backend request as its row says: the row's
// path, method and content type, with |body|; when building the body failed,
// that error is returned and nothing is sent.
CallResult CallBackend(const Context& ctx, const mcp::CallRequest& req, const ToolInfo& info,
                       const common::Result<std::string>& body);

// CallBackend without a body: the template reads (an empty body).
CallResult CallBackend(const Context& ctx, const mcp::CallRequest& req, const ToolInfo& info);

// CallBackendQuery is the row's GET with |query| (HandleToolRequestGet).
CallResult CallBackendQuery(const Context& ctx, const mcp::CallRequest& req, const ToolInfo& info,
                            const QueryValues& query);

}  // namespace tools
