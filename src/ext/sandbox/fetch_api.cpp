// The natives under the web prelude of every runtime: URL parsing, UTF-8, and fetch, whose
// requests run on tasks of their own and reach the loop only through posted jobs.
#include <js/ArrayBuffer.h>
#include <js/Conversions.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Promise.h>
#include <js/experimental/TypedData.h>
#include <jsfriendapi.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf8.h"
#include "embed/sandbox_web.h"
#include "ext/sandbox/js_engine.h"
#include "ext/sandbox/runtime_impl.h"

namespace wendloft::sandbox {

// One request of a script, shared by the loop (which reads its body) and its task.
struct FetchState {
  // Guards the fields from chunks to reader. cancel is set on the loop before the task starts, and
  // the task uses its own copy.
  std::mutex mu;
  // Wakes a task that waits in Body, either because the script took the bytes or because the
  // context ended.
  std::condition_variable cv;
  std::deque<std::string> chunks;
  // Sum of the sizes in chunks; the two must change together under the lock.
  std::size_t buffered = 0;
  // Chunks may still be queued when this is set; reads hand those out before they report the end.
  bool done = false;
  base::Error err;          // why the body ended early
  // 0 means that no read waits, so a promise id must not be 0.
  std::uint64_t reader = 0; // the read promise waiting for bytes
  base::CancelFunc cancel;
};

namespace {

// Body bytes a request holds before its task waits for the script to read them.
constexpr std::size_t kHighWater = 1 << 20;

inline const base::Error ErrAborted = base::New("fetch: the request was aborted");
inline const base::Error ErrGone = base::New("fetch: the response belongs to a call that has ended");

// Guards g_prelude, which is shared by the runtimes of the process.
std::mutex g_prelude_mu;
std::vector<std::uint8_t> g_prelude;  // the compiled prelude, encoded

std::string_view preludeText() {
  for (const auto& f : embed::sandbox_web())
    if (f.name == "web/prelude.js") return f.data;
  return {};
}

// Does not convert: a number or a missing argument gives false and leaves out untouched.
bool stringArg(JSContext* cx, const JS::CallArgs& args, unsigned i, std::string* out) {
  if (i >= args.length() || !args[i].isString()) return false;
  *out = js::Utf8(cx, args[i].toString());
  return true;
}

// The bytes of a typed array or other view; false for anything else.
bool bytesArg(const JS::CallArgs& args, unsigned i, std::string* out) {
  if (i >= args.length() || !args[i].isObject()) return false;
  JSObject* obj = &args[i].toObject();
  if (!JS_IsArrayBufferViewObject(obj)) return false;
  std::size_t len = 0;
  bool shared = false;
  uint8_t* data = nullptr;
  ::js::GetArrayBufferViewLengthAndData(obj, &len, &shared, &data);
  // Copied, because the view's memory belongs to the engine, while the bytes may be needed on a
  // task's thread long after this call.
  out->assign(reinterpret_cast<const char*>(data), len);
  return true;
}

JSObject* newBytes(JSContext* cx, std::string_view bytes) {
  JS::RootedObject arr(cx, JS_NewUint8Array(cx, bytes.size()));
  if (!arr) return nullptr;
  // An empty array needs no copy, and its data pointer need not be usable.
  if (!bytes.empty()) {
    // The pointer leads into memory the collector may move, so nothing may allocate in the engine
    // until the copy is done.
    JS::AutoCheckCannotGC nogc;
    bool shared = false;
    uint8_t* data = JS_GetUint8ArrayData(arr, &shared, nogc);
    std::memcpy(data, bytes.data(), bytes.size());
  }
  return arr;
}

// False means the string could not be allocated. The natives also use this to hand back the reason
// for refusing an input, as a plain string instead of an exception.
bool returnString(JSContext* cx, JS::CallArgs& args, std::string_view text) {
  JSString* s = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text.data(), text.size()));
  if (!s) return false;
  args.rval().setString(s);
  return true;
}

// For these schemes NativeParseURL requires a host, lowercases it, drops the default port and
// turns an empty path into "/".
bool special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

std::string defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return "";
}

