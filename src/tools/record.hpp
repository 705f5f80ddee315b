// Describe-once records. A record lists its members once, in a static
// Fields() function, and three generic walkers take everything from that one
// table: the input schema (SchemaFor), the argument decoder (Decode) and the
// body encoder (Encode).
//
//   struct Params {
//       std::string talkId;
//       tools::List<std::string> userList;
//       static constexpr auto Fields() {
//           return std::tuple{
//               tools::F("talkId", &Params::talkId, "トークID (UUID)"),
//               tools::F("userList", &Params::userList, tools::OmitEmpty, "…")};
//       }
//   };
//
// Member types: std::string and util::NamedText types (text), bool, signed
// and unsigned integers, double, tools::List<T> and std::vector<T> (lists),
// std::optional<T> (may be absent; admits null), nested records, and for
// bodies only util::Nullable<T>, util::Time and tools::Decimal.
#pragma once

#include <cxxabi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/json/writer.hpp"
#include "tools/schema.hpp"
#include "util/named_text.hpp"
#include "util/nullable.hpp"
#include "util/parse.hpp"

namespace tools {

// OmitEmpty marks a member as left out when empty: it is then not required in
// the schema and is left out of a body when it is false, 0, "", an absent or
// empty list, or an absent optional.
struct OmitEmptyFlag {};
inline constexpr OmitEmptyFlag OmitEmpty{};

// Field describes one member: JSON name, member pointer, left-out-when-empty
// marker and description (null: none).
template <class R, class M>
struct Field {
    using Member = M;
    std::string_view name;
    M R::*ptr;
    bool omitEmpty;
    const char* description;
};

template <class R, class M>
constexpr Field<R, M> F(std::string_view name, M R::*ptr) { return {name, ptr, false, nullptr}; }
template <class R, class M>
constexpr Field<R, M> F(std::string_view name, M R::*ptr, const char* description) {
    return {name, ptr, false, description};
}
template <class R, class M>
constexpr Field<R, M> F(std::string_view name, M R::*ptr, OmitEmptyFlag, const char* description = nullptr) {
    return {name, ptr, true, description};
}

// List is a JSON list that remembers whether it was given at all: a list
// left out (or sent as null) is null, a list sent as [] is empty but not null.
template <class T>
class List {
public:
    List() = default;
    List(std::vector<T> items) : items_(std::move(items)), null_(false) {}
    List(std::initializer_list<T> items) : items_(items), null_(false) {}
    // Empty is a given list with no elements.
    static List Empty() { return List(std::vector<T>{}); }

    bool null() const { return null_; }
    // empty is true for a null list too.
    bool empty() const { return items_.empty(); }
    size_t size() const { return items_.size(); }
    const std::vector<T>& items() const { return items_; }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    void push_back(T v) {
        null_ = false;
        items_.push_back(std::move(v));
    }
    friend bool operator==(const List&, const List&) = default;

private:
    std::vector<T> items_;
    bool null_ = true;
};

// Decimal is a number written as a plain decimal (no exponent) in bodies.
struct Decimal {
    double value = 0;
    friend bool operator==(const Decimal&, const Decimal&) = default;
};

// Record is a type that describes its members with Fields().
template <class T>
concept Record = requires { T::Fields(); };

template <class T>
concept NamedTextType = std::is_base_of_v<util::NamedTextBase, T>;

template <class T>
inline constexpr bool kIsList = false;
template <class T>
inline constexpr bool kIsList<List<T>> = true;
template <class T>
inline constexpr bool kIsVector = false;
template <class T, class A>
inline constexpr bool kIsVector<std::vector<T, A>> = true;
template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool kIsNullable = false;
template <class T>
inline constexpr bool kIsNullable<util::Nullable<T>> = true;

template <class T>
concept SignedInt = std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool> &&
                    !std::is_same_v<T, char>;
template <class T>
concept UnsignedInt = std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>;

// TypeName is the readable name of |T| for error messages.
template <class T>
std::string TypeName() {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> p(abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status),
                                             std::free);
    return status == 0 && p ? std::string(p.get()) : std::string(typeid(T).name());
}

