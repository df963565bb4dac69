// The readers of the step kinds and of output entries.
#include <re2/re2.h>

#include <algorithm>

#include "base/ascii.h"
#include "base/format.h"
#include "ext/rules/loader.h"

namespace wendloft::rules {

namespace {

// Request headers the runtime sets, in lower case.
constexpr std::string_view kRuntimeHeaders[] = {"host",       "content-length",      "cookie",
                                               "connection", "transfer-encoding",   "upgrade",
                                               "proxy-authorization", "te", "trailer"};

// The match is exact, so a word in capitals does not pass for one listed in lower case.
bool oneOf(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), s) != words.end();
}

std::string reservedList() {
  std::string out;
  for (std::string_view w : kReserved) {
    if (!out.empty()) out += ", ";
    out += w;
  }
  return out;
}

}  // namespace

// A plain text is short for an object with just a url. Nothing comes back only when the text is no
// usable template or the value is no object; other errors are reported and the reading goes on.
// The names in extra count for the url and the body without being in the scope, as paginate does
// with page.
std::optional<fetchSpec> loader::fetch(std::string_view path, const node& v, const scope& sc, const names& extra) {
  fetchSpec f;
  if (v.isText()) {
    auto t = tmpl(path, v.s, sc, extra);
    if (!t) return std::nullopt;
    f.url = std::move(*t);
    return f;
  }
  auto o = object(path, &v, {"url", "method", "headers", "body", "as"});
  if (!o) return std::nullopt;
  if (auto t = o->requiredTmpl("url", sc, extra)) f.url = std::move(*t);
  if (auto m = o->text("method")) {
    // Put in capitals first, so "post" is accepted. This has to come before the body is read,
    // because that check looks at f.method.
    f.method = base::ToUpperASCII(*m);
    if (f.method != "GET" && f.method != "POST") add(o->at("method"), "should be GET or POST");
  }
  // Headers do not get extra: a name such as page can be used there only if the scope itself holds
  // it.
  f.headers = headers(*o, "headers", sc);
  if (o->has("body")) {
    if (f.method != "POST") add(o->at("body"), "only a POST has a body");
    f.body = o->textTmpl("body", sc, extra);
  }
  if (auto as = o->text("as")) {
    f.as = *as;
    if (!oneOf(*as, {"auto", "html", "json", "text"})) add(o->at("as"), "should be auto, html, json or text");
  }
  return f;
}

// Reads the member called key as an object of header names and templates. A name that is malformed
// or set by the runtime is reported and left out, and the rest are kept in the spelling of the
// source.
std::vector<header> loader::headers(const obj& o, std::string_view key, const scope& sc) {
  std::vector<header> out;
  const node* v = o.get(key);
  if (!v) return out;
  auto h = object(o.at(key), v, {}, true);
  if (!h) return out;
  for (const auto& [name, val] : v->members) {
    std::string at = h->at(name);
    if (!headerName(name)) {
      add(at, "not a header name");
      continue;
    }
    // Header names do not depend on case and the table is in lower case, so "Cookie" has to become
    // "cookie" to be found. The lowered copy is used for this search alone.
    std::string lower = base::ToLowerASCII(name);
    if (std::find(std::begin(kRuntimeHeaders), std::end(kRuntimeHeaders), lower) != std::end(kRuntimeHeaders)) {
      add(at, "the runtime sets this header; a plugin may not");
      continue;
    }
    if (auto t = h->textTmpl(name, sc)) out.push_back(header{name, std::move(*t)});
  }
  return out;
}

std::optional<Template> loader::renderURL(std::string_view path, const node& v, const scope& sc) {
  // A missing permission is reported without returning, so errors in the URL show up in the same
  // run.
  if (!m_.Permissions.Browser) add(std::string(path), "render needs permissions.browser in the manifest");
  if (v.isText()) return tmpl(path, v.s, sc, {});
  auto o = object(path, &v, {"url"});
  if (!o) return std::nullopt;
  return o->requiredTmpl("url", sc);
}