// parseURL(input, base): the parts of an absolute URL, or the text of why it is not one.
bool NativeParseURL(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  Runner::Impl* r = ImplOf(cx);
  std::string input, base_text;
  if (!stringArg(cx, args, 0, &input)) return returnString(cx, args, "URL: the link must be a string");
  base::Result<base::URL> u = base::Fail(base::New("no URL"));
  // A second argument that is not a string counts as no base, and then the input must be absolute
  // by itself.
  if (stringArg(cx, args, 1, &base_text)) {
    auto b = base::ParseURL(base_text);
    if (!b || !b->IsAbs()) return returnString(cx, args, base::Sprintf("URL: %q is not a valid base", base_text));
    u = b->Parse(input);
  } else {
    u = base::ParseURL(input);
  }
  if (!u || !u->IsAbs()) return returnString(cx, args, base::Sprintf("URL: %q is not a valid link", input));
  bool sp = special(u->Scheme);
  if (sp && u->Opaque.empty()) *u = base::URL{}.ResolveReference(*u);  // dot segments out
  std::string hostname = u->Hostname();
  std::string port = u->Port();
  if (sp) {
    hostname = base::ToLowerASCII(hostname);
    if (hostname.empty()) return returnString(cx, args, base::Sprintf("URL: %q has no host", input));
    if (port == defaultPort(u->Scheme)) port.clear();
  }
  // A colon in the host name means an IPv6 address, which needs its brackets back before a port
  // can follow: "::1" with port 8080 becomes "[::1]:8080".
  std::string host_part = hostname.find(':') != std::string::npos ? "[" + hostname + "]" : hostname;
  std::string host = host_part + (port.empty() ? "" : ":" + port);
  std::string path = u->Opaque.empty() ? u->EscapedPath() : u->Opaque;
  if (sp && path.empty()) path = "/";
  std::string user = u->User ? u->User->Username() : "";
  std::string pass = u->User ? u->User->Password() : "";
  std::string search = u->RawQuery.empty() ? "" : "?" + u->RawQuery;
  std::string fragment = u->EscapedFragment();
  std::string hash = fragment.empty() ? "" : "#" + fragment;
  base::URL out = *u;
  out.Host = host;
  out.Path.clear();
  out.RawPath.clear();
  std::string href = u->Scheme + ":";
  // A link without a host and outside the special schemes gets no slashes, so "mailto:x" stays
  // "mailto:x".
  if (!host.empty() || sp) {
    href += "//";
    // Either string can be non-empty only when User is set, so the dereference below holds.
    if (!user.empty() || !pass.empty()) {
      href += u->User->String() + "@";
    }
    href += host;
  }
  href += path + search + hash;
  base::Json j = {{"href", href},         {"protocol", u->Scheme + ":"}, {"username", user},
                  {"password", pass},     {"host", host},                {"hostname", hostname},
                  {"port", port},         {"pathname", path},            {"search", search},
                  {"hash", hash},         {"special", sp}};
  JS::RootedValue v(cx);
  if (!r->FromJson(j, &v)) return false;
  args.rval().set(v);
  return true;
}

bool NativeEncode(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string s;
  // A missing or non-string argument encodes to zero bytes instead of failing.
  if (!stringArg(cx, args, 0, &s)) s.clear();
  JSObject* arr = newBytes(cx, base::ToValidUTF8(s));
  if (!arr) return false;
  args.rval().setObject(*arr);
  return true;
}

