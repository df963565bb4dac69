// CompileWith, the TypeScript stripper and the hook lookup of Module.
#include "ext/sandbox/module.h"

#include <js/CompilationAndEvaluation.h>
#include <js/GCAPI.h>
#include <js/Interrupt.h>
#include <js/SourceText.h>
#include <jsfriendapi.h>
#include <openssl/evp.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/format.h"
#include "base/utf8.h"
#include "embed/sandbox_ts.h"
#include "ext/sandbox/errors.h"
#include "ext/sandbox/js_engine.h"

namespace wendloft::sandbox {

// Turns an entry text and its named sources into one linked graph of encoded modules, and finds
// exported functions in it by dotted name. CompileWith checks the size and hashes TypeScript on
// the caller's thread, then hands the work to the compile thread and waits. There Build takes each
// text through CompileOne, which calls Strip for TypeScript, keeps the encoded bytes, and links
// the whole once to prove its imports and read the entry's exports. The stripper and its cache
// belong to the compile thread and carry over between compiles. A finished Module changes only its
// hook cache and lookup count.
Module::Module(std::shared_ptr<const detail::Graph> graph) : graph_(std::move(graph)) {}
Module::~Module() = default;

// Relies on unit 0 being the entry, which Build adds before any source. The reference points into
// the graph, so it is good only while the graph lives.
const std::string& Module::Name() const { return graph_->units.front().name; }

std::vector<std::string> Module::Exports() const { return graph_->exports; }

// Splits the name at its dots and checks only the first part against the entry's exports; whether
// the path below it exists is left to the call. A name that fails is not cached, so asking again
// searches and counts again.
base::Result<Hook> Module::hook(std::string_view name) const {
  {
    // Held for the cache lookup alone. The search below needs no lock, as the graph is const.
    std::lock_guard lock(mu_);
    if (auto it = hooks_.find(name); it != hooks_.end()) return it->second;
  }
  lookups_.fetch_add(1);
  Hook h;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = name.find('.', start);
    std::string segment(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    // The test on start keeps a leading dot from being skipped: ".a" leaves Export empty and puts
    // "a" in Path, so it is refused below. "a.b.c" gives Export "a" and Path "b", "c".
    if (h.Export.empty() && start == 0)
      h.Export = std::move(segment);
    else
      h.Path.push_back(std::move(segment));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  const auto& ex = graph_->exports;
  bool exported = !h.Export.empty() && std::find(ex.begin(), ex.end(), h.Export) != ex.end();
  // An empty part anywhere refuses the name, so "a." and "a..b" fail even when a is exported.
  for (const auto& p : h.Path) exported = exported && !p.empty();
  if (!exported) return base::Fail(base::Errorf("%w: %s", ErrFunctionNotFound, name));
  std::lock_guard lock(mu_);
  // Plain assignment, because another thread may have stored the same name since the first lookup;
  // both values are equal.
  hooks_[std::string(name)] = h;
  return h;
}

namespace {

std::atomic<std::int64_t> g_strip_runs{0};
std::atomic<std::int64_t> g_compile_heap{0};

// Set while a TypeScript step must stop; read by the compile context's interrupt callback.
std::atomic<bool> g_stop{false};

// Returning false makes the engine end the running script without a catchable exception. With the
// flag clear the script goes on, so a request that arrives after its run has ended stops nothing
// later.
bool OnInterrupt(JSContext*) { return !g_stop.load(); }

// Gives the 32 raw bytes of the digest, not hex; it serves only as a map key.
std::string Sha256(std::string_view text) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), out, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(out), n);
}

// The bundled stripper, loaded on the compile thread's context, and its output by digest,
// which outlives the context.
struct Stripper {
  std::unique_ptr<JS::PersistentRooted<JSObject*>> global;
  std::unique_ptr<JS::PersistentRooted<JSObject*>> fn;
};
// Texts and order hold the same digests. Order is by insertion: a hit does not move its entry
// back.
struct StripCache {
  std::map<std::string, std::string> texts;
  std::deque<std::string> order;  // oldest first
};
constexpr std::size_t kStripCacheEntries = 64;
// A pointer, not a plain object, so that its persistent roots can be destroyed before the context
// they belong to.
Stripper* g_stripper = nullptr;  // compile thread only
StripCache g_strip_cache;        // compile thread only: one runs at a time

