// Field tables for records and the generic JSON encoder and decoder.
// Include only in .cpp files (it pulls in the full nlohmann header).
//
//   template <> struct base::JsonFields<Segment> {
//     static constexpr std::string_view kName = "Segment";
//     static auto Fields() {
//       return std::tuple(base::Field("start", &Segment::Start),
//                         base::Field("note", &Segment::Note, base::Omit::kEmpty));
//     }
//   };
//   WL_JSON_DEFINE(Segment)
//
// Encoding writes the fields in table order. Decoding is lenient: unknown keys
// are ignored, missing keys and nulls keep what the target held, a key matches
// a field exactly or else ignoring ASCII case, and a value of the wrong type is
// an error naming the field's path ("json: cannot unmarshal string into field
// Task.size of type int64", with a JsonTypeError payload that also gives the
// list indices and map keys on the way); the other fields are still read.
// FromJSON of a whole record changes the target only when there was no error.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/ascii.h"
#include "base/boxed.h"
#include "base/boxed_string.h"
#include "base/boxed_vector.h"
#include "base/optional_time.h"
#include "base/format.h"
#include "base/json.h"
#include "base/time.h"

namespace wendloft::base {

enum class Omit : std::uint8_t {
  kNever,  // always written
  kEmpty,  // left out when empty: false, 0, "", empty list or map, absent optional, zero time
};

template <class T, class M>
struct JField {
  std::string_view key;
  M T::*member;
  Omit omit = Omit::kNever;
  bool write = true;  // false: read but never written
};

// Flattens the fields of a member record into the enclosing object.
template <class T, class M>
struct JEmbed {
  M T::*member;
};

template <class T, class M>
constexpr JField<T, M> Field(std::string_view key, M T::*m, Omit omit = Omit::kNever) {
  return {key, m, omit, true};
}
// A field that is read but never written.
template <class T, class M>
constexpr JField<T, M> ReadOnlyField(std::string_view key, M T::*m) {
  return {key, m, Omit::kNever, false};
}
template <class T, class M>
constexpr JEmbed<T, M> Embed(M T::*m) {
  return {m};
}

template <class T>
struct JsonFields;

template <class T>
concept HasJsonFields = requires { JsonFields<T>::Fields(); };

template <class T>
concept HasAdlJson = requires(const T& v, const Json& j, T& out, JsonDecoder& d) {
  { ToJSON(v) } -> std::same_as<Json>;
  FromJSON(j, out, d);
};

// What a type error expected, in JSON terms.
enum class JsonKind : std::uint8_t { kOther, kBool, kString, kArray, kObject };

// The payload of the decoder's type errors.
struct JsonTypeError : Payload {
  // The member's path from the top value: keys of records and maps and list indices joined
  // by "." ("parts.0.start"); empty for the top value itself.
  std::string Field;
  std::string Got;   // the kind found: "string", "number", "bool", "array", "object"
  JsonKind Want = JsonKind::kOther;
  std::string WantType;  // the target's type name, as in the text
};

class JsonDecoder {
 public:
  // Records the first type error at the current path.
  void TypeError(const Json& got, std::string_view want, JsonKind kind = JsonKind::kOther);
  void Fail(Error e) {
    if (!first_) first_ = std::move(e);
  }
  const Error& first() const { return first_; }
  // A record's field; the text of errors names these.
  void Push(std::string_view key) { path_.push_back({key, 0, true}); }
  // A map's key and a list's index; only JsonTypeError::Field names these.
  void PushKey(std::string_view key) { path_.push_back({key, 0, false}); }
  void PushIndex(size_t i) { path_.push_back({{}, i + 1, false}); }
  void Pop() { path_.pop_back(); }
  void SetRoot(std::string_view name) {
    if (root_.empty()) root_ = name;
  }
  std::string Path() const;
  std::string FieldPath() const;