// decode(bytes, fatal, ignoreBOM): the text, or null when fatal and the bytes are not UTF-8.
bool NativeDecode(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string b;
  if (!bytesArg(args, 0, &b)) b.clear();
  bool fatal = args.length() > 1 && JS::ToBoolean(args[1]);
  bool keep_bom = args.length() > 2 && JS::ToBoolean(args[2]);
  std::string_view text = b;
  // The mark goes before the validity test, and only one is removed: EF BB BF 41 decodes to "A".
  if (!keep_bom && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (base::ValidUTF8(text)) return returnString(cx, args, text);
  // Null lets the caller tell bad bytes from an empty text without an exception.
  if (fatal) {
    args.rval().setNull();
    return true;
  }
  return returnString(cx, args, base::ToValidUTF8(text));
}

// The task's side of one request: the head to the loop, the body into the state's queue.
class taskSink final : public web::Sink {
 public:
  taskSink(Runner::Impl* r, std::shared_ptr<Mailbox> box, std::shared_ptr<FetchState> st, std::uint64_t head,
           base::Context ctx)
      : r_(r), box_(std::move(box)), st_(std::move(st)), head_(head), ctx_(std::move(ctx)) {}

  base::Error Head(const web::ResponseHead& h) override {
    // The head is built as plain JSON on the task's thread; script values are made only in the
    // posted job, on the loop. Headers travel as a list of pairs, so repeated names survive.
    base::Json headers = base::Json::array();
    for (const auto& [k, v] : h.Header) headers.push_back({base::ToValidUTF8(k), base::ToValidUTF8(v)});
    base::Json j = {{"status", h.Status},
                    {"statusText", base::ToValidUTF8(h.StatusText)},
                    {"url", h.URL.String()},
                    {"redirected", h.Redirected},
                    {"headers", std::move(headers)}};
    // From here on the posted job settles the head promise, and the task must not reject it.
    headed = true;
    // Copied into locals so that the job does not capture this: the sink lives on the task's stack
    // and may be gone when the job runs.
    Runner::Impl* r = r_;
    std::uint64_t pid = head_;
    box_->Post([r, pid, j = std::move(j)]() -> base::Error {
      JS::RootedValue v(r->cx);
      if (!r->FromJson(j, &v)) return r->Failure();
      r->Resolve(pid, v);
      return {};
    });
    return {};
  }

  // Queues the bytes and then holds the task back while too much is unread. The chunk is added
  // before the wait, so the queue can pass the mark: with 1000000 bytes held and 100000 arriving,
  // 1100000 are queued and the task sleeps until a read empties the queue or the context ends.
  base::Error Body(std::string_view bytes) override {
    if (bytes.empty()) return {};
    // Registered before the lock is taken: on a context that is already done the function
    // runs at once on this thread, and it takes the lock.
    auto stop = base::AfterFunc(ctx_, [st = st_] {
      // Taking the lock closes the gap between the waiter's test of the context and its sleep;
      // without it the wake-up could fall in between and be lost.
      std::lock_guard l(st->mu);
      st->cv.notify_all();
    });
    std::unique_lock lock(st_->mu);
    st_->chunks.emplace_back(bytes);
    st_->buffered += bytes.size();
    // This may release the lock for a while, so a read can empty the queue meanwhile. The wait
    // below tests its condition before sleeping and copes with that.
    wake(lock);
    st_->cv.wait(lock, [&] { return st_->buffered < kHighWater || ctx_.Err(); });
    // The lock must be free before StopAndWait, because the function being waited for takes it
    // too.
    lock.unlock();
    stop.StopAndWait();
    if (ctx_.Err()) return ctx_.Cause();
    return {};
  }

  // Closes the body with or without an error. Setting done and err under one lock keeps a read
  // from seeing the end without its reason, and the wake lets a waiting read settle.
  void End(base::Error err) {
    std::unique_lock lock(st_->mu);
    st_->done = true;
    st_->err = std::move(err);
    wake(lock);
  }

  bool headed = false;

 private:
  // Offers the bytes to a read that waits for them.
  void wake(std::unique_lock<std::mutex>& lock) {
    // Without a waiting read nothing is posted; the next read finds the bytes in the queue itself.
    if (!st_->reader) return;
    // Released so that the mailbox is not called under the lock that reads take on the loop.
    // Callers must expect the state to have changed on return.
    lock.unlock();
    Runner::Impl* r = r_;
    std::shared_ptr<FetchState> st = st_;
    box_->Post([r, st]() -> base::Error {
      std::uint64_t pid;
      {
        std::lock_guard l(st->mu);
        // Body and End may each post a job for the same read. The first job takes the id and
        // leaves 0, and the later one finds nothing to do.
        pid = st->reader;
        st->reader = 0;
      }
      if (!pid) return {};
      return r->ServeRead(pid, st);
    });
    lock.lock();
  }

  // Only passed on to posted jobs; the task itself does not touch the runtime through it.
  Runner::Impl* r_;
  std::shared_ptr<Mailbox> box_;
  std::shared_ptr<FetchState> st_;
  std::uint64_t head_;
  base::Context ctx_;
};

// An unknown word means follow, the same as the default in NativeFetch.
web::Redirect redirectOf(std::string_view s) {
  if (s == "manual") return web::Redirect::kManual;
  if (s == "error") return web::Redirect::kError;
  return web::Redirect::kFollow;
}

// fetch(method, url, [[name, value]...], bytes or null, redirect): [id, promise of the head], or
// the text of why the request cannot be made.
bool NativeFetch(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  Runner::Impl* r = ImplOf(cx);
  if (!r->fetch) return returnString(cx, args, "fetch: this runtime cannot fetch");
  web::Request req;
  std::string url, redirect;
  if (!stringArg(cx, args, 0, &req.Method) || !stringArg(cx, args, 1, &url))
    return returnString(cx, args, "fetch: bad arguments");
  auto u = base::ParseURL(url);
  if (!u || !u->IsAbs()) return returnString(cx, args, base::Sprintf("fetch: %q is not a valid link", url));
  req.URL = *u;
  if (args.length() > 2) {
    auto h = r->ToJson(args[2], kMaxResultJSON);
    if (!h) return false;
    if (!h->is_array()) return returnString(cx, args, "fetch: bad headers");
    for (const auto& pair : *h) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return returnString(cx, args, "fetch: bad headers");
      std::string k = pair[0].get<std::string>(), v = pair[1].get<std::string>();
      if (!web::ValidHeaderName(k)) return returnString(cx, args, base::Sprintf("fetch: %q is not a valid header name", k));
      // A line break in a value would begin another header line in the request.
      if (!web::ValidHeaderValue(v)) return returnString(cx, args, "fetch: a header value cannot hold CR, LF or NUL");
      // Headers of this kind are left out silently; the request still goes ahead.
      if (web::RuntimeHeader(k)) continue;
      req.Header.emplace_back(std::move(k), std::move(v));
    }
  }
  // Null and undefined mean no body, while a value that is not a byte view refuses the request.
  if (args.length() > 3 && !args[3].isNullOrUndefined() && !bytesArg(args, 3, &req.Body))
    return returnString(cx, args, "fetch: bad body");
  if (!stringArg(cx, args, 4, &redirect)) redirect = "follow";

  JS::RootedObject promise(cx, JS::NewPromiseObject(cx, nullptr));
  if (!promise) return false;
  std::uint64_t pid = r->next_id++;
  // The persistent root keeps the promise alive while the request runs. It must be in the map
  // before the task starts, since a posted job looks it up by id.
  r->promises.emplace(pid, std::make_unique<JS::PersistentRooted<JSObject*>>(cx, promise));
  // A second id, because pid names only the promise of the head while this one names the body for
  // read and abort.
  std::uint64_t id = r->next_id++;
  auto st = std::make_shared<FetchState>();
  r->fetches.emplace(id, st);

  // Inside a call the request ends with the call's context; outside one, only its own cancel stops
  // it.
  base::Context parent = r->cur ? r->cur->ctx : base::Background();
  auto [ctx, cancel] = base::WithCancelCause(parent);
  st->cancel = cancel;
  if (r->cur) ctx = callValues(ctx, parent);
  // The task gets copies of what it needs, so it does not read the runtime's fields from its own
  // thread.
  Fetch f = *r->fetch;
  std::shared_ptr<Mailbox> box = r->box;
  web::Redirect mode = redirectOf(redirect);
  r->StartTask([r, box, st, pid, ctx, cancel, f, mode, req = std::move(req)]() mutable {
    taskSink sink(r, box, st, pid, ctx);
    base::Error err;
    // An exception becomes an ordinary error, so the steps below still settle the head and close
    // the body.
    try {
      err = web::Fetch(ctx, *f.Client, f.Allow, std::move(req), mode, sink);
    } catch (const std::exception& ex) {
      err = base::Errorf("fetch: %s", ex.what());
    }
    // A fetch that succeeds without delivering a head would otherwise leave its promise pending.
    if (!err && !sink.headed) err = base::New("fetch: no response");
    // Once the head is out, a failure reaches the script through its reads, by way of End.
    if (!sink.headed) {
      box->Post([r, pid, err]() -> base::Error {
        r->Reject(pid, err);
        return {};
      });
    }
    // The state stays in the fetches map, so bytes still queued can be read after the task has
    // finished.
    sink.End(err);
    cancel();
  });

  JS::RootedValueArray<2> pair(cx);
  // Script numbers are doubles, which hold ids exactly up to 2^53.
  pair[0].setNumber(static_cast<double>(id));
  pair[1].setObject(*promise);
  JS::RootedObject arr(cx, JS::NewArrayObject(cx, pair));
  if (!arr) return false;
  args.rval().setObject(*arr);
  return true;
}

