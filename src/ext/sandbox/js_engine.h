// The engine's own types, for the sandbox's few translation units that talk to it.
// Not to be included from public headers.
#pragma once

#include <jsapi.h>
#include <js/Modules.h>
#include <js/Promise.h>
#include <js/experimental/JSStencil.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ext/sandbox/module.h"

namespace wendloft::sandbox {

namespace detail {

// One compiled text of a graph, as encoded stencil bytes: a stencil holds strings of the
// runtime that made or decoded it, so each runtime decodes its own.
struct Unit {
  std::string name;
  std::vector<std::uint8_t> code;
};

struct Graph {
  std::vector<Unit> units;                            // [0] is the entry
  std::map<std::string, int, std::less<>> specifiers; // import specifier -> unit
  std::vector<std::string> exports;                   // of the entry, as the engine keeps them
};

}  // namespace detail

namespace js {

// Starts the engine if nobody has (see StartEngine).
void EnsureStarted();

// A new context on the calling thread, with the shared self-hosted code and a stack quota
// that fits the thread's stack. Null when the engine refuses.
JSContext* NewContext(std::uint32_t max_bytes);

// Runs fn on the compile thread, which owns a context, and waits for it.
void OnCompileThread(const std::function<void(JSContext*)>& fn);

// Called on the compile thread just before its context goes: drops what the compile
// work keeps rooted there.
void OnCompileContextEnd(JSContext* cx);

// A runtime's promise job queue (see job_queue.cpp).
JS::JobQueue* NewJobQueue();
// Runs the queued jobs; false when one failed (exception pending, or interrupted).
bool DrainJobs(JS::JobQueue* q, JSContext* cx);
bool JobsEmpty(JS::JobQueue* q);
void ClearJobs(JS::JobQueue* q);
void DeleteJobQueue(JS::JobQueue* q);

// Makes this thread's context resolve imports through SetLinked's table.
void InstallResolveHook(JSContext* cx);

// The process's plain global class.
const JSClass* GlobalClass();
// A new global in its own realm, or null with an exception pending.
JSObject* NewGlobal(JSContext* cx);

// Text of a string, or "" when it cannot be had.
std::string Utf8(JSContext* cx, JSString* s);
// The display text of any value (what String(v) gives); "" when that throws.
std::string Display(JSContext* cx, JS::HandleValue v);

// The modules of one runtime's instance of a graph, for the resolve hook.
struct Linked {
  const detail::Graph* graph = nullptr;
  std::function<JSObject*(int)> module;  // the instance of a unit, kept alive by the owner
  // Set by the hook when it refused an import.
  bool refused = false;
  std::string referrer;
  std::string specifier;
};

// The table the resolve hook of this thread's context uses, or null; returns the one before.
Linked* SetLinked(Linked* l);

// The stencil as bytes; empty when it cannot be encoded.
std::vector<std::uint8_t> Encode(JSContext* cx, JS::Stencil* stencil);

// Instantiates every unit of the graph in cx's current realm into roots (index = unit) and
// links the entry. On failure the error follows the compile rules ("imports", a syntax
// error as CompileError, else "sandbox: link <entry>: ...").
base::Error Link(JSContext* cx, const detail::Graph& g, JS::RootedVector<JSObject*>& roots);

// The pending exception as a syntax error record (CompileError with Column from 1), or as
// "sandbox: compile <name>: <text>"; clears it.
base::Error CompileFailure(JSContext* cx, std::string_view name);

}  // namespace js
}  // namespace wendloft::sandbox
