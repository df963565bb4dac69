#include "base/format.h"
#include "ext/rules/field.h"

namespace wendloft::rules {

base::Error field::compile(std::string_view text) {
  if (kind == kKindJSONPath) {
    auto p = compileJSONPath(text);
    if (!p) return base::Errorf("not a JSONPath: %w", p.error());
    jp = std::make_shared<const jsonpath>(std::move(*p));
  }
  return {};
}

base::Result<std::vector<std::string>> jsonFieldValues(const base::Context& ctx, const field& f,
                                                      const value& doc, size_t most) {
  return jsonpathTexts(ctx, *f.jp, doc, most, f.all && f.optional);
}

}  // namespace wendloft::rules
