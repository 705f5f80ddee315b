// JSON-RPC 2.0 framing as MCP uses it: message classification on input and
// the exact response text on output. Parsing goes through nlohmann; output is
// written here so that pre-rendered JSON (tool input schemas) can be spliced
// in verbatim.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace mcp::jsonrpc {

// Standard JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// Id is a request id: an integer or a string. It is written back with the
// same JSON type and value it arrived with.
class Id {
public:
    // From returns the id held by |v|, or nothing when |v| is not an integer
    // or a string (null, fractional numbers, booleans and structures are not ids).
    static std::optional<Id> From(const nlohmann::json& v);

    // json is the id as JSON text.
    std::string json() const;

    bool operator==(const Id& other) const { return v_ == other.v_; }

private:
    explicit Id(nlohmann::json v) : v_(std::move(v)) {}
    nlohmann::json v_;
};

// Error is the error object of a JSON-RPC response.
struct Error {
    int code = 0;
    std::string message;
};

// Message is one well-formed JSON-RPC message.
struct Message {
    enum class Kind { Request, Notification, Response };
    Kind kind = Kind::Request;
    std::optional<Id> id;    // set for requests; for responses when they carry one
    std::string method;      // requests and notifications
    nlohmann::json params;   // null when absent
};

// Decoded is the outcome of reading one JSON value as a message: either
// |message|, or |error| to answer with, addressed to |id| when one could be read.
struct Decoded {
    std::optional<Message> message;
    Error error;
    std::optional<Id> id;
};

// Decode classifies |v| as a request, a notification or a response, or says
// why it is not a valid JSON-RPC 2.0 message.
// |v| is taken whole so that its params can move into the message.
Decoded Decode(nlohmann::json v);

// ParseJson parses |text| as one JSON value; the error text describes a
// syntax error.
common::Result<nlohmann::json> ParseJson(std::string_view text);

// Limits bound what one body may hold before a tree is built from it: the
// tree's memory, and the work of every later walk over it (copies, schema
// checks, encoding), grows with these and would otherwise be set by the
// sender. The defaults are far beyond what a tool call needs (its arguments
// nest at most about eight levels deep).
struct Limits {
    size_t maxDepth = 64;        // objects and arrays inside each other
    size_t maxValues = 100000;   // JSON values of every kind, at any depth
    size_t maxMessages = 100;    // messages in one batch
};

// Exceeded names the limit that a body breaks.
enum class Exceeded { None, Depth, Values, Messages };

// Bounded is what ParseBounded found: the first limit broken, or else the
// value or its syntax error (worded as ParseJson words it).
struct Bounded {
    Exceeded exceeded = Exceeded::None;
    common::Result<nlohmann::json> value = common::Error::New("not parsed");
};

// ParseBounded parses |text| as ParseJson does while counting it against
// |limits|; reading stops at the first limit broken, so neither the tree's
// memory nor the work grows past them. Of a limit and a syntax error, the
// one met first in the text is reported.
Bounded ParseBounded(std::string_view text, const Limits& limits);

// Bodies larger than this are counted against the limits before a tree is
// built; smaller ones in the same reading.
inline constexpr size_t kCountFirstAbove = 16 * 1024;

// EncodeResult writes a success response; |resultJson| is spliced verbatim.
std::string EncodeResult(const Id& id, std::string_view resultJson);

// AppendResultHead appends the start of a success response up to its result,
// which the caller appends in place, followed by '}'.
void AppendResultHead(std::string& out, const Id& id);

// EncodeError writes an error response, with "id": null when |id| is absent.
std::string EncodeError(const std::optional<Id>& id, const Error& err);

// AppendString appends |s| as a JSON string literal. Invalid UTF-8 becomes
// U+FFFD, so the output is always valid JSON.
void AppendString(std::string& out, std::string_view s);

// QuoteJson returns |s| as a JSON string literal.
std::string QuoteJson(std::string_view s);

}  // namespace mcp::jsonrpc
