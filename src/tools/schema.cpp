/*
 * Writes schemas as JSON text and checks parsed JSON values against parsed schema text. Writing
 * walks a Schema recursively through one json::Writer, so the order of the statements is the order
 * of the keys. Checking works on nlohmann::json for both sides instead of Schema, and descends
 * through "properties" and "items" with a path that grows for the messages. The first rule that
 * fails ends the walk, and its error is handed up unchanged through the outer calls.
 */
#include "tools/schema.hpp"

#include <cmath>

#include "common/json/writer.hpp"

namespace tools {

Schema Fragment::ToSchema() const {
    Schema s;
    if (!type.empty()) s.type = {type};
    if (!title.empty()) s.title = title;
    // An empty list must stay unset here, because write tests only whether the optional is set and
    // would emit "enum":[].
    if (!enumValues.empty()) s.enumValues = enumValues;
    if (!format.empty()) s.format = format;
    return s;
}

namespace {

void write(json::Writer& w, const Schema& s) {
    w.BeginObject();
    // One type becomes a bare string such as "integer"; a pair becomes an array such as
    // ["null","integer"].
    if (s.type.size() == 1) {
        w.Key("type");
        w.String(s.type[0]);
    } else if (!s.type.empty()) {
        w.Key("type");
        w.BeginArray();
        for (const auto& t : s.type) w.String(t);
        w.EndArray();
    }
    if (!s.properties.empty()) {
        w.Key("properties");
        w.BeginObject();
        for (const auto& p : s.properties) {
            w.Key(p.name);
            write(w, p.schema);
        }
        w.EndObject();
    }
    if (!s.items.empty()) {
        w.Key("items");
        write(w, s.items.front());
    }
    if (s.title) {
        w.Key("title");
        w.String(*s.title);
    }
    if (s.description) {
        w.Key("description");
        w.String(*s.description);
    }
    if (s.enumValues) {
        w.Key("enum");
        w.BeginArray();
        for (const auto& v : *s.enumValues) w.String(v);
        w.EndArray();
    }
    // This tests presence, not value, so a minimum of 0 is written, as is a false
    // additionalProperties below.
    if (s.minimum) {
        w.Key("minimum");
        w.Int(*s.minimum);
    }
    if (!s.required.empty()) {
        w.Key("required");
        w.BeginArray();
        for (const auto& r : s.required) w.String(r);
        w.EndArray();
    }
    if (s.additionalProperties) {
        w.Key("additionalProperties");
        w.Bool(*s.additionalProperties);
    }
    if (s.format) {
        w.Key("format");
        w.String(*s.format);
    }
    w.EndObject();
}

using Json = nlohmann::json;

std::string typeName(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "number";
    default: return "unknown";
    }
}

// The parser stores 2.0 and 1e3 as floats, yet both count as integers because floor leaves them
// unchanged; 1.5 does not. The isfinite test is needed because floor of infinity equals infinity.
bool isIntegral(const Json& v) {
    if (v.is_number_integer()) return true;  // also covers unsigned
    if (v.is_number_float()) {
        double d = v.get<double>();
        return std::isfinite(d) && std::floor(d) == d;
    }
    return false;
}

bool hasType(const Json& v, const std::string& t) {
    if (t == "null") return v.is_null();
    if (t == "boolean") return v.is_boolean();
    if (t == "object") return v.is_object();
    if (t == "array") return v.is_array();
    if (t == "string") return v.is_string();
    if (t == "number") return v.is_number();
    if (t == "integer") return isIntegral(v);
    return false;
}

// show writes |v| for a message; invalid UTF-8 cannot make it throw.
std::string show(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// where names the value at |path| for a message; the top level is "arguments".
std::string where(const std::string& path) {
    // Dumping the path as a JSON string quotes and escapes it, so l[1] reads as member "l[1]".
    return path.empty() ? std::string("arguments") : "member " + show(Json(path));
}

std::string join(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
}

// An empty Error means the value passed. The type check comes first, so the later rules see only
// values of an admitted type when the schema names one.
common::Error validate(const Json& schema, const Json& v, const std::string& path) {
    if (!schema.is_object()) return {};
    if (auto t = schema.find("type"); t != schema.end()) {
        std::vector<std::string> want;
        if (t->is_string()) want.push_back(t->get<std::string>());
        else if (t->is_array())
            for (const auto& x : *t)
                if (x.is_string()) want.push_back(x.get<std::string>());
        bool ok = false;
        for (const auto& w : want) ok = ok || hasType(v, w);
        if (!ok) {
            std::string list;
            for (size_t i = 0; i < want.size(); ++i) list += (i ? " or " : "") + want[i];
            std::string got = typeName(v);
            // The stored number kind would mislead here: 2.0 given for a string is reported as
            // integer, and only a real fraction such as 1.5 as number.
            if (got == "integer" || got == "number") got = isIntegral(v) ? "integer" : "number";
            return common::Errorf("type: {} has type {}, want {}", where(path), got, list);
        }
    }
    // A null that gets this far was admitted by "type", or no type was given. Returning now means
    // a nullable enum need not list null among its values.
    if (v.is_null()) return {};
    if (auto e = schema.find("enum"); e != schema.end() && e->is_array()) {
        bool found = false;
        for (const auto& x : *e) found = found || x == v;
        if (!found) return common::Errorf("enum: {} is {}, want one of {}", where(path), show(v), show(*e));
    }
    if (auto m = schema.find("minimum"); m != schema.end() && m->is_number() && v.is_number()) {
        bool below;
        // Parsed non-negative integers are held as unsigned. Reading one above the int64_t maximum
        // as int64_t would turn it negative, so 9223372036854775808 would seem to lie below a
        // minimum of 0.
        if (v.is_number_unsigned()) below = m->get<double>() > 0 && v.get<uint64_t>() < m->get<double>();
        else if (v.is_number_integer() && m->is_number_integer()) below = v.get<int64_t>() < m->get<int64_t>();
        else below = v.get<double>() < m->get<double>();
        if (below) return common::Errorf("minimum: {} is {}, want at least {}", where(path), show(v), show(*m));
    }
    if (v.is_object()) {
        if (auto r = schema.find("required"); r != schema.end() && r->is_array()) {
            // All missing names are gathered into one message. A member given as null counts as
            // present and is left to its own type check.
            Json missing = Json::array();
            for (const auto& name : *r)
                if (name.is_string() && !v.contains(name.get<std::string>())) missing.push_back(name);
            if (!missing.empty())
                return common::Errorf("required: {} lacks the members {}", where(path), show(missing));
        }
        auto props = schema.find("properties");
        if (auto a = schema.find("additionalProperties"); a != schema.end() && *a == false) {
            // Without "properties" every member is unexpected, which is how a record with no
            // fields rejects any argument.
            for (const auto& [key, _] : v.items())
                if (props == schema.end() || !props->contains(key))
                    return common::Errorf("additionalProperties: unexpected {}", where(join(path, key)));
        }
        if (props != schema.end() && props->is_object()) {
            for (const auto& [key, sub] : props->items()) {
                auto it = v.find(key);
                // An absent member is fine at this point, since the "required" check has already
                // run.
                if (it == v.end()) continue;
                if (auto err = validate(sub, *it, join(path, key))) return err;
            }
        }
    }
    if (v.is_array()) {
        if (auto it = schema.find("items"); it != schema.end()) {
            // The index joins the path without a dot, and a member inside follows with one: "l",
            // then "l[0]", then "l[0].j".
            for (size_t i = 0; i < v.size(); ++i)
                if (auto err = validate(*it, v[i], path + "[" + std::to_string(i) + "]")) return err;
        }
    }
    return {};
}

}  // namespace

std::string WriteSchema(const Schema& s) {
    json::Writer w;
    write(w, s);
    return w.Take();
}

common::Error Validate(const nlohmann::json& schema, const nlohmann::json& value) {
    // The empty path marks the top level, which messages call "arguments".
    return validate(schema, value, "");
}

}  // namespace tools