 private:
  struct Step {
    std::string_view key;
    size_t index;  // 1 + the list index; 0 for a key
    bool field;
  };
  std::vector<Step> path_;
  std::string_view root_;
  Error first_;
};

namespace json_detail {

template <class V>
struct IsOptional : std::false_type {};
template <class V>
struct IsOptional<std::optional<V>> : std::true_type {};
template <class V>
struct IsOptional<Boxed<V>> : std::true_type {};
template <>
struct IsOptional<OptionalTime> : std::true_type {};
template <class V>
struct IsVector : std::false_type {};
template <class V, class A>
struct IsVector<std::vector<V, A>> : std::true_type {};
template <class V>
struct IsVector<BoxedVector<V>> : std::true_type {};
template <class V>
struct IsStringMap : std::false_type {};
template <class V, class C, class A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};
template <class V>
struct IsSharedPtr : std::false_type {};
template <class V>
struct IsSharedPtr<std::shared_ptr<V>> : std::true_type {};

template <class V>
std::string TypeName() {
  if constexpr (std::is_same_v<V, bool>) return "bool";
  else if constexpr (std::is_integral_v<V>)
    return (std::is_signed_v<V> ? "int" : "uint") + std::to_string(sizeof(V) * 8);
  else if constexpr (std::is_floating_point_v<V>) return "float64";
  else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, BoxedString>) return "string";
  else if constexpr (std::is_same_v<V, Time>) return "time";
  else if constexpr (IsVector<V>::value) return "array";
  else if constexpr (IsStringMap<V>::value) return "object";
  else if constexpr (HasJsonFields<V>) return std::string(JsonFields<V>::kName);
  else return "value";
}

}  // namespace json_detail

template <class V>
bool IsEmptyJsonValue(const V& v) {
  using namespace json_detail;
  if constexpr (std::is_same_v<V, bool>) return !v;
  else if constexpr (std::is_arithmetic_v<V>) return v == 0;
  else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, BoxedString>) return v.empty();
  else if constexpr (std::is_same_v<V, Time>) return IsZero(v);
  else if constexpr (IsOptional<V>::value || IsSharedPtr<V>::value) return !v;
  else if constexpr (std::is_same_v<V, Json>) return v.is_null();
  else if constexpr (requires { v.empty(); }) return v.empty();
  else if constexpr (requires { v.IsZero(); }) return v.IsZero();
  else return false;
}

template <class T>
Json EncodeRecord(const T& v);
template <class T>
void DecodeRecord(const Json& j, T& v, JsonDecoder& d);

template <class V>
void EncodeValue(const V& v, Json& out) {
  using namespace json_detail;
  if constexpr (std::is_same_v<V, Json>) {
    out = v;
  } else if constexpr (HasAdlJson<V>) {
    out = ToJSON(v);
  } else if constexpr (HasJsonFields<V>) {
    out = EncodeRecord(v);
  } else if constexpr (std::is_same_v<V, bool> || std::is_arithmetic_v<V>) {
    out = v;
  } else if constexpr (std::is_same_v<V, std::string>) {
    out = v;
  } else if constexpr (std::is_same_v<V, BoxedString>) {
    out = v.str();
  } else if constexpr (std::is_same_v<V, Time>) {
    out = FormatRFC3339(v);
  } else if constexpr (IsOptional<V>::value || IsSharedPtr<V>::value) {
    if (v) EncodeValue(*v, out);
    else out = nullptr;
  } else if constexpr (IsVector<V>::value) {
    out = Json::array();
    for (const auto& e : v) {
      Json ej;
      EncodeValue(e, ej);
      out.push_back(std::move(ej));
    }
  } else if constexpr (IsStringMap<V>::value) {
    out = Json::object();
    for (const auto& [k, e] : v) EncodeValue(e, out[k]);
  } else {
    static_assert(sizeof(V) == 0, "no JSON form for this type");
  }
}

