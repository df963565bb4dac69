/*
 * Runs one handler on one link. ResolveResult checks the input, sets the deadline and builds a
 * run, whose resolve fills a top frame with variables, executes the steps, makes the options and
 * then the items. Steps pass data on through the frame's variables and current document; loops
 * work in child frames and hand back just the names they collect. Requests, rounds, stored bytes
 * and time are budgets of the whole run, so nested loops draw on the same counters. Errors travel
 * back as values, and ResolveResult decides at the end which one the caller sees.
 */
#include "ext/rules/run.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <set>

#include "base/format.h"
#include "base/utf8.h"
#include "ext/rules/failed.h"
#include "ext/rules/json_doc.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::rules {

namespace {

inline const base::ContextKey<HostTest> kHostTestKey;

// A setting's default as text: a text unchanged, a boolean as true or false, a number in
// plain decimal.
std::string settingText(const manifest::Setting& s) {
  if (!s.Default) return "";
  const base::Json& j = *s.Default;
  if (j.is_string()) return j.get<std::string>();
  if (j.is_boolean()) return j.get<bool>() ? "true" : "false";
  // Integers are printed directly, since passing through a double would lose digits above 2^53.
  if (j.is_number_integer()) return j.dump();
  if (j.is_number()) return plainNumber(j.get<double>());
  return j.dump();
}

// The values a variable adds to a gathered list.
void gather(const val* v, std::vector<std::string>& into) {
  // A missing variable adds nothing, but a single text adds one element even when it is empty.
  if (!v) return;
  if (v->isList) into.insert(into.end(), v->list.begin(), v->list.end());
  else into.push_back(v->s);
}

// A list holding one empty text counts as not empty; only a list without elements does.
bool emptyVal(const val* v) { return !v || (v->isList ? v->list.empty() : v->s.empty()); }

}  // namespace

const HostTest* RenderHostTest(const base::Context& ctx) { return ctx.Value(kHostTestKey); }

base::Context WithRenderHostTest(const base::Context& ctx, HostTest test) {
  return base::WithValue(ctx, kHostTestKey, std::move(test));
}

Limits Effective(Limits l) {
  if (l.Requests <= 0) l.Requests = kDefaultRequests;
  if (l.Timeout <= std::chrono::nanoseconds::zero()) l.Timeout = kDefaultTimeout;
  if (l.MaxBytes <= 0) l.MaxBytes = kDefaultMaxBytes;
  if (l.Pages <= 0) l.Pages = kDefaultPages;
  if (l.Items <= 0) l.Items = kDefaultItems;
  return l;
}

// k must be below the size of each list, which holds for k under the count because rows refuses
// lists of unequal length.
rowVars rowSet::row(size_t k) const {
  rowVars out;
  for (const auto& [name, list] : lists) out.emplace(name, scalar((*list)[k]));
  return out;
}

run::run(const Rules& r, const handler& h, std::shared_ptr<Client> client, const Env& env, Limits lim,
         base::Context ctx, base::Context parent)
    : rules_(r), h_(h), env_(env), lim_(lim), ctx_(std::move(ctx)), parent_(std::move(parent)), client_(std::move(client)) {
  if (env.Allow) {
    allow_ = env.Allow;
  } else {
    // The permissions are copied into shared ownership, so copies of the test share one object and
    // do not depend on the manifest's lifetime.
    auto perms = std::make_shared<const manifest::Permissions>(r.Manifest().Permissions);
    allow_ = [perms](std::string_view host) { return perms->AllowsHost(host); };
  }
  // This must follow the choice of allow_, because the context is given the test as it stands now.
  renderCtx_ = base::WithValue(ctx_, kHostTestKey, allow_);
  storeLeft_ = kStoredPerMaxBytes * lim_.MaxBytes;
}

// The parent is asked first: when the caller has cancelled, its own cause is returned, and only
// the run's own deadline reads as the time limit.
base::Error run::check() const {
  if (!ctx_.Done().IsSet()) return {};
  if (parent_.Done().IsSet()) return parent_.Cause();
  return limit("time");
}

// The count rises before the test, so with a limit of 50 the fiftieth request passes and the next
// one fails.
base::Error run::spend() {
  if (++requests_ > lim_.Requests) return limit("requests");
  return {};
}