// Reads the variables of one select step. Names go into sc for the templates that follow and into
// set for the loop around the step, which collects them.
std::vector<field> loader::selectFields(std::string_view path, const node& v, scope& sc, names& set) {
  std::vector<field> out;
  if (!v.isObject() || v.members.empty()) {
    add(std::string(path), "should be an object of variable names and what takes them from the page");
    return out;
  }
  // The fields of a step are checked against the scope as it was before the step. A field b that
  // uses {{a}} is refused when a is set by the same select, whatever the order of the two.
  const scope before = sc;
  for (const auto& [name, spec] : v.members) {
    std::string at = joinPath(path, name);
    if (!variableName(name)) {
      add(at, "not a name for a variable: letters, digits and _, not starting with a digit, and none of " +
                  reservedList());
      continue;
    }
    auto f = fieldSpec(at, name, spec, before);
    // The name counts as set even when its field is wrong; otherwise each later use of it would
    // add a misleading error.
    addName(set, sc, name);
    if (!f) continue;
    if (!f->all) {
      // A field m with a group called year also gives m.year. With all there are many matches, and
      // the groups get no names of their own.
      for (const auto& g : f->groups) addName(set, sc, name + "." + g);
    }
    out.push_back(std::move(*f));
  }
  return out;
}

// Reads one field and compiles its expression to check it. Without exactly one kind and a usable
// expression there is nothing to return; later errors are reported and the field still comes back.
std::optional<field> loader::fieldSpec(std::string_view path, std::string_view name, const node& v, const scope& sc) {
  auto o = object(path, &v,
                  {"css", "xpath", "jsonpath", "regex", "attr", "group", "from", "template", "all", "optional", "absolute"});
  if (!o) return std::nullopt;
  field f;
  f.name = std::string(name);
  f.path = std::string(path);
  int kinds = 0;
  for (std::string_view k : {kKindCSS, kKindXPath, kKindJSONPath, kKindRegex}) {
    if (o->has(k)) {
      kinds++;
      f.kind = std::string(k);
    }
  }
  // With two kinds f.kind holds the later one of the loop, which means nothing, so it must not be
  // used before this test.
  if (kinds != 1) {
    add(f.path, "needs exactly one of css, xpath, jsonpath and regex");
    return std::nullopt;
  }
  const std::string exprPath = o->at(f.kind);
  auto expr = o->text(f.kind);
  if (!expr) return std::nullopt;
  if (expr->empty()) {
    add(exprPath, "empty");
    return std::nullopt;
  }
  f.expr = *expr;
  std::string compiled = f.expr;
  // An expression with references cannot be compiled as written. It is filled with quoted sample
  // text instead, and the result is compiled to check the syntax: "$.users[{{ name }}]" becomes
  // "$.users['x']".
  if (f.expr.find("{{") != std::string::npos) {
    auto t = tmpl(exprPath, f.expr, sc, {});
    if (!t) return std::nullopt;
    // The quoter adds quote marks itself, so marks around the reference in the source would double
    // them.
    if (quotedRef(*t, f.kind)) {
      add(exprPath, "a reference in a selector comes quoted for its language: write it without quote marks of your own");
      return std::nullopt;
    }
    auto probe = t->probe(quoterFor(f.kind));
    if (!probe) {
      add(exprPath, probe.error().Text());
      return std::nullopt;
    }
    f.exprTmpl = std::move(*t);
    compiled = std::move(*probe);
  }
  base::Error compileErr = f.compile(compiled);
  if (compileErr) add(exprPath, compileErr.Text());
  // A failed compile does not end the reading, but regexGroup asks f.re for its groups and may run
  // only after a good one.
  const bool ok = !compileErr;
  const bool markup = f.kind == kKindCSS || f.kind == kKindXPath;
  if (o->has("attr") && !markup) add(o->at("attr"), "attr is for css and xpath");
  if (f.kind != kKindRegex) {
    for (std::string_view k : {"group", "from"}) {
      if (o->has(k)) add(o->at(k), base::Sprintf("%s is for regex", k));
    }
  }
  if (auto attr = o->text("attr")) {
    if (attr->empty()) add(o->at("attr"), "empty");
    f.attr = base::ToLowerASCII(*attr);
  }
  f.all = o->boolean("all");
  f.optional = o->boolean("optional");
  // Unlike all and optional, this keeps the initial value of the field when the key is absent.
  if (o->has("absolute")) f.absolute = o->boolean("absolute");
  if (f.kind == kKindRegex && ok) {
    regexGroup(*o, f);
    if (o->has("from")) f.from = o->textTmpl("from", sc);
  }
  if (o->has("template")) {
    // The template of a field may use value and, without all, the field's own groups. It has to be
    // read after regexGroup, which fills f.groups.
    names extra{"value"};
    if (!f.all) {
      for (const auto& g : f.groups) extra.push_back(f.name + "." + g);
    }
    f.tmpl = o->textTmpl("template", sc, extra);
  }
  return f;
}

