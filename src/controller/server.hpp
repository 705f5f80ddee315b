// Assembly of the MCP endpoint: the one MCP server of the process, the tools
// it offers (narrowed by ALLOW_TOOLS and DENY_TOOLS at start) and the
// stateless streamable-HTTP handler around it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/httpserver/handler.hpp"
#include "mcp/server.hpp"
#include "tools/catalog.hpp"

namespace controller {

// EndpointSettings shape the MCP endpoint.
struct EndpointSettings {
    std::vector<std::string> allowTools;  // ALLOW_TOOLS, split
    std::vector<std::string> denyTools;   // DENY_TOOLS, split
    // MCP_MAX_BATCH_ANSWER_BYTES: the bound on a batch's answers; 0: none.
    size_t maxBatchAnswerBytes = size_t{32} << 20;
};

// createServerHandler builds the MCP server named "norvak" 0.1.0, installs
// |filter| as its middleware (none when empty), registers every usable tool
// of |catalog| with |ctx| and returns the stateless streamable-HTTP handler.
httpserver::Handler createServerHandler(const tools::Context& ctx, const EndpointSettings& settings,
                                        mcp::Middleware filter = nullptr,
                                        const std::vector<tools::CatalogEntry>& catalog = tools::Catalog());

// LoadEndpointSettings reads ALLOW_TOOLS, DENY_TOOLS and
// MCP_MAX_BATCH_ANSWER_BYTES (decimal; default 32 MiB; 0 or less: no bound).
common::Result<EndpointSettings> LoadEndpointSettings();

// splitToolList splits |value| at commas, trims each piece and drops the
// empty ones.
std::vector<std::string> splitToolList(std::string_view value);

// isToolUsable reports whether a tool passes the lists: an entry matches when
// it equals the name, the service or the operation under case folding. A
// non-empty allow list alone decides; otherwise the tool is usable unless
// the deny list matches it.
bool isToolUsable(std::string_view name, std::string_view service, std::string_view operation,
                  const std::vector<std::string>& allow, const std::vector<std::string>& deny);

// isToolRegistrable is isToolUsable for a tool whose definition exists; an
// absent definition is logged on the error logger and gives false.
bool isToolRegistrable(const std::optional<mcp::Tool>& tool, std::string_view service, std::string_view operation,
                       const std::vector<std::string>& allow, const std::vector<std::string>& deny);

// registerTools walks |catalog| in registration order and adds each
// registrable tool to |server|, published with the annotations its row
// implies and called with |ctx|.
void registerTools(mcp::Server& server, const tools::Context& ctx, const std::vector<std::string>& allow,
                   const std::vector<std::string>& deny,
                   const std::vector<tools::CatalogEntry>& catalog = tools::Catalog());

}  // namespace controller
