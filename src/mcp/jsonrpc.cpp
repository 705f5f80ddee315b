#include "mcp/jsonrpc.hpp"

#include <cstdio>

#include "common/text.hpp"

namespace mcp::jsonrpc {

std::optional<Id> Id::From(const nlohmann::json& v) {
    if (v.is_string() || v.is_number_integer()) return Id(v);
    return std::nullopt;
}

std::string Id::json() const {
    if (v_.is_string()) return QuoteJson(v_.get_ref<const std::string&>());
    return v_.dump();
}

Decoded Decode(nlohmann::json v) {
    Decoded d;
    auto invalid = [&](std::string message) {
        d.error = {kInvalidRequest, std::move(message)};
        return d;
    };
    if (!v.is_object()) return invalid("invalid request: a message must be a JSON object");

    auto idIt = v.find("id");
    bool hasId = idIt != v.end() && !idIt->is_null();
    if (hasId) {
        d.id = Id::From(*idIt);
        if (!d.id) return invalid("invalid request: id must be a string or an integer");
    }
    auto ver = v.find("jsonrpc");
    if (ver == v.end() || !ver->is_string() || ver->get_ref<const std::string&>() != "2.0")
        return invalid("invalid request: jsonrpc must be \"2.0\"");

    Message m;
    m.id = d.id;
    auto method = v.find("method");
    if (method != v.end()) {
        if (!method->is_string()) return invalid("invalid request: method must be a string");
        if (idIt != v.end() && !hasId) return invalid("invalid request: id must not be null");
        m.kind = hasId ? Message::Kind::Request : Message::Kind::Notification;
        m.method = method->get<std::string>();
        auto params = v.find("params");
        if (params != v.end() && !params->is_null()) {
            if (!params->is_object() && !params->is_array())
                return invalid("invalid request: params must be an object or an array");
            m.params = std::move(*params);
        }
    } else if (v.contains("result") || v.contains("error")) {
        m.kind = Message::Kind::Response;
    } else {
        return invalid("invalid request: neither a request, a notification nor a response");
    }
    d.message = std::move(m);
    return d;
}

common::Result<nlohmann::json> ParseJson(std::string_view text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return common::Errorf("{}", e.what());
    }
}

namespace {

// limitReader is the SAX reader of CheckLimits. A false return stops the parser.
class limitReader {
public:
    using json = nlohmann::json;

    explicit limitReader(const Limits& limits) : limits_(limits) {}
    Exceeded exceeded() const { return exceeded_; }

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(json::number_integer_t) { return value(); }
    bool number_unsigned(json::number_unsigned_t) { return value(); }
    bool number_float(json::number_float_t, const json::string_t&) { return value(); }
    bool string(json::string_t&) { return value(); }
    bool binary(json::binary_t&) { return value(); }
    bool start_object(std::size_t) { return open(false); }
    bool key(json::string_t&) { return true; }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(true); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    bool fail(Exceeded e) {
        exceeded_ = e;
        return false;
    }
    bool value() {
        if (++values_ > limits_.maxValues) return fail(Exceeded::Values);
        if (depth_ == 1 && batch_ && ++messages_ > limits_.maxMessages) return fail(Exceeded::Messages);
        return true;
    }
    bool open(bool array) {
        if (!value()) return false;
        if (depth_ == 0) batch_ = array;
        if (++depth_ > limits_.maxDepth) return fail(Exceeded::Depth);
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    const Limits& limits_;
    Exceeded exceeded_ = Exceeded::None;
    size_t depth_ = 0;
    size_t values_ = 0;
    size_t messages_ = 0;
    bool batch_ = false;  // the outermost value is an array
};

}  // namespace

Exceeded CheckLimits(std::string_view text, const Limits& limits) {
    limitReader reader(limits);
    try {
        nlohmann::json::sax_parse(text, &reader);
    } catch (const nlohmann::json::exception&) {
        // The reader never throws; a parser failure is a syntax error, ParseJson's to report.
    }
    return reader.exceeded();
}

std::string EncodeResult(const Id& id, std::string_view resultJson) {
    std::string out = R"({"jsonrpc":"2.0","id":)";
    out += id.json();
    out += R"(,"result":)";
    out += resultJson;
    out += '}';
    return out;
}

std::string EncodeError(const std::optional<Id>& id, const Error& err) {
    std::string out = R"({"jsonrpc":"2.0","id":)";
    out += id ? id->json() : "null";
    out += R"(,"error":{"code":)";
    out += std::to_string(err.code);
    out += R"(,"message":)";
    AppendString(out, err.message);
    out += "}}";
    return out;
}

void AppendString(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t w = common::ValidRuneLen(s, i);
        if (w == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (w > 1) {
            out.append(s.substr(i, w));
            i += w;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

std::string QuoteJson(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    AppendString(out, s);
    return out;
}

}  // namespace mcp::jsonrpc