template <class V>
void DecodeValue(const Json& j, V& v, JsonDecoder& d) {
  using namespace json_detail;
  if constexpr (std::is_same_v<V, Json>) {
    v = j;
  } else if constexpr (IsOptional<V>::value) {
    if (j.is_null()) {
      v.reset();
      return;
    }
    if (!v) v.emplace();
    DecodeValue(j, *v, d);
  } else if constexpr (IsSharedPtr<V>::value) {
    using E = std::remove_const_t<typename V::element_type>;
    if (j.is_null()) {
      v.reset();
      return;
    }
    auto fresh = v ? std::make_shared<E>(*v) : std::make_shared<E>();
    DecodeValue(j, *fresh, d);
    v = std::move(fresh);
  } else if (j.is_null()) {
    // null keeps what the target holds (lists and maps become empty)
    if constexpr (IsVector<V>::value || IsStringMap<V>::value) v.clear();
  } else if constexpr (HasAdlJson<V>) {
    FromJSON(j, v, d);
  } else if constexpr (HasJsonFields<V>) {
    DecodeRecord(j, v, d);
  } else if constexpr (std::is_same_v<V, bool>) {
    if (j.is_boolean()) v = j.get<bool>();
    else d.TypeError(j, "bool", JsonKind::kBool);
  } else if constexpr (std::is_integral_v<V>) {
    if (j.is_number_unsigned()) {
      auto u = j.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<V>::max())) d.TypeError(j, TypeName<V>());
      else v = static_cast<V>(u);
    } else if (j.is_number_integer()) {
      auto i = j.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<V>) {
        if (i < 0) {
          d.TypeError(j, TypeName<V>());
          return;
        }
        if (static_cast<std::uint64_t>(i) > std::numeric_limits<V>::max()) {
          d.TypeError(j, TypeName<V>());
          return;
        }
      } else {
        if (i < static_cast<std::int64_t>(std::numeric_limits<V>::min()) ||
            i > static_cast<std::int64_t>(std::numeric_limits<V>::max())) {
          d.TypeError(j, TypeName<V>());
          return;
        }
      }
      v = static_cast<V>(i);
    } else {
      d.TypeError(j, TypeName<V>());
    }
  } else if constexpr (std::is_floating_point_v<V>) {
    if (j.is_number()) v = j.get<V>();
    else d.TypeError(j, "float64");
  } else if constexpr (std::is_same_v<V, std::string>) {
    if (j.is_string()) v = j.get<std::string>();
    else d.TypeError(j, "string", JsonKind::kString);
  } else if constexpr (std::is_same_v<V, BoxedString>) {
    if (j.is_string()) v = j.get_ref<const std::string&>();
    else d.TypeError(j, "string", JsonKind::kString);
  } else if constexpr (std::is_same_v<V, Time>) {
    if (!j.is_string()) {
      d.TypeError(j, "time");
      return;
    }
    auto t = ParseRFC3339(j.get_ref<const std::string&>());
    if (!t) d.Fail(t.error());
    else v = *t;
  } else if constexpr (IsVector<V>::value) {
    if (!j.is_array()) {
      d.TypeError(j, "array", JsonKind::kArray);
      return;
    }
    V out;
    out.reserve(j.size());
    for (const auto& e : j) {
      typename V::value_type ev{};
      d.PushIndex(out.size());
      DecodeValue(e, ev, d);
      d.Pop();
      out.push_back(std::move(ev));
    }
    v = std::move(out);
  } else if constexpr (IsStringMap<V>::value) {
    if (!j.is_object()) {
      d.TypeError(j, "object", JsonKind::kObject);
      return;
    }
    for (const auto& [k, e] : j.items()) {
      auto& slot = v[k];
      d.PushKey(k);
      DecodeValue(e, slot, d);
      d.Pop();
    }
  } else {
    static_assert(sizeof(V) == 0, "no JSON form for this type");
  }
}