// Evaluates the bundled module in a global of its own and roots its stripTypes function. The two
// fields of s are set only at the end, so after a failure fn is still null and the next Strip
// tries to load again.
base::Error LoadStripper(JSContext* cx, Stripper& s) {
  auto files = embed::sandbox_ts();
  if (files.empty()) return base::New("the TypeScript stripper is not built in");
  JS::RootedObject global(cx, js::NewGlobal(cx));
  if (!global) return base::New("no global for the TypeScript stripper");
  JSAutoRealm ar(cx, global);
  JS::SourceText<mozilla::Utf8Unit> src;
  std::string_view text = files.front().data;
  if (!src.init(cx, text.data(), text.size(), JS::SourceOwnership::Borrowed))
    return js::CompileFailure(cx, "strip_types.mjs");
  JS::CompileOptions opts(cx);
  opts.setFileAndLine("strip_types.mjs", 1);
  JS::RootedObject mod(cx, JS::CompileModule(cx, opts, src));
  if (!mod) return js::CompileFailure(cx, "strip_types.mjs");
  JS::RootedValue rval(cx);
  if (!JS::ModuleInstantiate(cx, mod) || !JS::ModuleEvaluate(cx, mod, &rval))
    return js::CompileFailure(cx, "strip_types.mjs");
  ::js::RunJobs(cx);
  JS::RootedObject ns(cx, JS::GetModuleNamespace(cx, mod));
  JS::RootedValue fn(cx);
  if (!ns || !JS_GetProperty(cx, ns, "stripTypes", &fn) || !fn.isObject())
    return js::CompileFailure(cx, "strip_types.mjs");
  s.global = std::make_unique<JS::PersistentRooted<JSObject*>>(cx, global);
  s.fn = std::make_unique<JS::PersistentRooted<JSObject*>>(cx, &fn.toObject());
  return {};
}

// An exception the stripper threw: a CompileError at its position when it has one.
base::Error StripFailure(JSContext* cx, std::string_view name) {
  JS::RootedValue exc(cx);
  // Taken and cleared first, since the property reads below can run script and need a context with
  // no exception pending. When nothing is pending, the text becomes that of undefined.
  if (!JS_GetPendingException(cx, &exc)) exc.setUndefined();
  JS_ClearPendingException(cx);
  if (exc.isObject()) {
    JS::RootedObject obj(cx, &exc.toObject());
    JS::RootedValue loc(cx), msg(cx);
    if (JS_GetProperty(cx, obj, "loc", &loc) && loc.isObject() && JS_GetProperty(cx, obj, "message", &msg) &&
        msg.isString()) {
      JS::RootedObject l(cx, &loc.toObject());
      JS::RootedValue line(cx), column(cx);
      if (JS_GetProperty(cx, l, "line", &line) && JS_GetProperty(cx, l, "column", &column) &&
          line.isNumber() && column.isNumber()) {
        CompileError e;
        e.Name = std::string(name);
        e.Line = static_cast<int>(line.toNumber());
        e.Column = static_cast<int>(column.toNumber());
        e.Message = js::Utf8(cx, msg.toString());
        // The stripper appends " (line:column)" to its message; the record carries them.
        std::string suffix = base::Sprintf(" (%d:%d)", e.Line, e.Column);
        if (e.Message.ends_with(suffix)) e.Message.resize(e.Message.size() - suffix.size());
        return ToError(std::move(e));
      }
    }
  }
  // A property read above may itself have thrown; that exception is dropped and the first one
  // reported.
  JS_ClearPendingException(cx);
  return base::Errorf("sandbox: compile %s: %w", name, base::New(js::Display(cx, exc)));
}

