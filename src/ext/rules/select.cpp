// The select step: fields evaluated over the frame's page and stored as variables.
#include <algorithm>

#include "base/utf8.h"
#include "ext/rules/failed.h"
#include "ext/rules/run.h"
#include "model/error.h"

namespace wendloft::rules {

namespace {

// The attributes whose values are links, resolved against the page by default.
constexpr std::string_view kLinkAttrs[] = {"href", "src", "data-src", "data-href", "data-url", "data-original",
                                           "poster", "action"};

// Prefers the Detail of a coded error, since the caller puts the field's path in front:
// "handlers.h.steps[1].select.t: the page is JSON, ...". Other errors give their whole text.
std::string detailOf(const base::Error& err) {
  if (auto coded = model::ErrorOf(err)) {
    auto it = coded->Params.find("Detail");
    if (it != coded->Params.end()) return it->second.String();
  }
  return err.Text();
}

}  // namespace

// Reads the values by the field's kind, then checks the count, makes links absolute and applies
// the template, in that order, so a template sees the absolute link. No match gives empty values,
// not an error; selectStep decides what that means.
base::Result<found> run::evalField(const field& fd, const frame& f) {
  val scratch;
  field bound;
  auto fp = bindField(fd, lookup(f, nullptr, scratch), bound);
  if (!fp) return base::Fail(fp.error());
  const field& fl = **fp;
  // Asks for one more than allowed: with Items = 1000 a result of 1001 shows there were too many,
  // while a cut at 1000 would pass as complete.
  const size_t most = fl.all ? static_cast<size_t>(lim_.Items) + 1 : 1;
  const auto noPage = [&] {
    return failed("%s: there is no page to read: a fetch or render comes first", fl.path);
  };
  // A failure of a reader: coded ones as they are, the run's end, else the field's own.
  const auto readErr = [&](const base::Error& err) -> base::Error {
    if (model::ErrorOf(err)) return err;
    if (auto c = check()) return c;
    return failed("%s: %v", fl.path, err);
  };
  found out;
  if (fl.kind == kKindCSS || fl.kind == kKindXPath) {
    if (!f.doc) return base::Fail(noPage());
    auto root = f.doc->htmlRoot();
    if (!root) return base::Fail(failed("%s: %s", fl.path, detailOf(root.error())));
    auto got = htmlValues(ctx(), fl, **root, most, budget());
    if (!got) return base::Fail(readErr(got.error()));
    out.values = std::move(*got);
  } else if (fl.kind == kKindRegex) {
    // Owns the rendered text that the view below refers to, so it must outlive the match.
    std::string fromText;
    std::string_view text;
    if (fl.from) {
      auto t = render(*fl.from, fl.path + ".from", f);
      if (!t) return base::Fail(t.error());
      fromText = std::move(*t);
      text = fromText;
    } else {
      if (!f.doc) return base::Fail(noPage());
      text = f.doc->text();
    }
    regexFound r = regexValues(fl, text, most);
    // The other readers count against budget() as they go; regexValues is not given it, so its
    // values are counted here.
    for (const auto& v : r.values) {
      if (auto err = store(v.size())) return base::Fail(err);
    }
    out.values = std::move(r.values);
    out.groups = std::move(r.groups);
  } else {
    if (!f.doc) return base::Fail(noPage());
    auto data = f.doc->jsonData();
    if (!data) return base::Fail(failed("%s: %s", fl.path, detailOf(data.error())));
    auto got = jsonFieldValues(ctx(), fl, **data, most, budget());
    if (!got) return base::Fail(readErr(got.error()));
    out.values = std::move(*got);
  }
  if (out.values.size() > static_cast<size_t>(lim_.Items)) return base::Fail(limit("items"));
  const bool linkAttr = std::find(std::begin(kLinkAttrs), std::end(kLinkAttrs), fl.attr) != std::end(kLinkAttrs);
  // An explicit absolute decides for itself; unset, only css and xpath fields with a link
  // attribute resolve. Without a page there is no base.
  const bool resolve = f.doc && (fl.absolute == std::optional<bool>(true) ||
                                 (!fl.absolute && (fl.kind == kKindCSS || fl.kind == kKindXPath) && linkAttr));
  if (resolve) {
    for (auto& v : out.values) {
      // An empty reference would resolve to the page's own address.
      if (v.empty()) continue;
      if (auto u = f.doc->url().Parse(v)) v = u->String();
    }
  }
  if (fl.tmpl) {
    for (auto& v : out.values) {
      // Keeps an empty place empty: '<{{value}}>' would turn it into "<>".
      if (fl.all && fl.optional && v.empty()) continue;
      rowVars rows{{"value", scalar(v)}};
      if (!fl.all) {
        // The frame gets these groups only after this method returns, so the template receives
        // them as row variables.
        for (const auto& [g, text] : out.groups) rows.emplace(fl.name + "." + g, scalar(text));
      }
      auto t = render(*fl.tmpl, fl.path + ".template", f, &rows);
      if (!t) return base::Fail(t.error());
      v = std::move(*t);
    }
  }
  return out;
}

// Stores each field before the next is evaluated, so later fields can refer to earlier ones.
base::Error run::selectStep(const step& s, frame& f) {
  for (const field& fd : s.fields) {
    auto got = evalField(fd, f);
    if (!got) return got.error();
    // An empty list is a valid result here, and groups are not stored.
    if (fd.all) {
      f.set(fd.name, listOf(std::move(got->values)));
      continue;
    }
    if (got->values.empty()) {
      if (!fd.optional) return failed("%s: nothing on the page matches the %s %q", fd.path, fd.kind, fd.expr);
      f.set(fd.name, scalar(""));
      // Without a match the group names come from the field, so templates that use them find an
      // empty text.
      for (const auto& g : fd.groups) f.set(fd.name + "." + g, scalar(""));
      continue;
    }
    f.set(fd.name, scalar(std::move(got->values[0])));
    for (const auto& [g, text] : got->groups) f.set(fd.name + "." + g, scalar(text));
  }
  return {};
}

}  // namespace wendloft::rules