// foreach and paginate share this counter. Ten outer elements with twenty inner ones each cost 10
// + 200 = 210 rounds.
base::Error run::round() {
  if (++rounds_ > lim_.Items) return limit("items");
  return {};
}

base::Error run::store(size_t bytes) {
  if (!takeBytes(&storeLeft_, bytes)) return limit("size");
  return {};
}

// A row's value hides a frame variable of the same name, and a variable named doc.url hides the
// document's address. The returned function keeps references to the frame, the rows and scratch,
// so all three must outlive it. A pointer to scratch is good only until the next doc.url lookup
// overwrites it.
Lookup run::lookup(const frame& f, const rowVars* rows, val& scratch) const {
  return [&f, rows, &scratch](std::string_view name) -> const val* {
    if (rows) {
      auto it = rows->find(name);
      if (it != rows->end()) return &it->second;
    }
    if (const val* v = f.get(name)) return v;
    if (name == "doc.url" && f.doc) {
      scratch = scalar(f.doc->url().String());
      return &scratch;
    }
    return nullptr;
  };
}

base::Result<std::string> run::render(const Template& t, std::string_view name, const frame& f,
                                      const rowVars* rows) const {
  val scratch;
  auto out = t.renderWith(lookup(f, rows, scratch));
  if (!out) return base::Fail(failed("%s: %v", name, out.error()));
  return out;
}

// Runs the steps in order on one frame and stops at the first error. A fetch or render replaces
// the frame's document only on success, and the steps after it read the new one.
base::Error run::steps(const std::vector<step>& list, frame& f) {
  for (const step& s : list) {
    if (auto err = check()) return err;
    if (s.kind == "fetch") {
      auto doc = fetch(s.fetch, f, s.path, nullptr);
      if (!doc) return doc.error();
      f.doc = std::move(*doc);
    } else if (s.kind == "render") {
      auto doc = renderStep(s, f);
      if (!doc) return doc.error();
      f.doc = std::move(*doc);
    } else if (s.kind == "select") {
      if (auto err = selectStep(s, f)) return err;
    } else if (s.kind == "foreach") {
      if (auto err = foreachStep(s, f)) return err;
    } else if (s.kind == "paginate") {
      if (auto err = paginateStep(s, f)) return err;
    }
  }
  return {};
}

base::Error run::foreachStep(const step& s, frame& f) {
  const foreachSpec& fe = s.foreach;
  val scratch;
  const val* in = lookup(f, nullptr, scratch)(fe.in);
  if (!in) return failed("%s: %s has no value", s.path, fe.in);
  // A single text is looped over as a list of one. elems may refer straight into f's variable, so
  // f must not be changed until the loop is done; this is why the results are set after it.
  const std::vector<std::string> one{in->s};
  const std::vector<std::string>& elems = in->isList ? in->list : one;
  if (elems.size() > static_cast<size_t>(lim_.Items)) return limit("items");
  std::vector<std::vector<std::string>> gathered(fe.collect.size());
  for (size_t i = 0; i < elems.size(); i++) {
    if (auto err = round()) return err;
    if (auto err = check()) return err;
    // Each element starts again from the outer variables and document. A collected name that the
    // steps leave unset therefore yields its outer value, if it has one.
    frame child{f.vars, f.doc};
    child.set(fe.as, scalar(elems[i]));
    child.set("index", scalar(std::to_string(i)));
    if (auto err = steps(fe.steps, child)) return err;
    for (size_t k = 0; k < fe.collect.size(); k++) {
      size_t before = gathered[k].size();
      gather(child.get(fe.collect[k]), gathered[k]);
      // Only what this round added is charged: if the list grew from 4 to 6, elements 4 and 5 are
      // counted.
      for (size_t j = before; j < gathered[k].size(); j++) {
        if (auto err = store(gathered[k][j].size())) return err;
      }
    }
  }
  // With no elements to loop over, the collected names still become empty lists.
  for (size_t k = 0; k < fe.collect.size(); k++) f.set(fe.collect[k], listOf(std::move(gathered[k])));
  return {};
}

