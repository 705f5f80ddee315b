/*
 * Turns request text into classified JSON-RPC messages and assembles the response text. Input
 * first becomes a JSON tree in ParseBounded or ParseJson; Decode then checks that tree and moves
 * its params into a Message, or fills in an error. Output is built by appending to a string:
 * string ids and error messages are escaped by AppendString, while result text is spliced in
 * unchanged and so must already be valid JSON. The functions share no state, and the counters used
 * by ParseBounded live for one reading of one text.
 */
#include "mcp/jsonrpc.hpp"

#include <cstdio>

#include "common/text.hpp"

namespace mcp::jsonrpc {

// is_number_integer also holds for unsigned values, so 1 is accepted; 1.0 parses as a float and is
// refused.
std::optional<Id> Id::From(const nlohmann::json& v) {
    if (v.is_string() || v.is_number_integer()) return Id(v);
    return std::nullopt;
}

// A string goes through QuoteJson because dump() throws on invalid UTF-8; an integer cannot meet
// that case.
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

    // The id is read before the other members so that later errors can be addressed to it: with id
    // 7 and a wrong jsonrpc value, the returned error still carries 7.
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
    // method is tested first, so a message holding both a method and a result is classed as a
    // request or notification, not as a response.
    if (method != v.end()) {
        if (!method->is_string()) return invalid("invalid request: method must be a string");
        // An id that is present but null fits neither a request nor a notification. A response
        // with a null id does pass, and its m.id stays empty.
        if (idIt != v.end() && !hasId) return invalid("invalid request: id must not be null");
        m.kind = hasId ? Message::Kind::Request : Message::Kind::Notification;
        m.method = method->get<std::string>();
        auto params = v.find("params");
        if (params != v.end() && !params->is_null()) {
            if (!params->is_object() && !params->is_array())
                return invalid("invalid request: params must be an object or an array");
            // An explicit null never gets here and leaves m.params null, just as an absent member
            // does.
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
        // The parser's text is passed as an argument, not as the format, because it can quote
        // braces from the input.
        return common::Errorf("{}", e.what());
    }
}

namespace {

using treeBuilder = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;

// noTree takes the events when nothing is to be kept.
struct noTree {
    using json = nlohmann::json;
    // True keeps the parser going; stopping it is left to limitReader, which also handles parse
    // errors itself.
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(json::number_integer_t) { return true; }
    bool number_unsigned(json::number_unsigned_t) { return true; }
    bool number_float(json::number_float_t, const json::string_t&) { return true; }
    bool string(json::string_t&) { return true; }
    bool binary(json::binary_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool key(json::string_t&) { return true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }
};

// limitReader counts what the parser reads against the limits and passes
// every event on to |Inner| (the tree builder, or noTree); a false return
// stops the parser, so work and memory end at the first limit broken.
template <class Inner>
class limitReader {
public:
    using json = nlohmann::json;

    // Both arguments are kept by reference and must outlive the reader.
    limitReader(const Limits& limits, Inner& inner) : limits_(limits), inner_(inner) {}
    Exceeded exceeded() const { return exceeded_; }
    const std::string& syntaxError() const { return syntax_error_; }

