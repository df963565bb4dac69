/*
 * Compiles CSS, XPath, JSONPath and regex selectors and uses them to pull string values out of
 * HTML, JSON or plain text. For a templated expression, bindField first renders the text, with
 * inserted values quoted for the field's language, and compiles it into a copy the caller
 * supplies. The value functions use the compiled form without checking it, so compile must have
 * succeeded first.
 */
#include <re2/re2.h>

#include <algorithm>

#include "base/format.h"
#include "base/utf8.h"
#include "ext/rules/failed.h"
#include "ext/rules/field.h"

namespace wendloft::rules {

// A member is replaced only after its parser succeeds, so a failed call keeps the previous
// selector. A kind that matches no branch compiles nothing and still counts as success.
base::Error field::compile(std::string_view text) {
  if (kind == kKindCSS) {
    auto g = compileCSS(text);
    if (!g) return base::Errorf("not a CSS selector: %w", g.error());
    css = std::move(*g);
  } else if (kind == kKindXPath) {
    auto x = compileXPath(text);
    if (!x) return base::Errorf("not an XPath: %w", x.error());
    xp = std::move(*x);
  } else if (kind == kKindJSONPath) {
    auto p = compileJSONPath(text);
    if (!p) return base::Errorf("not a JSONPath: %w", p.error());
    jp = std::make_shared<const jsonpath>(std::move(*p));
  } else if (kind == kKindRegex) {
    RE2::Options opts;
    opts.set_log_errors(false);
    auto r = std::make_shared<const RE2>(re2::StringPiece(text.data(), text.size()), opts);
    if (!r->ok()) return base::Errorf("not a regular expression: %w", base::New(r->error()));
    re = std::move(r);
  }
  return {};
}

std::string cssString(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  while (!s.empty()) {
    auto [r, width] = base::DecodeRune(s);
    // The width tells a broken byte, one wide, from a genuine U+FFFD, which is three bytes wide
    // and copied as it stands.
    if (r == 0 || (r == base::kRuneError && width == 1)) {
      base::AppendRune(out, base::kRuneError);
    } else if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (r < 0x20 || r == 0x7F) {
      out.push_back('\\');
      if (r >= 0x10) out.push_back(kHex[r >> 4]);
      out.push_back(kHex[r & 0xF]);
      // The space ends the hex escape; without it a newline followed by "b" would read as the
      // single escape \ab.
      out.push_back(' ');
    } else {
      out.append(s.substr(0, width));
    }
    s.remove_prefix(width);
  }
  out.push_back('"');
  return out;
}

// XPath 1.0 literals have no escapes, so text with both quote marks is split at its single quotes:
// a'b"c becomes concat('a', "'", 'b"c').
std::string xpathString(std::string_view s) {
  if (s.find('\'') == std::string_view::npos) return "'" + std::string(s) + "'";
  if (s.find('"') == std::string_view::npos) return "\"" + std::string(s) + "\"";
  std::string out = "concat(";
  size_t start = 0;
  while (true) {
    size_t q = s.find('\'', start);
    out += "'";
    out += s.substr(start, q == std::string_view::npos ? std::string_view::npos : q - start);
    out += "'";
    if (q == std::string_view::npos) break;
    out += ", \"'\", ";
    start = q + 1;
  }
  out += ")";
  return out;
}

std::string quoteMeta(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("\\.+*?()|[]{}^$").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

Quoter quoterFor(std::string_view kind) {
  if (kind == kKindCSS) return cssString;
  if (kind == kKindXPath) return xpathString;
  if (kind == kKindJSONPath) return jsonpathString;
  return quoteMeta;
}

// Finds a reference that directly follows a quote mark in the template, where the quoter would add
// a second pair. Regex is exempt because quoteMeta adds none.
bool quotedRef(const Template& t, std::string_view kind) {
  if (kind == kKindRegex) return false;
  const auto& parts = t.parts();
  for (size_t i = 1; i < parts.size(); i++) {
    if (!parts[i].ref || parts[i - 1].ref) continue;
    char last = parts[i - 1].lit.back();
    if (last == '\'' || last == '"') return true;
  }
  return false;
}

// The result points at f or at scratch, so both must outlive its use, and the next bind into
// scratch overwrites it.
base::Result<const field*> bindField(const field& f, const Lookup& lookup, field& scratch) {
  if (!f.exprTmpl) return &f;
  auto text = f.exprTmpl->renderWith(lookup, quoterFor(f.kind));
  if (!text) return base::Fail(failed("%s.%s: %v", f.path, f.kind, text.error()));
  // An empty regex would compile and match everywhere, so blank text is refused before compile
  // sees it.
  if (base::TrimSpace(*text).empty()) {
    return base::Fail(failed("%s.%s: the selector made from the template is empty", f.path, f.kind));
  }
  scratch = f;
  if (auto err = scratch.compile(*text)) {
    return base::Fail(failed("%s.%s: the selector made from the template is invalid: %v", f.path, f.kind, err));
  }
  return &scratch;
}

base::Result<std::vector<std::string>> htmlValues(const base::Context& ctx, const field& f,
                                                  const htmlTree& tree, size_t most, std::int64_t* budget) {
  const bool keepEmpty = f.all && f.optional;
  if (f.kind == kKindXPath) {
    auto got = xpathValues(ctx, *f.xp, tree, f.attr, most, keepEmpty, kXPathOpLimit, budget);
    if (!got && !model::ErrorOf(got.error()) && !ctx.Err()) {
      return base::Fail(failed("%s: the XPath failed: %v", f.path, got.error()));
    }
    return got;
  }
  std::vector<std::string> out;
  // The callback compares the size after adding, so a limit of zero would otherwise return one
  // value.
  if (most == 0) return out;
  bool spent = false;
  auto err = cssSelect(ctx, *f.css, tree.root(), [&](const _xmlNode* n) {
    std::string v;
    if (nodeValue(n, f.attr, v)) out.push_back(std::move(v));
    else if (keepEmpty) out.emplace_back();
    else return true;
    spent = !takeBytes(budget, out.back().size());
    return !spent && out.size() < most;
  });
  if (err) return base::Fail(err);
  if (spent) return base::Fail(limit("size"));
  return out;
}

regexFound regexValues(const field& f, std::string_view text, size_t most) {
  regexFound found;
  const RE2& re = *f.re;
  const int groups = re.NumberOfCapturingGroups();
  // A name takes precedence over the index; an unknown name or an index out of range means group
  // 0, the whole match.
  int want = f.groupIdx;
  if (!f.group.empty()) {
    auto it = re.NamedCapturingGroups().find(f.group);
    want = it == re.NamedCapturingGroups().end() ? 0 : it->second;
  } else if (want < 0 || want > groups) {
    want = 0;
  }
  std::vector<re2::StringPiece> sub(static_cast<size_t>(groups) + 1);
  const re2::StringPiece all(text.data(), text.size());
  // As Go's FindAll: after a match, an empty match that touches it is skipped.
  size_t pos = 0;
  const char* prevEnd = nullptr;
  while (pos <= text.size() && found.values.size() < most) {
    // The whole text is passed with an offset, not a suffix, so ^ and \b still see what precedes
    // pos.
    if (!re.Match(all, pos, text.size(), RE2::UNANCHORED, sub.data(), groups + 1)) break;
    const char* start = sub[0].data();
    const char* end = start + sub[0].size();
    bool accept = true;
    // An empty match at pos must move pos by a whole character, or the loop would never end. At
    // the end of the text pos goes one past it, which stops the loop.
    if (end == text.data() + pos) {
      accept = start != prevEnd;
      size_t width = pos < text.size() ? base::DecodeRune(text.substr(pos)).second : 1;
      pos += width;
    } else {
      pos = static_cast<size_t>(end - text.data());
    }
    prevEnd = end;
    if (!accept) continue;
    const re2::StringPiece& v = sub[static_cast<size_t>(want)];
    found.values.emplace_back(base::TrimSpace(std::string_view(v.data() ? v.data() : "", v.size())));
    if (found.values.size() == 1) {
      // Groups come from the first kept match, untrimmed, and are sorted by index because RE2 keys
      // them by name.
      std::vector<std::pair<int, std::string>> named;
      for (const auto& [name, index] : re.NamedCapturingGroups()) named.emplace_back(index, name);
      std::sort(named.begin(), named.end());
      for (const auto& [index, name] : named) {
        const re2::StringPiece& g = sub[static_cast<size_t>(index)];
        found.groups.emplace_back(name, std::string(g.data() ? g.data() : "", g.size()));
      }
    }
  }
  return found;
}

base::Result<std::vector<std::string>> jsonFieldValues(const base::Context& ctx, const field& f,
                                                      const value& doc, size_t most, std::int64_t* budget) {
  return jsonpathTexts(ctx, *f.jp, doc, most, f.all && f.optional, budget);
}

}  // namespace wendloft::rules
