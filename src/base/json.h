// JSON values (nlohmann ordered_json: keys keep the order they were set in).
// Light header: record headers include this; record sources include json_codec.h.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wendloft::base {

using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects that ParseJSON accepts.
inline constexpr size_t kMaxJSONDepth = 512;

// The payload of a ParseJSON failure on malformed text or too deep nesting.
struct JsonSyntaxError : Payload {
  std::string Message;  // the reader's message, without the "json: " of the error's text
  size_t Byte = 0;      // where reading stopped, counted from 1
};

// Parses a JSON text. Invalid UTF-8 inside is replaced with U+FFFD first. A number out
// of range and nesting deeper than kMaxJSONDepth are errors.
Result<Json> ParseJSON(std::string_view text);
// The compact text (indent < 0) or an indented one; invalid UTF-8 is replaced, never thrown.
std::string DumpJSON(const Json& j, int indent = -1);

}  // namespace wendloft::base

namespace wendloft::base {
class JsonDecoder;
}  // namespace wendloft::base

// Declares the JSON functions of a record; define them in its source with WL_JSON_DEFINE.
#define WL_JSON_DECLARE(T)                                               \
  ::wendloft::base::Json ToJSON(const T& v);                             \
  [[nodiscard]] ::wendloft::base::Error FromJSON(const ::wendloft::base::Json& j, T& v); \
  void FromJSON(const ::wendloft::base::Json& j, T& v, ::wendloft::base::JsonDecoder& d)