// read(id): a promise of the next bytes of the body, or of null at its end.
bool NativeRead(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  Runner::Impl* r = ImplOf(cx);
  JS::RootedObject promise(cx, JS::NewPromiseObject(cx, nullptr));
  if (!promise) return false;
  std::uint64_t pid = r->next_id++;
  r->promises.emplace(pid, std::make_unique<JS::PersistentRooted<JSObject*>>(cx, promise));
  // Set before the lookup, so an unknown id also gives the script a promise, one that is rejected.
  args.rval().setObject(*promise);
  auto it = args.length() > 0 && args[0].isNumber() ? r->fetches.find(static_cast<std::uint64_t>(args[0].toNumber()))
                                                    : r->fetches.end();
  if (it == r->fetches.end()) {
    // Ids stop being known once EndFetches has cleared the map.
    r->Reject(pid, ErrGone);
    return true;
  }
  // Settles the promise at once when there are bytes or the body has ended; otherwise leaves pid
  // in the state for the task to wake.
  base::Error err = r->ServeRead(pid, it->second);
  if (err) {
    r->Throw(err);
    return false;
  }
  return true;
}

bool NativeAbort(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  Runner::Impl* r = ImplOf(cx);
  if (args.length() > 0 && args[0].isNumber()) {
    // An unknown id is ignored, so aborting after the call has ended does nothing. The cancel also
    // wakes a task that waits in Body.
    if (auto it = r->fetches.find(static_cast<std::uint64_t>(args[0].toNumber())); it != r->fetches.end())
      it->second->cancel(ErrAborted);
  }
  args.rval().setUndefined();
  return true;
}

