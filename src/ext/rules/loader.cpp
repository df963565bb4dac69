/*
 * Turns the source of a plugin's rules into handlers and checks them against its manifest. Load
 * reads the file and picks the syntax, Parse makes a tree of nodes and runs a loader over it, and
 * Rules then answers lookups by id. The loader goes down from handlers to steps and their parts
 * and collects errors with their paths instead of stopping at the first, so Parse can fail with
 * the whole list. The scope grows as steps are read, so their order decides which names a template
 * may use.
 */
#include "ext/rules/loader.h"

#include <algorithm>
#include <cmath>

#include "base/ascii.h"
#include "base/file.h"
#include "base/format.h"
#include "ext/rules/json_doc.h"
#include "ext/rules/rules.h"

namespace wendloft::rules {

// The root has an empty path, so its keys stand alone without a dot in front; below it "handlers"
// and "h" give "handlers.h".
std::string joinPath(std::string_view parent, std::string_view key) {
  if (parent.empty()) return std::string(key);
  return std::string(parent) + "." + std::string(key);
}

std::string indexPath(std::string_view list, size_t i) { return base::Sprintf("%s[%d]", list, i); }

// Takes ASCII letters, digits and _, with no digit first, and refuses the reserved words. As a dot
// is not allowed, a variable cannot collide with dotted names such as option.x or the group
// m.year.
bool variableName(std::string_view s) {
  if (s.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(s[0])) return false;
  for (char c : s) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return std::find(std::begin(kReserved), std::end(kReserved), s) == std::end(kReserved);
}

// Accepts the characters HTTP allows in a token. A space, a colon or a line break makes the name
// invalid, and so does an empty string.
bool headerName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("!#$%&'*+.^_`|~-").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// The scope answers whether a name is known, while set keeps the names in the order they were
// first set, each once.
void addName(names& set, scope& sc, const std::string& name) {
  sc.insert(name);
  if (std::find(set.begin(), set.end(), name) == set.end()) set.push_back(name);
}

// Points into the node tree, so the result is valid only while the tree is; null means that the
// key is absent.
const node* obj::get(std::string_view key) const {
  auto it = m->find(std::string(key));
  return it == m->end() ? nullptr : &it->second;
}

// Gives nothing both for a missing key, silently, and for a value that is no text, with an error.
// Callers that require the key ask has first.
std::optional<std::string> obj::text(std::string_view key) const {
  const node* v = get(key);
  if (!v) return std::nullopt;
  return l->textOf(at(key), *v);
}

bool obj::boolean(std::string_view key) const {
  const node* v = get(key);
  if (!v) return false;
  if (v->k == node::kind::boolean) return v->b;
  l->add(at(key), base::Sprintf("should be true or false, got %s", kindWord(*v)));
  return false;
}

// Accepts whole numbers, and also floating-point ones without a fraction: 2.0 gives 2, and 2.5 is
// reported. A missing key gives nothing and no error.
std::optional<std::int64_t> obj::integer(std::string_view key) const {
  const node* v = get(key);
  if (!v) return std::nullopt;
  // Values must stay below 2 to the power of 31 in size, so callers can cast them to int. The size
  // is taken as a double, because the absolute value of the smallest 64-bit integer would
  // overflow.
  constexpr double kLimit = 2147483648.0;
  if (v->k == node::kind::whole && std::abs(static_cast<double>(v->i)) < kLimit) return v->i;
  if (v->k == node::kind::number && std::isfinite(v->d) && std::trunc(v->d) == v->d && std::abs(v->d) < kLimit) {
    return static_cast<std::int64_t>(v->d);
  }
  l->add(at(key), base::Sprintf("should be a whole number, got %s", kindWord(*v)));
  return std::nullopt;
}

std::optional<Template> obj::textTmpl(std::string_view key, const scope& sc, const names& extra) const {
  auto t = text(key);
  if (!t) return std::nullopt;
  return l->tmpl(at(key), *t, sc, extra);
}

// Gives one message for each mistake: a missing key is reported here, a value of the wrong type by
// textOf.
std::optional<Template> obj::requiredTmpl(std::string_view key, const scope& sc, const names& extra) const {
  if (!has(key)) {
    l->add(at(key), "required");
    return std::nullopt;
  }
  return textTmpl(key, sc, extra);
}

// Checks that v is an object with no keys but the listed ones, unless anyKeys is set. Unknown keys
// are reported and the object is still returned. The result points to this loader and to the
// members of v, so it must not outlive either.
std::optional<obj> loader::object(std::string_view path, const node* v, std::initializer_list<std::string_view> keys,
                                  bool anyKeys) {
  if (!v || v->k != node::kind::object) {
    add(std::string(path), base::Sprintf("should be an object, got %s", v ? kindWord(*v) : "nothing"));
    return std::nullopt;
  }
  if (!anyKeys) {
    std::string list;
    for (std::string_view k : keys) {
      if (!list.empty()) list += ", ";
      list += k;
    }
    for (const auto& [k, _] : v->members) {
      if (std::find(keys.begin(), keys.end(), k) == keys.end()) {
        add(joinPath(path, k), "unknown key; the keys here are " + list);
      }
    }
  }
  return obj{this, std::string(path), &v->members};
}

// Numbers and booleans count as text, so an unquoted 8 or true in the source can stand where a
// string is expected. Null, lists and objects are reported.
std::optional<std::string> loader::textOf(std::string_view path, const node& v) {
  switch (v.k) {
    case node::kind::text: return v.s;
    case node::kind::whole: return std::to_string(v.i);
    case node::kind::number: return plainNumber(v.d);
    case node::kind::boolean: return std::string(v.b ? "true" : "false");
    default: break;
  }
  add(std::string(path), base::Sprintf("should be a string, got %s", kindWord(v)));
  return std::nullopt;
}

// Looks in the scope and the extra names first, then among the names that need no step: the two
// URLs, the options of the current handler and the settings of the manifest. The numbers 7 and 8
// are the lengths of "option." and "setting.".
bool loader::known(std::string_view name, const scope& sc, const names& extra) const {
  if (sc.contains(name) || std::find(extra.begin(), extra.end(), name) != extra.end()) return true;
  if (name == "input.url" || name == "doc.url") return true;
  if (name.starts_with("option.")) {
    std::string_view key = name.substr(7);
    return std::find(optKeys_.begin(), optKeys_.end(), key) != optKeys_.end();
  }
  if (name.starts_with("setting.")) {
    std::string_view key = name.substr(8);
    for (const auto& s : m_.Settings) {
      if (s.Key == key) return true;
    }
  }
  return false;
}

// Gives nothing only when the text is too long or does not parse. Unknown names are reported one
// by one and the template is still returned, so the caller can go on and find more errors.
std::optional<Template> loader::tmpl(std::string_view path, std::string_view text, const scope& sc,
                                     const names& extra) {
  if (text.size() > kMaxTemplateSource) {
    add(std::string(path), "too long");
    return std::nullopt;
  }
  auto t = parseTemplate(text);
  if (!t) {
    add(std::string(path), t.error().Text());
    return std::nullopt;
  }
  for (const auto& name : t->names()) {
    if (!known(name, sc, extra)) {
      add(std::string(path),
          base::Sprintf("%s is not set by an earlier step, the input or the plugin's settings", name));
    }
  }
  return std::move(*t);
}

// Collects the keys as written, without checking them, because steps are read before options and
// may already refer to option.x. Entries without a text key are passed over; loader::options
// reports those.
std::vector<std::string> optionKeys(const node* options) {
  std::vector<std::string> out;
  if (!options || !options->isList()) return out;
  for (const auto& e : options->items) {
    if (!e.isObject()) continue;
    auto it = e.members.find("key");
    if (it != e.members.end() && it->second.isText()) out.push_back(it->second.s);
  }
  return out;
}

// Compares rules and manifest in both directions: a handler in the rules must be declared, and a
// declared one must have rules. An undeclared handler is still read, so that its own errors are
// found too.
std::map<std::string, handler> loader::rules(const node& root) {
  std::map<std::string, handler> out;
  auto top = object("", &root, {"handlers"});
  if (!top) return out;
  const node* hs = top->get("handlers");
  if (!hs) {
    add("handlers", "required: an object of handler ids and their rules");
    return out;
  }
  if (!hs->isObject() || hs->members.empty()) {
    add("handlers", "should be an object of handler ids and their rules");
    return out;
  }
  for (const auto& [id, v] : hs->members) {
    std::string path = joinPath("handlers", id);
    const manifest::Handler* mh = nullptr;
    for (const auto& h : m_.Handlers) {
      if (h.ID == id) mh = &h;
    }
    if (!mh) add(path, "the manifest has no handler of this id");
    auto h = readHandler(path, id, v);
    if (!h) continue;
    // mh is null for a handler the manifest lacks, so it is tested before Choose is read.
    if (!h->options.empty() && !(mh && mh->Choose)) {
      add(joinPath(path, "options"),
          base::Sprintf("the manifest's handler %q needs \"choose\": true, for the new download dialog to ask these", id));
    }
    out.emplace(id, std::move(*h));
  }
  for (const auto& h : m_.Handlers) {
    if (!hs->members.contains(h.ID)) {
      add(joinPath("handlers", h.ID), "the manifest declares this handler, and the rules have none for it");
    }
  }
  return out;
}

std::optional<handler> loader::readHandler(std::string_view path, std::string_view id, const node& v) {
  auto o = object(path, &v, {"steps", "options", "output"});
  if (!o) return std::nullopt;
  handler h;
  h.id = std::string(id);
  scope sc;
  // The step count and the option keys belong to one handler. Without this reset the limit would
  // run across handlers, and one could refer to the options of another.
  nsteps_ = 0;
  optKeys_ = optionKeys(o->get("options"));
  if (const node* s = o->get("steps")) {
    names set;
    // Steps come first because they fill sc, which the templates of options and output are then
    // checked against.
    h.steps = steps(o->at("steps"), *s, sc, 1, set);
  } else {
    add(o->at("steps"), "required");
  }
  if (const node* opts = o->get("options")) h.options = options(o->at("options"), *opts, sc);
  if (const node* out = o->get("output")) h.output = output(o->at("output"), *out, sc);
  else add(o->at("output"), "required");
  return h;
}

// Reads a list of steps in order, passing sc along so that each step sees the names set before it.
// For foreach and paginate it is called again through their readers with a higher level. Names
// also go to set, which a loop uses as its collection.
std::vector<step> loader::steps(std::string_view path, const node& v, scope& sc, int level, names& set) {
  std::vector<step> out;
  if (!v.isList() || v.items.empty()) {
    add(std::string(path), "should be a list of steps");
    return out;
  }
  for (size_t i = 0; i < v.items.size(); i++) {
    std::string at = indexPath(path, i);
    nsteps_++;
    // nsteps_ counts nested steps too. The test is for equality, so the error appears once, at the
    // first step over the limit, and not again for each one after it.
    if (nsteps_ == kMaxSteps + 1) add(at, base::Sprintf("too many steps (at most %d in a handler)", kMaxSteps));
    const node& e = v.items[i];
    if (!e.isObject() || e.members.size() != 1) {
      add(at, "a step is an object with one key: fetch, select, paginate, foreach or render");
      continue;
    }
    const auto& [kind, spec] = *e.members.begin();
    step s;
    s.kind = kind;
    s.path = joinPath(at, kind);
    if (kind == "fetch") {
      if (auto f = fetch(s.path, spec, sc, {})) s.fetch = std::move(*f);
    } else if (kind == "render") {
      if (auto r = renderURL(s.path, spec, sc)) s.render = std::move(*r);
    } else if (kind == "select") {
      s.fields = selectFields(s.path, spec, sc, set);
    } else if (kind == "foreach" || kind == "paginate") {
      // The outermost list is level 1, and a loop on the last level is skipped with an error,
      // which also bounds the recursion on deeply nested input.
      if (level >= kMaxLevels) {
        add(s.path, base::Sprintf("nested too deep (at most %d levels)", kMaxLevels));
        continue;
      }
      if (kind == "foreach") {
        if (auto f = foreach(s.path, spec, sc, level, set)) s.foreach = std::move(*f);
      } else if (auto p = paginate(s.path, spec, sc, level, set)) {
        s.paginate = std::move(*p);
      }
    } else {
      add(at, base::Sprintf("unknown step %q: fetch, select, paginate, foreach or render", kind));
      continue;
    }
    out.push_back(std::move(s));
  }
  return out;
}

namespace {

base::Error loadErrors(std::vector<manifest::FieldError> errs) { return manifest::NewErrors(std::move(errs)); }

base::Error one(std::string path, std::string msg) {
  std::vector<manifest::FieldError> errs;
  errs.emplace_back(std::move(path), std::move(msg));
  return loadErrors(std::move(errs));
}

}  // namespace

// Fails on text that is too large or does not parse, then on any error the loader collected; rules
// with an error are not returned in part. The loader works on the manifest through m, so m is
// moved only at the end.
base::Result<Rules> Parse(std::string_view data, bool isJSON, std::shared_ptr<const manifest::Manifest> m) {
  if (data.size() > kMaxRulesBytes) return base::Fail(one("", "the rules file is too large"));
  auto root = isJSON ? readJSONSource(data) : readYAMLSource(data);
  if (!root) return base::Fail(one("", (isJSON ? "not JSON: " : "not YAML: ") + root.error().Text()));
  loader l(*m);
  auto handlers = l.rules(*root);
  if (!l.errs().empty()) return base::Fail(loadErrors(std::move(l.errs())));
  return Rules(std::move(m), std::move(handlers));
}

base::Result<Rules> Load(const base::FileTree& tree, std::shared_ptr<const manifest::Manifest> m) {
  if (m->Kind != "rules") return base::Fail(one("kind", "not a rules plugin"));
  if (m->Rules.empty()) return base::Fail(one("rules", "required"));
  std::string name = m->Rules;
  auto data = tree.Read(name, kMaxRulesBytes + 1);
  if (!data) {
    // A file over the limit ends in the same message, whether the read stops it here or Parse
    // finds it too large.
    if (base::Is(data.error(), base::ErrTooLarge)) return base::Fail(one("", "the rules file is too large"));
    return base::Fail(data.error());
  }
  std::string ext;
  size_t dot = name.rfind('.');
  // Only a dot in the last part of the path starts an ending: "rules.d/main" has none. Whatever
  // does not end in .json, in any case, is read as YAML.
  if (dot != std::string::npos && name.find('/', dot) == std::string::npos) ext = base::ToLowerASCII(name.substr(dot));
  return Parse(*data, ext == ".json", std::move(m));
}

// The handlers are copied into a map with a transparent comparison, so Has and Find can look up a
// string_view without building a string.
Rules::Rules(std::shared_ptr<const manifest::Manifest> m, std::map<std::string, handler> handlers)
    : manifest_(std::move(m)),
      handlers_(std::make_unique<std::map<std::string, handler, std::less<>>>(handlers.begin(), handlers.end())) {}
Rules::~Rules() = default;
// A move hands over the pointer and leaves the map where it is, so results of Find stay valid with
// the new owner. The old object then has no map and may only be assigned to or destroyed.
Rules::Rules(Rules&&) noexcept = default;
Rules& Rules::operator=(Rules&&) noexcept = default;

// The ids come out sorted, since the map is ordered by key.
std::vector<std::string> Rules::Handlers() const {
  std::vector<std::string> out;
  for (const auto& [id, _] : *handlers_) out.push_back(id);
  return out;
}

bool Rules::Has(std::string_view id) const { return handlers_->find(id) != handlers_->end(); }

// Null for an unknown id. Otherwise the pointer refers into the map and lasts as long as the map
// does.
const handler* Rules::Find(std::string_view id) const {
  auto it = handlers_->find(id);
  return it == handlers_->end() ? nullptr : &it->second;
}

}  // namespace wendloft::rules