namespace detail {

struct SchemaBuild {
    const Overrides& overrides;
    std::vector<std::type_index> open;  // records being derived, outermost first
};

// checkDescription refuses an empty description and one that begins with
// "=" or a word followed by "=" (those read as keyword settings).
inline common::Error checkDescription(std::string_view d) {
    if (d.empty()) return common::Error::New("empty description");
    for (char c : d) {
        if (c == ' ' || c == '\t' || c == '\n') break;
        if (c == '=') return common::Errorf("description must not begin with 'WORD=': \"{}\"", d);
    }
    return {};
}

template <class T>
common::Result<Schema> schemaOf(SchemaBuild& b);

template <class R>
common::Result<Schema> recordSchema(SchemaBuild& b) {
    std::type_index id(typeid(R));
    if (std::find(b.open.begin(), b.open.end(), id) != b.open.end())
        return common::Errorf("cycle detected for type {}", TypeName<R>());
    b.open.push_back(id);
    Schema s;
    s.type = {"object"};
    common::Error err;
    auto member = [&](const auto& f) {
        if (err) return;
        using M = typename std::decay_t<decltype(f)>::Member;
        if (f.description) {
            if (auto e = checkDescription(f.description)) {
                err = common::WrapErrorf(e, "member \"{}\": {}", f.name, e.message());
                return;
            }
        }
        auto sub = schemaOf<M>(b);
        if (!sub) {
            err = common::WrapErrorf(sub.error(), "member \"{}\": {}", f.name, sub.error().message());
            return;
        }
        if (f.description) sub->description = std::string(f.description);
        s.properties.push_back(Property{std::string(f.name), std::move(*sub)});
        if (!f.omitEmpty) s.required.push_back(std::string(f.name));
    };
    std::apply([&](const auto&... f) { (member(f), ...); }, R::Fields());
    b.open.pop_back();
    if (err) return err;
    s.additionalProperties = false;
    return s;
}

template <class T>
common::Result<Schema> schemaOf(SchemaBuild& b) {
    if constexpr (kIsOptional<T>) {
        auto inner = schemaOf<typename T::value_type>(b);
        if (!inner) return inner;
        if (inner->type.size() == 1) inner->type = {"null", inner->type[0]};
        return inner;
    } else {
        if (auto it = b.overrides.find(std::type_index(typeid(T))); it != b.overrides.end())
            return it->second.ToSchema();
        Schema s;
        if constexpr (std::is_same_v<T, std::string> || NamedTextType<T>) {
            s.type = {"string"};
        } else if constexpr (std::is_same_v<T, bool>) {
            s.type = {"boolean"};
        } else if constexpr (SignedInt<T>) {
            s.type = {"integer"};
        } else if constexpr (UnsignedInt<T>) {
            s.type = {"integer"};
            s.minimum = 0;
        } else if constexpr (std::is_floating_point_v<T>) {
            s.type = {"number"};
        } else if constexpr (kIsList<T> || kIsVector<T>) {
            auto items = schemaOf<typename std::decay_t<decltype(*std::declval<T>().begin())>>(b);
            if (!items) return items;
            s.type = {"null", "array"};
            s.items.push_back(std::move(*items));
        } else if constexpr (Record<T>) {
            return recordSchema<T>(b);
        } else {
            return common::Errorf("unsupported type {}", TypeName<T>());
        }
        return s;
    }
}

// ---- encoding

template <class T>
bool isEmpty(const T& v) {
    if constexpr (std::is_same_v<T, std::string> || NamedTextType<T> || kIsList<T> || kIsVector<T>) {
        return v.empty();
    } else if constexpr (std::is_same_v<T, bool>) {
        return !v;
    } else if constexpr (std::is_arithmetic_v<T>) {
        return v == 0;
    } else if constexpr (kIsOptional<T>) {
        return !v.has_value();
    } else {
        // Records, nullable values, instants and decimals are never empty.
        return false;
    }
}

template <class T>
void encodeValue(json::Writer& w, const T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
        w.String(v);
    } else if constexpr (NamedTextType<T>) {
        w.String(v.value);
    } else if constexpr (std::is_same_v<T, bool>) {
        w.Bool(v);
    } else if constexpr (SignedInt<T>) {
        w.Int(v);
    } else if constexpr (UnsignedInt<T>) {
        w.Uint(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        w.Float(v);
    } else if constexpr (std::is_same_v<T, Decimal>) {
        w.Decimal(v.value);
    } else if constexpr (std::is_same_v<T, util::Time>) {
        w.String(v.Format());
    } else if constexpr (kIsNullable<T>) {
        if (v.valid()) encodeValue(w, v.value());
        else w.Null();
    } else if constexpr (kIsOptional<T>) {
        if (v) encodeValue(w, *v);
        else w.Null();
    } else if constexpr (kIsList<T> || kIsVector<T>) {
        if constexpr (kIsList<T>) {
            if (v.null()) {
                w.Null();
                return;
            }
        }
        w.BeginArray();
        for (const auto& x : v) encodeValue(w, x);
        w.EndArray();
    } else if constexpr (Record<T>) {
        w.BeginObject();
        std::apply(
            [&](const auto&... f) {
                // Unused for a record with no members (the template reads).
                [[maybe_unused]] auto one = [&](const auto& fd) {
                    const auto& m = v.*(fd.ptr);
                    if (fd.omitEmpty && isEmpty(m)) return;
                    w.Key(fd.name);
                    encodeValue(w, m);
                };
                (one(f), ...);
            },
            T::Fields());
        w.EndObject();
    } else {
        static_assert(!sizeof(T), "type cannot be written as JSON");
    }
}

// ---- decoding

inline common::Error mismatch(const nlohmann::json& j, const std::string& path, std::string_view want) {
    std::string what = j.is_number() ? "number " + j.dump() : std::string(j.type_name());
    return common::Errorf("json: cannot unmarshal {} into member \"{}\" of type {}", what,
                          path.empty() ? "arguments" : path, want);
}

template <class T>
common::Error decodeValue(const nlohmann::json& j, T& out, const std::string& path) {
    if (j.is_null()) {
        out = T{};
        return {};
    }
    if constexpr (std::is_same_v<T, std::string> || NamedTextType<T>) {
        if (!j.is_string()) return mismatch(j, path, "string");
        if constexpr (NamedTextType<T>) out.value = j.get<std::string>();
        else out = j.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!j.is_boolean()) return mismatch(j, path, "boolean");
        out = j.get<bool>();
    } else if constexpr (SignedInt<T>) {
        if (j.is_number_unsigned()) {
            if (j.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                return mismatch(j, path, "integer");
            out = static_cast<T>(j.get<uint64_t>());
        } else if (j.is_number_integer()) {
            int64_t x = j.get<int64_t>();
            if (x < std::numeric_limits<T>::min() || x > std::numeric_limits<T>::max())
                return mismatch(j, path, "integer");
            out = static_cast<T>(x);
        } else {
            return mismatch(j, path, "integer");
        }
    } else if constexpr (UnsignedInt<T>) {
        if (j.is_number_unsigned()) {
            if (j.get<uint64_t>() > std::numeric_limits<T>::max()) return mismatch(j, path, "unsigned integer");
            out = static_cast<T>(j.get<uint64_t>());
        } else if (j.is_number_integer() && j.get<int64_t>() >= 0) {
            out = static_cast<T>(j.get<int64_t>());
        } else {
            return mismatch(j, path, "unsigned integer");
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!j.is_number()) return mismatch(j, path, "number");
        out = j.get<T>();
    } else if constexpr (std::is_same_v<T, Decimal>) {
        if (!j.is_number()) return mismatch(j, path, "number");
        out.value = j.get<double>();
    } else if constexpr (kIsOptional<T>) {
        typename T::value_type inner{};
        if (auto err = decodeValue(j, inner, path)) return err;
        out = std::move(inner);
    } else if constexpr (kIsList<T> || kIsVector<T>) {
        if (!j.is_array()) return mismatch(j, path, "list");
        using E = std::decay_t<decltype(*std::declval<T>().begin())>;
        std::vector<E> items;
        items.reserve(j.size());
        for (size_t i = 0; i < j.size(); ++i) {
            E e{};
            if (auto err = decodeValue(j[i], e, path + "[" + std::to_string(i) + "]")) return err;
            items.push_back(std::move(e));
        }
        out = T(std::move(items));
    } else if constexpr (Record<T>) {
        if (!j.is_object()) return mismatch(j, path, "object");
        common::Error err;
        std::apply(
            [&](const auto&... f) {
                // Unused for a record with no members (the template reads).
                [[maybe_unused]] auto one = [&](const auto& fd) {
                    if (err) return;
                    auto it = j.find(std::string(fd.name));
                    if (it == j.end()) return;
                    std::string sub = path.empty() ? std::string(fd.name) : path + "." + std::string(fd.name);
                    err = decodeValue(*it, out.*(fd.ptr), sub);
                };
                (one(f), ...);
            },
            T::Fields());
        return err;
    } else {
        return common::Errorf("json: cannot unmarshal into member \"{}\": unsupported type {}", path, TypeName<T>());
    }
    return {};
}

}  // namespace detail

// SchemaFor derives the input schema of record |T|; members whose type is
// in |overrides| take a copy of its fragment.
template <Record T>
common::Result<Schema> SchemaFor(const Overrides& overrides) {
    detail::SchemaBuild b{overrides, {}};
    return detail::schemaOf<T>(b);
}

// Decode fills record |T| from a JSON object; absent members stay empty.
template <Record T>
common::Result<T> Decode(const nlohmann::json& j) {
    T out{};
    if (auto err = detail::decodeValue(j, out, "")) return err;
    return out;
}

// Encode writes record |T| as a compact backend body.
template <Record T>
common::Result<std::string> Encode(const T& v) {
    json::Writer w;
    detail::encodeValue(w, v);
    if (w.error()) return w.error();
    return w.Take();
}

}  // namespace tools