// Wraps a native so that C++ exceptions do not unwind through the engine's frames. They become
// script errors, and false tells the engine that one is pending.
template <JSNative F>
bool Guarded(JSContext* cx, unsigned argc, JS::Value* vp) {
  try {
    return F(cx, argc, vp);
  } catch (const std::exception& ex) {
    JS_ReportErrorUTF8(cx, "sandbox: web native fault: %s", ex.what());
  } catch (...) {
    JS_ReportErrorASCII(cx, "sandbox: web native fault");
  }
  return false;
}

}  // namespace

// Answers one read on the loop, with bytes, null at the end or a rejection, or parks it until the
// task has more. The lock covers only the state; the engine calls come after it is released, so
// they do not hold up the task.
base::Error Runner::Impl::ServeRead(std::uint64_t pid, const std::shared_ptr<FetchState>& st) {
  std::string bytes;
  bool end = false;
  base::Error err;
  {
    std::lock_guard lock(st->mu);
    // Nothing to give yet: the id is left for wake, whose job calls this function again.
    if (st->chunks.empty() && !st->done) {
      st->reader = pid;
      return {};
    }
    // Queued bytes come before the end or an error, even when done is already set. All chunks go
    // out as one array: "ab" and "cd" give four bytes.
    if (!st->chunks.empty()) {
      for (auto& c : st->chunks) bytes += c;
      st->chunks.clear();
      st->buffered = 0;
      // The queue is now empty, so a task held back in Body can go on.
      st->cv.notify_all();
    } else {
      end = true;
      err = st->err;
    }
  }
  if (end && err) {
    Reject(pid, err);
    return {};
  }
  JS::RootedValue v(cx);
  if (!end) {
    JSObject* arr = newBytes(cx, bytes);
    if (!arr) return Failure();
    v.setObject(*arr);
  } else {
    v.setNull();
  }
  Resolve(pid, v);
  return {};
}

bool Runner::Impl::Resolve(std::uint64_t pid, JS::HandleValue v) {
  auto it = promises.find(pid);
  // An id that is no longer in the map has nothing left to settle, which counts as success.
  if (it == promises.end()) return true;
  // Rooted here first, because erasing the entry destroys the root that kept the promise alive.
  // Erasing before settling also means an id is settled at most once.
  JS::RootedObject p(cx, *it->second);
  promises.erase(it);
  return JS::ResolvePromise(cx, p, v);
}