// Lists the named groups and picks the one to take. In order of preference that is the group asked
// for, a group named "value", the first group, and the whole match, which is group 0.
void loader::regexGroup(const obj& o, field& f) {
  std::vector<std::pair<int, std::string>> named;
  // RE2 gives a map sorted by name. Turning the pairs round and sorting by index restores the
  // order of the expression: year as group 1 and id as group 2 come out as year, id, though the
  // map has id first.
  for (const auto& [name, index] : f.re->NamedCapturingGroups()) named.emplace_back(index, name);
  std::sort(named.begin(), named.end());
  for (auto& [_, name] : named) f.groups.push_back(name);
  const int count = f.re->NumberOfCapturingGroups();
  const node* g = o.get("group");
  if (g && g->isText()) {
    if (g->s.empty() || std::find(f.groups.begin(), f.groups.end(), g->s) == f.groups.end()) {
      add(o.at("group"), base::Sprintf("the expression has no group named %q", g->s));
    }
    f.group = g->s;
    // -1 says that the group goes by its name in f.group and not by a number.
    f.groupIdx = -1;
  } else if (g) {
    auto n = o.integer("group");
    // The cast loses nothing, since integer only gives values that fit an int.
    f.groupIdx = n ? static_cast<int>(*n) : 0;
    if (n && (*n < 0 || *n > count)) add(o.at("group"), base::Sprintf("the expression has %d group(s)", count));
  } else if (std::find(f.groups.begin(), f.groups.end(), "value") != f.groups.end()) {
    f.group = "value";
    f.groupIdx = -1;
  } else {
    f.groupIdx = count > 0 ? 1 : 0;
  }
}

std::optional<paginateSpec> loader::paginate(std::string_view path, const node& v, scope& sc, int level, names& set) {
  auto o = object(path, &v, {"next", "fetch", "from", "max", "until_empty", "steps"});
  if (!o) return std::nullopt;
  paginateSpec p;
  // Equal answers mean that both keys are there or neither is, and both cases are wrong.
  if (o->has("next") == o->has("fetch")) {
    add(std::string(path),
        "needs exactly one of next (follow the link to the next page) and fetch (fetch page after page by its "
        "number, as {{page}})");
  }
  if (const node* next = o->get("next")) {
    // Checked with the outer scope, so the link to the next page cannot use page, while the fetch
    // below gets it as an extra name.
    p.next = fieldSpec(o->at("next"), "next", *next, sc);
    if (p.next && p.next->all) add(o->at("next"), "all is not for next: it is one link");
    if (o->has("from")) add(o->at("from"), "from is for fetch");
  } else if (const node* f = o->get("fetch")) {
    p.fetch = fetch(o->at("fetch"), *f, sc, {"page"});
  }
  if (auto from = o->integer("from")) {
    if (*from < 0) add(o->at("from"), "should not be negative");
    p.from = static_cast<int>(*from);
  }
  if (!o->has("max")) {
    add(o->at("max"), "required: the most pages to read");
  } else if (auto max = o->integer("max")) {
    if (*max < 1 || *max > kMaxPages) add(o->at("max"), base::Sprintf("should be from 1 to %d", kMaxPages));
    p.max = static_cast<int>(*max);
  }
  // A copy, so that page is known to the steps of the loop and is gone after it.
  scope inner = sc;
  inner.insert("page");
  if (const node* s = o->get("steps")) {
    p.steps = steps(o->at("steps"), *s, inner, level + 1, p.collect);
    // Read after the steps, because it must name one of the variables they have just put into
    // p.collect.
    if (auto until = o->text("until_empty")) {
      if (std::find(p.collect.begin(), p.collect.end(), *until) == p.collect.end()) {
        add(o->at("until_empty"), base::Sprintf("%q is not set by the steps", *until));
      }
      p.untilEmpty = *until;
    }
  } else {
    add(o->at("steps"), "required");
  }
  // What the loop collects is passed on to the steps after it and to the set of an enclosing loop,
  // so names travel outwards through each level.
  for (const auto& n : p.collect) addName(set, sc, n);
  return p;
}