// The text with its types stripped, from the cache when this text was stripped before.
base::Result<std::string> Strip(JSContext* cx, std::string_view name, std::string_view text,
                                std::string digest, const base::Context& ctx) {
  if (!g_stripper) g_stripper = new Stripper();
  Stripper& s = *g_stripper;
  StripCache& c = g_strip_cache;
  // Looked up before the stripper is loaded, so a hit needs neither it nor the context. The key is
  // the text alone: the same text under two names is stripped once.
  if (auto it = c.texts.find(digest); it != c.texts.end()) return it->second;
  if (!s.fn) {
    if (base::Error err = LoadStripper(cx, s))
      return base::Fail(base::Errorf("sandbox: compile %s: %w", name, err));
  }
  // Asked after the load, which uses up part of the budget the first time.
  if (base::Error err = ctx.Err()) return base::Fail(base::Errorf("sandbox: compile %s: %w", name, err));
  g_strip_runs.fetch_add(1);

  JSAutoRealm ar(cx, *s.global);
  JS::RootedValueArray<1> args(cx);
  JSString* code = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text.data(), text.size()));
  if (!code) return base::Fail(StripFailure(cx, name));
  args[0].setString(code);
  JS::RootedValue fn(cx, JS::ObjectValue(**s.fn));
  JS::RootedValue out(cx);

  // Runs when the budget ends, while the script may still be busy. The flag is set before the
  // request, or OnInterrupt could run first, see it clear and let the script go on.
  auto stop = base::AfterFunc(ctx, [cx] {
    g_stop.store(true);
    JS_RequestInterruptCallback(cx);
  });
  bool ok = JS_CallFunctionValue(cx, nullptr, fn, JS::HandleValueArray(args), &out);
  stop.StopAndWait();
  // Read and reset in one step, after the timer is done with, so that the next run starts with the
  // flag clear. If the budget ended just as the script succeeded, its output is still used.
  bool stopped = g_stop.exchange(false);
  if (!ok) {
    // An interrupted script fails with no exception pending, so there is nothing for StripFailure
    // to read; the context's error is given as the cause instead.
    if (stopped || !JS_IsExceptionPending(cx)) {
      JS_ClearPendingException(cx);
      base::Error why = ctx.Err() ? ctx.Err() : base::New("the stripper was interrupted");
      return base::Fail(base::Errorf("sandbox: compile %s: %w", name, why));
    }
    return base::Fail(StripFailure(cx, name));
  }
  if (!out.isString())
    return base::Fail(base::Errorf("sandbox: compile %s: %w", name, base::New("the stripper gave no text")));
  std::string js = js::Utf8(cx, out.toString());
  // Makes room before inserting: with 64 texts held, the next new one drops the oldest.
  if (c.order.size() >= kStripCacheEntries) {
    c.texts.erase(c.order.front());
    c.order.pop_front();
  }
  // The digest is copied here and moved on the next line; the order matters.
  c.texts.emplace(digest, js);
  c.order.push_back(std::move(digest));
  return js;
}

// One text as a module stencil, stripped first when it is TypeScript.
base::Result<RefPtr<JS::Stencil>> CompileOne(JSContext* cx, const std::string& name, std::string_view text,
                                             bool ts, const std::string& digest, const base::Context& ctx) {
  if (base::Error err = ctx.Err()) return base::Fail(base::Errorf("sandbox: compile %s: %w", name, err));
  // Lives to the end of the function because text may come to point into it, and src borrows those
  // bytes without copying.
  std::string stripped;
  // Bytes that are not UTF-8 go to the engine as they are, which reports where they break.
  if (ts && base::ValidUTF8(text)) {
    auto js = Strip(cx, name, text, digest, ctx);
    if (!js) return base::Fail(js.error());
    stripped = std::move(*js);
    text = stripped;
  }
  JS::SourceText<mozilla::Utf8Unit> src;
  if (!src.init(cx, text.data(), text.size(), JS::SourceOwnership::Borrowed))
    return base::Fail(js::CompileFailure(cx, name));
  JS::CompileOptions opts(cx);
  opts.setFileAndLine(name.c_str(), 1);
  RefPtr<JS::Stencil> stencil = JS::CompileModuleScriptToStencil(cx, opts, src);
  if (!stencil) return base::Fail(js::CompileFailure(cx, name));
  return stencil;
}

