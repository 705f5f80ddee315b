// What the MCP layer knows of a tool: its published definition and a raw
// handler. Schema derivation, argument validation and decoding happen in the
// tool framework, which hands the server ready handlers of this shape.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/headers.hpp"

namespace for_common {
class CancelSignal;
}

namespace mcp {

// CallRequest is what a tool handler sees of the MCP request that carried the call.
struct CallRequest {
    // HTTP headers of the transport request; null when the request came
    // without header information.
    const common::Headers* headers = nullptr;
    std::string name;  // the tool's name
    // Fired when the caller is gone; the tool's backend calls follow it.
    // Null: never fires.
    std::shared_ptr<for_common::CancelSignal> cancel;
};

// Content is one text item of a tool result.
struct Content {
    std::string text;
};

// CallToolResult is the result of tools/call. isError marks an error result
// (the call still succeeds at the JSON-RPC level).
struct CallToolResult {
    std::vector<Content> content;
    bool isError = false;

    static CallToolResult Text(std::string text) { return {{Content{std::move(text)}}, false}; }
    static CallToolResult Error(std::string text) { return {{Content{std::move(text)}}, true}; }
};

// ToolAnnotations are the hints a client reads to decide, for example, which
// calls need the user's confirmation. Hints not set are not sent.
struct ToolAnnotations {
    std::optional<bool> readOnlyHint;
    std::optional<bool> destructiveHint;
    std::optional<bool> openWorldHint;
    friend bool operator==(const ToolAnnotations&, const ToolAnnotations&) = default;
};

// Tool is the published definition. inputSchema is the exact JSON text of
// the schema object, written once at start in its fixed key order.
struct Tool {
    std::string name;
    std::string description;
    std::string inputSchema;
    std::optional<ToolAnnotations> annotations;
};

// ToolHandler receives the call's `arguments` member as received (null when
// absent) and returns the result; protocol errors are not its business.
using ToolHandler = std::function<CallToolResult(const CallRequest& req, const nlohmann::json& arguments)>;

}  // namespace mcp