bool Runner::Impl::Reject(std::uint64_t pid, const base::Error& err) {
  auto it = promises.find(pid);
  if (it == promises.end()) return true;
  JS::RootedObject p(cx, *it->second);
  promises.erase(it);
  JS::RootedValue reason(cx);
  // When no error object can be made the reason stays undefined, and the promise is rejected all
  // the same.
  if (JSObject* e = ErrorObject(err)) reason.setObject(*e);
  return JS::RejectPromise(cx, p, reason);
}

void Runner::Impl::EndFetches() {
  // Tasks hold their own reference to the state, so clearing the map does not pull it from under
  // them. The cancel gets them out of any wait in Body.
  for (auto& [id, st] : fetches) st->cancel(ErrGone);
  fetches.clear();
}

// Defines the natives on the global and then runs the prelude, which needs them in place. The
// prelude is compiled when no encoded copy exists yet; later runtimes only decode the stored
// bytes.
base::Error Runner::Impl::InstallWeb() {
  JS::RootedObject g(cx, *global);
  JS::RootedObject natives(cx, JS_NewPlainObject(cx));
  if (!natives) return base::Errorf("sandbox: web natives: %w", Failure());
  if (!JS_DefineFunction(cx, natives, "parseURL", Guarded<NativeParseURL>, 2, 0) ||
      !JS_DefineFunction(cx, natives, "encode", Guarded<NativeEncode>, 1, 0) ||
      !JS_DefineFunction(cx, natives, "decode", Guarded<NativeDecode>, 3, 0) ||
      !JS_DefineFunction(cx, natives, "fetch", Guarded<NativeFetch>, 5, 0) ||
      !JS_DefineFunction(cx, natives, "read", Guarded<NativeRead>, 1, 0) ||
      !JS_DefineFunction(cx, natives, "abort", Guarded<NativeAbort>, 1, 0) ||
      !JS_DefineProperty(cx, natives, "hasFetch", fetch.has_value(), 0) ||
      !JS_DefineProperty(cx, g, "__webNatives", natives, 0))
    return base::Errorf("sandbox: web natives: %w", Failure());

  std::vector<std::uint8_t> code;
  {
    std::lock_guard l(g_prelude_mu);
    // Copied under the lock, so that decoding can run without it.
    code = g_prelude;
  }
  // Two runtimes starting together may both get here and compile; the later result simply replaces
  // the earlier one.
  if (code.empty()) {
    std::string_view text = preludeText();
    JS::SourceText<mozilla::Utf8Unit> src;
    JS::CompileOptions opts(cx);
    opts.setFileAndLine("web/prelude.js", 1);
    // Borrowed means the engine reads the text in place, so it must stay alive until the compile
    // is done.
    if (!src.init(cx, text.data(), text.size(), JS::SourceOwnership::Borrowed))
      return base::Errorf("sandbox: web prelude: %w", Failure());
    RefPtr<JS::Stencil> compiled = JS::CompileGlobalScriptToStencil(cx, opts, src);
    if (!compiled) return base::Errorf("sandbox: web prelude: %w", Failure());
    code = js::Encode(cx, compiled.get());
    if (code.empty()) return base::New("sandbox: web prelude: cannot be encoded");
    std::lock_guard l(g_prelude_mu);
    g_prelude = code;
  }
  // A runtime that has just compiled the prelude decodes it too, so a first start and later ones
  // take the same path from here.
  JS::Stencil* raw = nullptr;
  if (JS::DecodeStencil(cx, JS::DecodeOptions(), JS::TranscodeRange(code.data(), code.size()), &raw) !=
          JS::TranscodeResult::Ok ||
      !raw)
    return base::Errorf("sandbox: web prelude: %w", Failure());
  // The decoder hands over a reference that is already counted; adopting it avoids a second count
  // that nobody would release.
  RefPtr<JS::Stencil> stencil = already_AddRefed<JS::Stencil>(raw);
  JS::CompileOptions opts(cx);
  JS::InstantiateOptions iopts(opts);
  JS::RootedScript script(cx, JS::InstantiateGlobalStencil(cx, iopts, stencil.get()));
  JS::RootedValue rval(cx);
  if (!script || !JS_ExecuteScript(cx, script, &rval)) return base::Errorf("sandbox: web prelude: %w", Failure());
  return {};
}

}  // namespace wendloft::sandbox
