// XML text from a plugin's fetch: parsing never crashes, stays within its limits, and what
// parses encodes as JSON that reads back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/utf8.h"
#include "ext/script/xml/xml.h"

namespace {

using namespace wendloft;

void check(const xml::xmlNode& n, std::size_t depth, const xml::Limits& limits) {
  if (depth > limits.MaxDepth || n.Name.empty() || !base::ValidUTF8(n.Text) || !base::ValidUTF8(n.Name)) std::abort();
  for (const auto& c : n.Children) check(c, depth + 1, limits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const xml::Limits limits{.MaxBytes = 1 << 20, .MaxElements = 2000, .MaxDepth = 16};
  auto root = xml::parseXML(text, limits);
  if (!root) {
    if (root.error().Text().empty()) std::abort();
    return 0;
  }
  check(*root, 1, limits);
  auto json = xml::hostXMLParse(text, nullptr, limits);
  if (!json || !base::ParseJSON(*json)) std::abort();
  return 0;
}
