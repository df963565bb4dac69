#include "base/json.h"

#include "base/json_codec.h"
#include "base/utf8.h"

namespace wendloft::base {

namespace {

// Whether arrays and objects nest deeper than kMaxJSONDepth anywhere in the text (the
// library's parser, copy and dump recurse once per level).
bool TooDeep(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') i++;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > kMaxJSONDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      depth--;
    }
  }
  return false;
}

}  // namespace

Result<Json> ParseJSON(std::string_view text) {
  std::string repaired;
  if (!ValidUTF8(text)) {
    repaired = ToValidUTF8(text);
    text = repaired;
  }
  if (TooDeep(text)) return Fail(Errorf("json: nesting deeper than %d levels", kMaxJSONDepth));
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    // parse_error, and out_of_range for a number too large for a double ("1e400")
    return Fail(Errorf("json: %s", e.what()));
  }
}

std::string DumpJSON(const Json& j, int indent) {
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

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
  for (auto k : path_) {
    if (!p.empty()) p += '.';
    p += k;
  }
  return p;
}

void JsonDecoder::TypeError(const Json& got, std::string_view want) {
  if (first_) return;
  std::string what(KindName(got));
  if (got.is_number()) what += " " + got.dump();
  if (path_.empty())
    first_ = Errorf("json: cannot unmarshal %s into value of type %s", what, want);
  else
    first_ = Errorf("json: cannot unmarshal %s into field %s of type %s", what, Path(), want);
}

}  // namespace wendloft::base