    // Counting comes before forwarding in each event, so the value that breaks a limit never
    // reaches the tree.
    bool null() { return value() && inner_.null(); }
    bool boolean(bool b) { return value() && inner_.boolean(b); }
    bool number_integer(json::number_integer_t v) { return value() && inner_.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return value() && inner_.number_unsigned(v); }
    bool number_float(json::number_float_t v, const json::string_t& s) { return value() && inner_.number_float(v, s); }
    bool string(json::string_t& s) { return value() && inner_.string(s); }
    bool binary(json::binary_t& b) { return value() && inner_.binary(b); }
    bool start_object(std::size_t n) { return open(false) && inner_.start_object(n); }
    // A key is not counted, but the value after it is: {"a":1} makes two values, the object and
    // the 1.
    bool key(json::string_t& k) { return inner_.key(k); }
    bool end_object() { return close() && inner_.end_object(); }
    bool start_array(std::size_t n) { return open(true) && inner_.start_array(n); }
    bool end_array() { return close() && inner_.end_array(); }
    // Keeps the message for ParseBounded instead of throwing or telling the inner handler.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        syntax_error_ = e.what();
        return false;
    }

private:
    bool fail(Exceeded e) {
        exceeded_ = e;
        return false;
    }
    // Messages are the direct children of an outermost array, seen at depth 1. With maxMessages 3,
    // [1,2,3,4] stops at the 4, while {"a":[1,2,3,4]} counts no messages since batch_ is false.
    bool value() {
        if (++values_ > limits_.maxValues) return fail(Exceeded::Values);
        if (depth_ == 1 && batch_ && ++messages_ > limits_.maxMessages) return fail(Exceeded::Messages);
        return true;
    }
    // The container is counted as a value before depth_ changes, so it belongs to its parent's
    // level and the outermost array is not taken for a message. With maxDepth 4, the fifth opening
    // bracket raises depth_ to 5 and fails.
    bool open(bool array) {
        if (!value()) return false;
        if (depth_ == 0) batch_ = array;
        if (++depth_ > limits_.maxDepth) return fail(Exceeded::Depth);
        return true;
    }
    // The parser reports an end only after its matching start, so depth_ cannot drop below zero.
    bool close() {
        --depth_;
        return true;
    }

    const Limits& limits_;
    Inner& inner_;
    Exceeded exceeded_ = Exceeded::None;
    std::string syntax_error_;
    size_t depth_ = 0;
    size_t values_ = 0;
    size_t messages_ = 0;
    bool batch_ = false;  // the outermost value is an array
};

}  // namespace

Bounded ParseBounded(std::string_view text, const Limits& limits) {
    Bounded out;
    // A large body is counted before any tree is built for it: up to the
    // limits its tree could reach tens of megabytes, while a small body's tree
    // stays small whatever it holds, and one reading is half the work.
    if (text.size() > kCountFirstAbove) {
        noTree none;
        limitReader<noTree> counter(limits, none);
        try {
            nlohmann::json::sax_parse(text, &counter);
        } catch (const nlohmann::json::exception&) {
            // A syntax error: the parse below words it.
        }
        // Exceeded::None does not mean the text is valid, only that no limit was broken before the
        // reading ended.
        if (counter.exceeded() != Exceeded::None) {
            out.exceeded = counter.exceeded();
            out.value = common::Error::New("limit exceeded");
            return out;
        }
    }
    nlohmann::json tree;
    treeBuilder builder(tree, false);
    limitReader<treeBuilder> reader(limits, builder);
    bool ok = false;
    try {
        // sax_parse is strict by default: anything but whitespace after the first value, as in "{}
        // {}", is a syntax error.
        ok = nlohmann::json::sax_parse(text, &reader);
    } catch (const nlohmann::json::exception& e) {
        out.value = common::Errorf("{}", e.what());
        return out;
    }
    // The limit is looked at first because it also makes sax_parse return false, and in that case
    // syntaxError() is empty.
    out.exceeded = reader.exceeded();
    if (out.exceeded != Exceeded::None) {
        out.value = common::Error::New("limit exceeded");
    } else if (!ok || builder.is_errored()) {
        out.value = common::Errorf("{}", reader.syntaxError());
    } else {
        out.value = std::move(tree);
    }
    return out;
}

void AppendResultHead(std::string& out, const Id& id) {
    out += R"({"jsonrpc":"2.0","id":)";
    out += id.json();
    out += R"(,"result":)";
}

std::string EncodeResult(const Id& id, std::string_view resultJson) {
    std::string out;
    // The fixed text takes 33 bytes, which leaves 7 for the id; a longer id only costs a regrowth.
    out.reserve(resultJson.size() + 40);
    AppendResultHead(out, id);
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
        // Only one byte is skipped, so each bad byte gives its own replacement and a valid
        // character right after it is kept.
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
        // Only single-byte characters get this far; longer ones were copied whole above.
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
