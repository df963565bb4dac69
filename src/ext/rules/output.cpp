// The output: items made from the top frame's variables, lists read side by side.
#include <charconv>
#include <set>

#include "base/ascii.h"
#include "base/utf8.h"
#include "ext/rules/failed.h"
#include "ext/rules/run.h"

namespace wendloft::rules {

// Finds how many rows a group of templates spans. The first list found sets the count and later
// ones must equal it; null templates stand for absent fields and are skipped.
base::Result<rowSet> run::rows(std::string_view path, const std::vector<const Template*>& ts, const frame& f) const {
  rowSet out;
  std::string first;
  bool any = false;
  for (const Template* t : ts) {
    if (!t) continue;
    for (const auto& name : t->rowNames()) {
      const val* v = f.get(name);
      // Single texts and names without a value do not affect the count, and a list named by
      // several templates is taken once.
      if (!v || !v->isList || out.lists.contains(name)) continue;
      if (!any) {
        any = true;
        first = name;
        out.count = v->list.size();
      } else if (v->list.size() != out.count) {
        return base::Fail(failed("%s: %s has %d items, but %s has %d: lists read side by side must match", path, first,
                                 out.count, name, v->list.size()));
      }
      // Only a pointer to the frame's list is stored, so the frame must outlive the row set and
      // the variable must not be replaced while rows are being read.
      out.lists.emplace(name, &v->list);
    }
  }
  return out;
}

namespace {

// The explicit length 3 keeps the NUL in the search set; read as a C string, the literal would end
// after the newline.
bool breaksLine(std::string_view v) { return v.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// A decimal whole number with an optional sign, in the signed 64-bit range, not negative.
bool sizeOf(std::string_view s, std::int64_t& out) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  // One sign at most is removed before this test, so "+-5" fails on its second sign, and a lone
  // "+" fails as empty.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  // from_chars takes a minus but not a plus, hence the strip. Reading s[0] is fine because digits
  // is not empty here, so neither is s.
  std::string_view num = s[0] == '+' ? s.substr(1) : s;
  auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), out);
  // A number past the 64-bit range fails through ec. "-5" parses and is then refused by the last
  // test, while "-0" passes as 0.
  return ec == std::errc() && p == num.data() + num.size() && out >= 0;
}

}  // namespace

// Each output entry becomes one item per row of the lists its templates name: a url over three
// links with a plain filename gives three items with that same filename. The first error ends the
// whole output, and no partial list is returned.
base::Result<std::vector<resource::Item>> run::output(const frame& top) {
  std::vector<resource::Item> items;
  // Relative links resolve against the top frame's document, or else the run's last one; with
  // neither, baseURL is null.
  const document* baseDoc = top.doc ? top.doc.get() : lastDoc_.get();
  const base::URL* baseURL = baseDoc ? &baseDoc->url() : nullptr;
  for (const outputEntry& e : h_.output) {
    std::vector<const Template*> ts{&e.url, e.filename ? &*e.filename : nullptr, e.size ? &*e.size : nullptr,
                                    e.sum ? &*e.sum : nullptr};
    for (const auto& h : e.headers) ts.push_back(&h.val);
    for (const auto& m : e.meta) ts.push_back(&m.val);
    auto rs = rows(e.path, ts, top);
    if (!rs) return base::Fail(rs.error());
    for (size_t k = 0; k < rs->count; k++) {
      rowVars row = rs->row(k);
      // An absent template and one that renders blank both give "", so the code below treats them
      // alike.
      auto part = [&](const Template* t, std::string_view name) -> base::Result<std::string> {
        if (!t) return std::string();
        auto v = render(*t, e.path + "." + std::string(name), top, &row);
        if (!v) return base::Fail(v.error());
        return std::string(base::TrimSpace(*v));
      };
      resource::Item it;
      auto url = part(&e.url, "url");
      if (!url) return base::Fail(url.error());
      // A blank url is an error, unlike a blank option value, which options skips.
      if (url->empty()) return base::Fail(failed("%s.url: empty", e.path));
      auto link = resource::URL(baseURL, *url);
      if (!link) return base::Fail(failed("%s.url: %v", e.path, link.error()));
      it.Resource.URL = *link;
      auto parsed = base::ParseURL(*link);
      it.Resource.Protocol = parsed ? resource::ProtocolOf(*parsed, e.protocol) : e.protocol;
      auto name = part(e.filename ? &*e.filename : nullptr, "filename");
      if (!name) return base::Fail(name.error());
      it.Resource.Filename = resource::Filename(*name);
      auto size = part(e.size ? &*e.size : nullptr, "size");
      if (!size) return base::Fail(size.error());
      // A blank size leaves the field at its initial value; sizeOf runs only on text.
      if (!size->empty() && !sizeOf(*size, it.Resource.Size)) {
        return base::Fail(failed("%s.size: %q is not a size in bytes", e.path, resource::Excerpt(*size, kSizeExcerpt)));
      }
      for (const auto& h : e.headers) {
        auto v = part(&h.val, "headers." + h.name);
        if (!v) return base::Fail(v.error());
        if (v->empty()) continue;
        if (breaksLine(*v)) return base::Fail(failed("%s.headers.%s: a header value cannot hold a line break", e.path, h.name));
        it.Resource.Header[h.name] = std::move(*v);
      }
      if (!e.algo.empty() && e.sum) {
        auto v = part(&*e.sum, "checksum.value");
        if (!v) return base::Fail(v.error());
        if (!v->empty()) it.Resource.Checksum = model::Checksum{e.algo, base::ToLowerASCII(*v)};
      }
      for (const auto& m : e.meta) {
        auto v = part(&m.val, "meta." + m.name);
        if (!v) return base::Fail(v.error());
        if (!v->empty()) it.Meta[m.name] = std::move(*v);
      }
      items.push_back(std::move(it));
      // The count spans all entries, not each one, and is tested after the push: with a limit of
      // 1000, item 1001 fails.
      if (items.size() > static_cast<size_t>(lim_.Items)) return base::Fail(limit("items"));
    }
  }
  if (items.empty()) return base::Fail(failed("the rules found nothing to download"));
  return items;
}

}  // namespace wendloft::rules
