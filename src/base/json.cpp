/*
 * Converts between text and Json and builds the error messages of the record decoder. ParseJSON
 * repairs the encoding, measures the nesting and only then runs the library's parser, turning its
 * exceptions into Error values. Output goes through DumpJSON, except for plain ASCII strings,
 * which AppendJSONString copies directly. The JsonDecoder methods read the steps that the decoding
 * templates push and pop, and keep the first error.
 */
#include "base/json.h"

#include <algorithm>
#include <cstring>

#include "base/json_codec.h"
#include "base/json_text.h"
#include "base/utf8.h"

namespace wendloft::base {

namespace {

// The position (counted from 1) of the bracket at which arrays and objects nest deeper than
// kMaxJSONDepth, or 0 when they never do (the library's parser, copy and dump recurse once
// per level).
size_t TooDeep(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped byte, so \" does not end the string.
      if (c == '\\') i++;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      // With the limit of 512, a text that opens with 513 brackets returns 513.
      if (++depth > kMaxJSONDepth) return i + 1;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The test for depth > 0 keeps a stray closing bracket from wrapping the unsigned count; the
      // parser then rejects such text.
      depth--;
    }
  }
  return 0;
}

Error SyntaxError(std::string text, std::string message, size_t byte) {
  auto info = std::make_shared<JsonSyntaxError>();
  info->Message = std::move(message);
  info->Byte = byte;
  return WithPayload(std::move(text), std::move(info));
}

}  // namespace

Result<Json> ParseJSON(std::string_view text) {
  // Declared out here because text may view it until the parser is done. Error positions then
  // count bytes of the repaired text, not of the input.
  std::string repaired;
  if (!ValidUTF8(text)) {
    repaired = ToValidUTF8(text);
    text = repaired;
  }
  if (size_t at = TooDeep(text)) {
    std::string message = Sprintf("nesting deeper than %d levels", kMaxJSONDepth);
    return Fail(SyntaxError("json: " + message, message, at));
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    // what() is "[json.exception.parse_error.N] " and the library's message
    std::string_view message = e.what();
    if (message.starts_with('[')) {
      if (size_t end = message.find("] "); end != std::string_view::npos) message.remove_prefix(end + 2);
    }
    // The error's text keeps the library's bracketed prefix; only the payload's message drops it.
    return Fail(SyntaxError(Sprintf("json: %s", e.what()), std::string(message), e.byte));
  } catch (const nlohmann::json::exception& e) {
    // parse_error, and out_of_range for a number too large for a double ("1e400")
    return Fail(Errorf("json: %s", e.what()));
  }
}

std::string DumpJSON(const Json& j, int indent) {
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

void AppendJSONString(std::string& out, std::string_view s) {
  // Printable ASCII other than the quote and the backslash stands as it is.
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') {
      // Nothing has been appended yet, so falling back in the middle of s leaves no partial text
      // in out.
      AppendJSONValue(out, Json(std::string(s)));
      return;
    }
  }
  // One growth at most, and the text copied in one piece.
  const std::size_t at = out.size();
  // Appending "hi" to 3 bytes resizes to 7, with the quotes at indexes 3 and 6. The pointer is
  // taken after the resize, which may move the storage; for the same reason s must not view out.
  out.resize(at + s.size() + 2);
  char* p = out.data() + at;
  *p++ = '"';
  // An empty view may hold a null pointer, which memcpy does not allow even for zero bytes.
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  p[s.size()] = '"';
}

void AppendJSONValue(std::string& out, const Json& j) { out += DumpJSON(j); }

namespace {
std::string_view KindName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "null";
  }
}
}  // namespace

std::string JsonDecoder::Path() const {
  std::string p(root_);
  for (const Step& s : path_) {
    // Indices and map keys are left out: with root Task, a step into parts, index 0 and start
    // gives "Task.parts.start", where FieldPath gives "parts.0.start".
    if (!s.field) continue;
    if (!p.empty()) p += '.';
    p += s.key;
  }
  return p;
}

std::string JsonDecoder::FieldPath() const {
  std::string p;
  for (const Step& s : path_) {
    if (!p.empty()) p += '.';
    // The stored index is one higher than the real one, so that 0 can mark a key.
    if (s.index > 0) p += std::to_string(s.index - 1);
    else p += s.key;
  }
  return p;
}

void JsonDecoder::TypeError(const Json& got, std::string_view want, JsonKind kind) {
  // Decoding goes on after an error, so later ones arrive here and are dropped.
  if (first_) return;
  auto info = std::make_shared<JsonTypeError>();
  info->Field = FieldPath();
  info->Got = KindName(got);
  info->Want = kind;
  info->WantType = want;
  std::string what = info->Got;
  if (got.is_number()) what += " " + got.dump();
  // True when no record field is on the path, even inside a list: a bad first element of a bare
  // list is reported as a "value", while the payload's Field is "0".
  const bool top = std::none_of(path_.begin(), path_.end(), [](const Step& s) { return s.field; });
  std::string text = top ? Sprintf("json: cannot unmarshal %s into value of type %s", what, want)
                         : Sprintf("json: cannot unmarshal %s into field %s of type %s", what, Path(), want);
  first_ = WithPayload(std::move(text), std::move(info));
}

}  // namespace wendloft::base