// Walks pages either by number, fetching with the page variable, or by following next links from
// the current document. It ends quietly at max, on a later page that is not found, on a missing or
// repeated link, or when the untilEmpty variable is empty.
base::Error run::paginateStep(const step& s, frame& f) {
  const paginateSpec& p = s.paginate;
  std::vector<std::vector<std::string>> gathered(p.collect.size());
  // The loop sits in a lambda so that each early return still reaches the code below that stores
  // the gathered lists.
  auto err = [&]() -> base::Error {
    std::set<std::string> seen;
    if (p.next && !f.doc) return failed("%s: next needs a page: fetch one first", s.path);
    std::shared_ptr<const document> prev;
    for (int i = 0; i < p.max; i++) {
      if (auto err = check()) return err;
      // The page budget comes before the page: a stop test on it is not reached.
      if (i >= lim_.Pages) return limit("pages");
      // Widening before the addition keeps a large starting number from overflowing int.
      const std::string number = std::to_string(static_cast<std::int64_t>(i) + p.from);
      std::shared_ptr<const document> page;
      if (p.fetch) {
        rowVars rows{{"page", scalar(number)}};
        auto doc = fetch(*p.fetch, f, s.path + ".fetch", &rows);
        if (!doc) {
          // Not found after the first page means the numbering has run out, so what was gathered
          // stands. On the first page it is a real failure.
          if (i > 0 && model::HasCode(doc.error(), model::code::kHTTPNotFound)) return {};
          return doc.error();
        }
        page = std::move(*doc);
      } else if (i == 0) {
        page = f.doc;
      } else {
        // prev is set by now, since i is above 0 and each completed round stores its page. The
        // link is evaluated with the outer variables, not those the page's steps set.
        auto link = nextLink(*p.next, f, *prev);
        if (!link) return link.error();
        // Stops cycles: if page 2 links back to page 1, the walk ends after two pages without
        // another request.
        if (link->empty() || seen.contains(*link)) return {};
        auto u = base::ParseURL(*link);
        if (!u) return failed("%s: %q is not a link", p.next->path, *link);
        auto doc = get(*u, "GET", {}, {}, "auto", s.path + ".next");
        if (!doc) return doc.error();
        page = std::move(*doc);
      }
      seen.insert(page->url().String());
      if (auto err = round()) return err;
      frame child{f.vars, page};
      child.set("page", scalar(number));
      if (auto err = steps(p.steps, child)) return err;
      for (size_t k = 0; k < p.collect.size(); k++) {
        size_t before = gathered[k].size();
        gather(child.get(p.collect[k]), gathered[k]);
        for (size_t j = before; j < gathered[k].size(); j++) {
          if (auto err = store(gathered[k][j].size())) return err;
        }
      }
      // Tested after gathering, so whatever the last page did give is kept.
      if (!p.untilEmpty.empty() && emptyVal(child.get(p.untilEmpty))) return {};
      prev = std::move(page);
    }
    return {};
  }();
  for (size_t k = 0; k < p.collect.size(); k++) f.set(p.collect[k], listOf(std::move(gathered[k])));
  return err;
}

base::Result<std::string> run::nextLink(const field& next, const frame& f, const document& page) {
  // The shared pointer has an empty owner and merely points at page, so it frees nothing and is
  // valid only while the caller keeps the page alive, as prev does during this call.
  frame at{f.vars, std::shared_ptr<const document>(std::shared_ptr<const document>{}, &page)};
  auto got = evalField(next, at);
  if (!got) return base::Fail(got.error());
  // No match gives an empty link, which paginateStep takes as the last page. Of several matches
  // the first is used.
  if (got->values.empty()) return std::string();
  const std::string& v = got->values[0];
  auto u = page.url().Parse(v);
  if (!u) return base::Fail(failed("%s: %q is not a link", next.path, v));
  return u->String();
}

// Gives every option with a key a variable before the steps run, so they can refer to it even when
// nothing was picked: an empty list for multi, "false" for a toggle, "" for the rest. A toggle is
// on only for the exact text "true".
void run::seedOptions(const Input& in, frame& f) const {
  for (const optionSpec& o : h_.options) {
    if (o.key.empty()) continue;
    auto it = in.Options.find(o.key);
    const std::vector<std::string> none;
    const std::vector<std::string>& picks = it == in.Options.end() ? none : it->second;
    const std::string name = "option." + o.key;
    if (o.kind == model::kOptionMulti) f.set(name, listOf(picks));
    else if (o.kind == model::kOptionToggle) f.set(name, scalar(!picks.empty() && picks[0] == "true" ? "true" : "false"));
    else f.set(name, scalar(picks.empty() ? "" : picks[0]));
  }
}

