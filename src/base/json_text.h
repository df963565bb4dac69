// Compact JSON text written straight from records, without building a tree first: byte
// for byte what DumpJSON(EncodeJSON(v)) gives. Include only in .cpp files.
//
// A record whose text function is declared (WL_JSON_DECLARE_TEXT, visible wherever its
// text is written) and defined beside its field table (WL_JSON_DEFINE_TEXT) is written
// field by field; so is a record whose field table is in sight; others go through
// their tree.
#pragma once

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_codec.h"

namespace wendloft::base {

template <class T>
concept HasAdlJsonText = requires(std::string& out, const T& v) { AppendJSONText(out, v); };

// Appends a string's JSON text as DumpJSON writes it.
void AppendJSONString(std::string& out, std::string_view s);
// Appends a value's compact JSON text as DumpJSON writes it.
void AppendJSONValue(std::string& out, const Json& j);

namespace json_detail {

template <class P>
struct MemberOf;
template <class T, class M>
struct MemberOf<M T::*> {
  using type = M;
};

// Every key a record writes, its embedded records' included.
template <class F>
void FieldKeys(const F& fields, std::vector<std::string_view>& keys) {
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          if constexpr (requires { fd.key; }) {
            if (fd.write) keys.push_back(fd.key);
          } else {
            using M = typename MemberOf<std::decay_t<decltype(fd.member)>>::type;
            FieldKeys(JsonFields<M>::Fields(), keys);
          }
        };
        (one(f), ...);
      },
      fields);
}

}  // namespace json_detail

template <class V>
void AppendJSON(std::string& out, const V& v);

namespace json_detail {

template <class T, class F>
void AppendFields(std::string& out, const T& v, const F& fields, bool& first) {
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          if constexpr (requires { fd.key; }) {
            if (!fd.write) return;
            const auto& mv = v.*(fd.member);
            if (fd.omit == Omit::kEmpty && IsEmptyJsonValue(mv)) return;
            if (!first) out += ',';
            first = false;
            AppendJSONString(out, fd.key);
            out += ':';
            AppendJSON(out, mv);
          } else {
            const auto& inner = v.*(fd.member);
            using M = std::decay_t<decltype(inner)>;
            AppendFields(out, inner, JsonFields<M>::Fields(), first);
          }
        };
        (one(f), ...);
      },
      fields);
}

// Whether a record's keys are all different; a tree would keep one of two alike.
template <class T>
bool UniqueKeys() {
  static const bool unique = [] {
    std::vector<std::string_view> keys;
    FieldKeys(JsonFields<T>::Fields(), keys);
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
  }();
  return unique;
}

}  // namespace json_detail

// Appends a record's compact JSON text by its field table.
template <class T>
void AppendRecordJSON(std::string& out, const T& v) {
  if (!json_detail::UniqueKeys<T>()) {
    AppendJSONValue(out, EncodeRecord(v));
    return;
  }
  out += '{';
  bool first = true;
  json_detail::AppendFields(out, v, JsonFields<T>::Fields(), first);
  out += '}';
}

// Appends the compact JSON text of any value that has a JSON form, byte for byte what
// DumpJSON(EncodeJSON(v)) gives. Records with a text function (WL_JSON_DECLARE_TEXT) and
// those whose field table is in sight are written without building a tree.
template <class V>
void AppendJSON(std::string& out, const V& v) {
  using namespace json_detail;
  if constexpr (std::is_same_v<V, Json>) {
    AppendJSONValue(out, v);
  } else if constexpr (HasAdlJsonText<V>) {
    AppendJSONText(out, v);
  } else if constexpr (HasAdlJson<V>) {
    AppendJSONValue(out, ToJSON(v));
  } else if constexpr (HasJsonFields<V>) {
    AppendRecordJSON(out, v);
  } else if constexpr (std::is_same_v<V, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<V>) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
  } else if constexpr (std::is_arithmetic_v<V>) {
    AppendJSONValue(out, Json(v));
  } else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, BoxedString>) {
    AppendJSONString(out, v);
  } else if constexpr (std::is_same_v<V, Time>) {
    AppendJSONString(out, FormatRFC3339(v));
  } else if constexpr (IsOptional<V>::value || IsSharedPtr<V>::value) {
    if (v) AppendJSON(out, *v);
    else out += "null";
  } else if constexpr (IsVector<V>::value) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      AppendJSON(out, e);
    }
    out += ']';
  } else if constexpr (IsStringMap<V>::value) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out += ',';
      first = false;
      AppendJSONString(out, k);
      out += ':';
      AppendJSON(out, e);
    }
    out += '}';
  } else {
    static_assert(sizeof(V) == 0, "no JSON form for this type");
  }
}

}  // namespace wendloft::base

#define WL_JSON_DECLARE_TEXT(T) void AppendJSONText(std::string& out, const T& v)
#define WL_JSON_DEFINE_TEXT(T) \
  void AppendJSONText(std::string& out, const T& v) { ::wendloft::base::AppendRecordJSON(out, v); }
