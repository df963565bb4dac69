// The options of a handler, made after its steps from the variables they set.
#include "base/utf8.h"
#include "ext/rules/failed.h"
#include "ext/rules/run.h"

namespace wendloft::rules {

// Yields a list only when the whole default is one reference to a named value that holds a list.
// With text beside the reference there are two or more parts, so the result is nullopt and the
// caller renders the default to a single text instead.
std::optional<std::vector<std::string>> defaultVals(const Template& def, const Lookup& lookup) {
  const auto& parts = def.parts();
  if (parts.size() != 1 || !parts[0].ref || parts[0].ref->name.empty()) return std::nullopt;
  auto v = parts[0].ref->eval(lookup, def.src());
  if (!v || !v->isList) return std::nullopt;
  return std::move(v->list);
}

base::Result<std::vector<model::Option>> run::options(const frame& top) {
  std::vector<model::Option> out;
  for (const optionSpec& spec : h_.options) {
    model::Option o;
    o.Key = spec.key;
    o.Kind = spec.kind;
    o.Reresolve = spec.reresolve;
    o.HideWhen = spec.hideWhen;
    auto label = render(spec.label, spec.path + ".label", top);
    if (!label) return base::Fail(label.error());
    o.Label = std::string(base::TrimSpace(*label));
    for (const valueSpec& vs : spec.values) {
      // Lists named by the value, label and detail are gathered in one call, so three values
      // beside two labels fail here rather than pair up wrongly.
      auto rs = rows(vs.path, {&vs.value, vs.label ? &*vs.label : nullptr, vs.detail ? &*vs.detail : nullptr}, top);
      if (!rs) return base::Fail(rs.error());
      for (size_t k = 0; k < rs->count; k++) {
        rowVars row = rs->row(k);
        auto v = render(vs.value, spec.path + ".value", top, &row);
        if (!v) return base::Fail(v.error());
        std::string value(base::TrimSpace(*v));
        // A blank value drops its label and detail too; the other rows keep their pairing because
        // each is read by its own k.
        if (value.empty()) continue;
        model::OptionValue ov{.Value = std::move(value)};
        if (vs.label) {
          auto l = render(*vs.label, spec.path + ".label", top, &row);
          if (!l) return base::Fail(l.error());
          ov.Label = std::move(*l);
        }
        if (vs.detail) {
          auto d = render(*vs.detail, spec.path + ".detail", top, &row);
          if (!d) return base::Fail(d.error());
          ov.Detail = std::move(*d);
        }
        o.Values.push_back(std::move(ov));
        if (o.Values.size() > kMaxOptionValuesAtRun) return base::Fail(limit("items"));
      }
    }
    // An option left without values is dropped before its default is looked at; a toggle needs
    // none and stays.
    if (o.Kind != "toggle" && o.Values.empty()) continue;
    if (spec.def) {
      val scratch;
      if (auto list = defaultVals(*spec.def, lookup(top, nullptr, scratch))) {
        o.Default = std::move(*list);
      } else {
        auto d = render(*spec.def, spec.path + ".default", top);
        if (!d) return base::Fail(d.error());
        std::string one(base::TrimSpace(*d));
        // A blank default leaves Default empty, which makes resolve keep the option variable it
        // seeded.
        if (!one.empty()) o.Default.push_back(std::move(one));
      }
    }
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace wendloft::rules