// The order matters: the steps need the settings and picks, the options need what the steps set,
// and the output needs the options' defaults.
base::Result<resource::Result> run::resolve(const Input& in) {
  frame top;
  top.set("input.url", scalar(std::string(base::TrimSpace(in.URL))));
  for (const auto& s : rules_.Manifest().Settings) {
    // A setting the caller gives wins even when its text is empty; the manifest's default applies
    // only when the key is absent.
    auto it = in.Settings.find(s.Key);
    top.set("setting." + s.Key, scalar(it != in.Settings.end() ? it->second : settingText(s)));
  }
  seedOptions(in, top);
  if (auto err = steps(h_.steps, top)) return base::Fail(err);
  auto opts = options(top);
  if (!opts) return base::Fail(opts.error());
  for (const model::Option& o : *opts) {
    // Defaults reach the output but not the steps, which have already run with the seeded values.
    // An option present in the input, even with no picks, keeps what the caller sent.
    if (in.Options.contains(o.Key) || o.Default.empty()) continue;
    if (o.Kind == model::kOptionMulti) top.set("option." + o.Key, listOf(o.Default));
    else top.set("option." + o.Key, scalar(o.Default[0]));
  }
  auto items = output(top);
  if (!items) return base::Fail(items.error());
  return resource::Result{std::move(*items), std::move(*opts)};
}

base::Result<resource::Result> Rules::ResolveResult(const base::Context& ctx, std::string_view id, const Input& in,
                                                    std::shared_ptr<Client> client, const Env& env) const {
  const handler* h = Find(id);
  if (!h) return base::Fail(model::Errorf(model::code::kHandlerNone, {{"ID", std::string(id)}}));
  if (base::TrimSpace(in.URL).empty()) return base::Fail(model::Errorf(model::code::kInputEmpty));
  if (!client) return base::Fail(model::Errorf(model::code::kInternal, {}, base::New("rules: no HTTP client given")));
  const Limits lim = Effective(env.Limits);
  base::Clock& clock = env.Clock ? *env.Clock : base::RealClock();
  auto [runCtx, cancel] = base::WithTimeout(ctx, clock, lim.Timeout);
  // Cancels the run's context on every way out, including the early returns below, so the timeout
  // does not outlive the call.
  struct release {
    base::CancelFunc c;
    ~release() { c(); }
  } released{cancel};
  base::Error err;
  try {
    // Both contexts are passed so that check can tell the caller's cancellation from the run's
    // deadline.
    run r(*this, *h, std::move(client), env, lim, runCtx, ctx);
    auto res = r.resolve(in);
    if (res) return res;
    err = res.error();
  } catch (const std::exception& e) {
    // Exceptions stop here and become ordinary errors, so they go through the same choice below.
    err = failed("the rules stopped on an unexpected error: %v", e.what());
  } catch (...) {
    err = failed("the rules stopped on an unexpected error: %v", "an unknown fault");
  }
  // The order sets which reason wins: an error that already carries a model error goes back
  // unchanged, then the caller's cancellation, then the time limit. Anything else is wrapped as a
  // failure of the rules. A plain transport error caused by the deadline is thus reported as the
  // time limit.
  if (model::ErrorOf(err)) return base::Fail(err);
  if (ctx.Done().IsSet()) return base::Fail(ctx.Cause());
  if (runCtx.Done().IsSet()) return base::Fail(limit("time"));
  return base::Fail(failed("%s", err.Text()));
}

base::Result<std::vector<resource::Item>> Rules::ResolveItems(const base::Context& ctx, std::string_view id,
                                                              const Input& in, std::shared_ptr<Client> client,
                                                              const Env& env) const {
  auto r = ResolveResult(ctx, id, in, std::move(client), env);
  if (!r) return base::Fail(r.error());
  return std::move(r->Items);
}

base::Result<std::vector<model::Resource>> Rules::Resolve(const base::Context& ctx, std::string_view id,
                                                          const Input& in, std::shared_ptr<Client> client,
                                                          const Env& env) const {
  auto items = ResolveItems(ctx, id, in, std::move(client), env);
  if (!items) return base::Fail(items.error());
  std::vector<model::Resource> out;
  // Only the resource is moved out of each item; the order of the items is kept.
  for (auto& it : *items) out.push_back(std::move(it.Resource));
  return out;
}

}  // namespace wendloft::rules