namespace json_detail {

template <class T, class F>
void EncodeFields(const T& v, Json& out, const F& fields) {
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          using FD = std::decay_t<decltype(fd)>;
          if constexpr (requires { fd.key; }) {
            if (!fd.write) return;
            const auto& mv = v.*(fd.member);
            if (fd.omit == Omit::kEmpty && IsEmptyJsonValue(mv)) return;
            EncodeValue(mv, out[std::string(fd.key)]);
          } else {
            (void)sizeof(FD);
            const auto& inner = v.*(fd.member);
            using M = std::decay_t<decltype(inner)>;
            EncodeFields(inner, out, JsonFields<M>::Fields());
          }
        };
        (one(f), ...);
      },
      fields);
}

// Decodes one key into the matching field; returns whether a field took it.
template <class T, class F>
bool DecodeKey(std::string_view key, const Json& val, T& v, JsonDecoder& d, const F& fields,
               bool fold) {
  bool taken = false;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          if (taken) return;
          if constexpr (requires { fd.key; }) {
            if (fold ? EqualFoldASCII(fd.key, key) : fd.key == key) {
              taken = true;
              d.Push(fd.key);
              DecodeValue(val, v.*(fd.member), d);
              d.Pop();
            }
          } else {
            auto& inner = v.*(fd.member);
            using M = std::decay_t<decltype(inner)>;
            taken = DecodeKey(key, val, inner, d, JsonFields<M>::Fields(), fold);
          }
        };
        (one(f), ...);
      },
      fields);
  return taken;
}

}  // namespace json_detail

template <class T>
Json EncodeRecord(const T& v) {
  Json out = Json::object();
  json_detail::EncodeFields(v, out, JsonFields<T>::Fields());
  return out;
}

template <class T>
void DecodeRecord(const Json& j, T& v, JsonDecoder& d) {
  d.SetRoot(JsonFields<T>::kName);
  if (j.is_null()) return;
  if (!j.is_object()) {
    d.TypeError(j, JsonFields<T>::kName, JsonKind::kObject);
    return;
  }
  const auto fields = JsonFields<T>::Fields();
  for (const auto& [k, val] : j.items()) {
    if (!json_detail::DecodeKey(k, val, v, d, fields, false))
      json_detail::DecodeKey(k, val, v, d, fields, true);
  }
}

// Decodes a whole record; the target changes only when there was no error.
template <class T>
Error DecodeRecordAtomic(const Json& j, T& v) {
  JsonDecoder d;
  T tmp = v;
  DecodeRecord(j, tmp, d);
  if (d.first()) return d.first();
  v = std::move(tmp);
  return {};
}

// Encodes any value that has a JSON form.
template <class V>
Json EncodeJSON(const V& v) {
  Json out;
  EncodeValue(v, out);
  return out;
}

// Decodes any value that has a JSON form; the target changes only on success.
template <class V>
Error DecodeJSON(const Json& j, V& v) {
  JsonDecoder d;
  V tmp = v;
  DecodeValue(j, tmp, d);
  if (d.first()) return d.first();
  v = std::move(tmp);
  return {};
}

// Parses text and decodes it; the target changes only on success.
template <class V>
Error DecodeJSONText(std::string_view text, V& v) {
  auto j = ParseJSON(text);
  if (!j) return j.error();
  return DecodeJSON(*j, v);
}

}  // namespace wendloft::base

#define WL_JSON_DEFINE(T)                                                                     \
  ::wendloft::base::Json ToJSON(const T& v) { return ::wendloft::base::EncodeRecord(v); }     \
  ::wendloft::base::Error FromJSON(const ::wendloft::base::Json& j, T& v) {                   \
    return ::wendloft::base::DecodeRecordAtomic(j, v);                                        \
  }                                                                                           \
  void FromJSON(const ::wendloft::base::Json& j, T& v, ::wendloft::base::JsonDecoder& d) {    \
    ::wendloft::base::DecodeRecord(j, v, d);                                                  \
  }