// Reads a loop over a variable. The steps work on a copy of the scope that also has the item's
// name and index; both end with the loop, and only the collected names go back to sc and set.
std::optional<foreachSpec> loader::foreach(std::string_view path, const node& v, scope& sc, int level, names& set) {
  auto o = object(path, &v, {"in", "as", "steps"});
  if (!o) return std::nullopt;
  foreachSpec f;
  if (!o->has("in")) {
    add(o->at("in"), "required: the name of the variable to go through");
  } else if (auto in = o->text("in")) {
    // Any known name will do, also one from the options or settings; whether it holds a list is
    // not checked here.
    if (!known(*in, sc, {})) add(o->at("in"), base::Sprintf("%s is not set by an earlier step", *in));
    f.in = *in;
  }
  if (auto as = o->text("as")) {
    if (!variableName(*as)) add(o->at("as"), "not a name for a variable");
    f.as = *as;
  }
  scope inner = sc;
  inner.insert(f.as);
  inner.insert("index");
  if (const node* s = o->get("steps")) {
    f.steps = steps(o->at("steps"), *s, inner, level + 1, f.collect);
  } else {
    add(o->at("steps"), "required");
  }
  for (const auto& n : f.collect) addName(set, sc, n);
  return f;
}

// Reads one entry or a list of them. A single object keeps the path of output itself, and a list
// adds [0], [1] and so on. Entries with errors stay in the result, as Parse fails in that case.
std::vector<outputEntry> loader::output(std::string_view path, const node& v, const scope& sc) {
  std::vector<outputEntry> out;
  std::vector<std::pair<std::string, const node*>> entries;
  if (v.isList()) {
    if (v.items.empty()) add(std::string(path), "needs at least one entry");
    for (size_t i = 0; i < v.items.size(); i++) entries.emplace_back(indexPath(path, i), &v.items[i]);
  } else {
    entries.emplace_back(std::string(path), &v);
  }
  for (const auto& [at, e] : entries) {
    auto o = object(at, e, {"url", "filename", "size", "protocol", "headers", "checksum", "meta"});
    if (!o) continue;
    outputEntry oe;
    oe.path = at;
    if (auto t = o->requiredTmpl("url", sc)) oe.url = std::move(*t);
    oe.filename = o->textTmpl("filename", sc);
    oe.size = o->textTmpl("size", sc);
    if (auto p = o->text("protocol")) {
      if (!oneOf(*p, {"http", "bt", "magnet", "hls", "dash", "ftp"})) {
        add(o->at("protocol"), "should be http, bt, magnet, hls, dash or ftp");
      }
      oe.protocol = *p;
    }
    oe.headers = headers(*o, "headers", sc);
    if (const node* c = o->get("checksum")) {
      if (auto co = object(o->at("checksum"), c, {"algo", "value"})) {
        auto algo = co->has("algo") ? co->text("algo") : std::nullopt;
        if (!algo || !oneOf(*algo, {"md5", "sha1", "sha256"})) {
          // Reports a missing algo and an unknown one. If algo is there but gave no text, textOf
          // has already reported its type, and a second message would only repeat that.
          if (!co->has("algo") || algo) add(co->at("algo"), "should be md5, sha1 or sha256");
        } else {
          oe.algo = *algo;
        }
        oe.sum = co->requiredTmpl("value", sc);
      }
    }
    if (const node* m = o->get("meta")) {
      // The names in meta are free, so any key is accepted and each value is read as a template.
      if (auto mo = object(o->at("meta"), m, {}, true)) {
        for (const auto& [name, _] : m->members) {
          if (auto t = mo->textTmpl(name, sc)) oe.meta.push_back(header{name, std::move(*t)});
        }
      }
    }
    out.push_back(std::move(oe));
  }
  return out;
}

}  // namespace wendloft::rules