// Compiles every text in a fresh global, then links the result there as a trial, so a bad import
// fails the compile and not a later runtime. The first error ends the build and the partial graph
// is dropped.
base::Result<std::shared_ptr<detail::Graph>> Build(JSContext* cx, std::string_view entry_name,
                                                   std::string_view entry_text, bool entry_ts,
                                                   const std::map<std::string, Source>& sources,
                                                   const std::vector<std::string>& digests,
                                                   const base::Context& ctx) {
  static thread_local bool interruptible = false;  // one callback per context
  if (!interruptible) interruptible = JS_AddInterruptCallback(cx, OnInterrupt);
  auto g = std::make_shared<detail::Graph>();
  JS::RootedObject global(cx, js::NewGlobal(cx));
  if (!global) return base::Fail(js::CompileFailure(cx, entry_name));
  JSAutoRealm ar(cx, global);

  std::string entry(entry_name);
  // Encodes each stencil at once and appends it; the position it lands in is the unit's index.
  auto add = [&](const std::string& unit, base::Result<RefPtr<JS::Stencil>> s) -> base::Error {
    if (!s) return s.error();
    std::vector<std::uint8_t> code = js::Encode(cx, s->get());
    if (code.empty()) return base::Errorf("sandbox: compile %s: %w", unit, base::New("cannot encode the module"));
    g->units.push_back({unit, std::move(code)});
    return {};
  };
  if (base::Error err = add(entry, CompileOne(cx, entry, entry_text, entry_ts, digests[0], ctx)))
    return base::Fail(err);
  for (const auto& [key, src] : sources) {
    // Taken before the append, so it is the index this source will get. It also picks the digest,
    // as CompileWith filled digests in the same map order with the entry at 0: sources "x" and "y"
    // become units 1 and 2.
    int index = static_cast<int>(g->units.size());
    if (base::Error err = add(src.Name, CompileOne(cx, src.Name, src.Text, src.TS, digests[index], ctx)))
      return base::Fail(err);
    g->specifiers.emplace(key, index);
  }
  // The entry's own name wins over a source filed under the same key.
  g->specifiers[entry] = 0;

  JS::RootedVector<JSObject*> roots(cx);
  if (base::Error err = js::Link(cx, *g, roots)) return base::Fail(err);
  JS::RootedObject entry_mod(cx, roots[0]);
  JS::RootedObject ns(cx, JS::GetModuleNamespace(cx, entry_mod));
  JS::RootedIdVector ids(cx);
  // Asks for the namespace's own keys, non-enumerable ones included, without those up its
  // prototype chain.
  if (!ns || !::js::GetPropertyKeys(cx, ns, JSITER_OWNONLY | JSITER_HIDDEN, &ids)) {
    base::Error cause = js::CompileFailure(cx, entry);
    return base::Fail(base::Errorf("sandbox: link %s: %w", entry, cause));
  }
  for (std::size_t i = 0; i < ids.length(); ++i)
    if (ids[i].isString()) g->exports.push_back(js::Utf8(cx, ids[i].toString()));
  return g;
}

}  // namespace

namespace js {
// Must run while the context is still alive, since the persistent roots are tied to it. The null
// pointer makes the next Strip start a new Stripper; the cached texts stay, being plain strings.
void OnCompileContextEnd(JSContext*) {
  delete g_stripper;
  g_stripper = nullptr;
}
}  // namespace js

std::int64_t StripRuns() { return g_strip_runs.load(); }
std::int64_t CompileHeapBytes() { return g_compile_heap.load(); }

base::Result<std::shared_ptr<Module>> CompileWith(std::string_view name, std::string_view text, bool ts,
                                                  const std::map<std::string, Source>& sources,
                                                  std::chrono::nanoseconds budget) {
  std::size_t total = text.size();
  for (const auto& [key, src] : sources) total += src.Text.size();
  // Tested before any hashing or compiling. Exactly 4194304 bytes pass, one more fails; names and
  // import specifiers are not counted.
  if (total > kMaxSourceBytes) {
    CompileError e;
    e.Name = std::string(name);
    e.Message = base::Sprintf("source is %d bytes, more than %d", total, kMaxSourceBytes);
    return base::Fail(ToError(std::move(e)));
  }
  // The stripper's cache key of each TypeScript text, entry first, then the sources in order.
  // Hashed on the caller's thread: the library keeps per-thread state, freed when a thread ends,
  // and the compile thread lives as long as the engine.
  std::vector<std::string> digests;
  // JavaScript gets a placeholder so that positions still match the units; CompileOne passes a
  // digest on only for TypeScript.
  digests.push_back(ts ? Sha256(text) : std::string());
  for (const auto& [key, src] : sources) digests.push_back(src.TS ? Sha256(src.Text) : std::string());
  // The clock starts here, so time spent waiting for the compile thread counts against the budget.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), budget);
  base::Result<std::shared_ptr<detail::Graph>> graph = base::Fail(base::New("sandbox: not compiled"));
  js::OnCompileThread([&](JSContext* cx) {
    if (!cx) {
      EngineError e;
      e.Value = "the engine is not running";
      graph = base::Fail(ToError(std::move(e)));
      return;
    }
    // Turns whatever is thrown into an error result, so that no exception leaves the function run
    // on the compile thread.
    try {
      graph = Build(cx, name, text, ts, sources, digests, ctx);
    } catch (const std::exception& ex) {
      EngineError e;
      e.Value = ex.what();
      graph = base::Fail(ToError(std::move(e)));
    } catch (...) {
      EngineError e;
      e.Value = "unknown fault";
      graph = base::Fail(ToError(std::move(e)));
    }
    // Each compile makes a global of its own: nothing of it is needed once the module is
    // encoded, and a collection that only may run would leave every one of them behind.
    JS_GC(cx, JS::GCReason::API);
    g_compile_heap.store(static_cast<std::int64_t>(JS_GetGCParameter(cx, JSGC_BYTES)));
  });
  cancel();
  if (!graph) return base::Fail(graph.error());
  return std::make_shared<Module>(std::move(*graph));
}

}  // namespace wendloft::sandbox
