// Module compilation: an entry module and a closed set of named sources, compiled
// (JavaScript or TypeScript) and linked into one graph that every runtime of the
// sandbox instantiates.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wendloft::sandbox {

// At most this many bytes of source per CompileWith, the entry and all sources together.
inline constexpr std::size_t kMaxSourceBytes = 4194304;
// At most this long compiling one CompileWith, shared by all its sources.
inline constexpr std::chrono::seconds kCompileBudget{5};

// One importable source.
struct Source {
  std::string Name;  // the name it is compiled under, shown in errors and stacks
  std::string Text;
  bool TS = false;  // the text is TypeScript
};

// An exported function as a call finds it: an export of the entry and a path of
// properties below it ("a.b" is property b of export a).
struct Hook {
  std::string Export;
  std::vector<std::string> Path;

  bool operator==(const Hook&) const = default;
};

namespace detail {
struct Graph;  // the engine's compiled graph (stencils and the resolver's table)
}

// A compiled, linked module graph; shared read-only by every pool and runtime that runs it.
class Module {
 public:
  explicit Module(std::shared_ptr<const detail::Graph> graph);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The entry's name.
  const std::string& Name() const;
  // The entry module's export names, in the order the engine keeps them.
  std::vector<std::string> Exports() const;

  // The hook for a function name; ErrFunctionNotFound with the name when the entry does not
  // export it. Each name is looked up once; later asks come from the cache.
  base::Result<Hook> hook(std::string_view name) const;
  // How many names were looked up in the graph's exports (not from the cache).
  std::int64_t Lookups() const { return lookups_.load(); }

  const detail::Graph& graph() const { return *graph_; }

 private:
  std::shared_ptr<const detail::Graph> graph_;
  mutable std::mutex mu_;
  mutable std::map<std::string, Hook, std::less<>> hooks_;
  mutable std::atomic<std::int64_t> lookups_{0};
};

// Compiles the entry and the sources (keyed by import specifier) and links the graph: an
// import of the entry's name or of a key of sources resolves, any other fails with
// ErrImportNotAllowed. The budget bounds the whole compile (tests inject a small one).
// Errors: CompileError (too much source, bad syntax, or a syntax error while linking),
// "sandbox: compile <name>: ..." (the budget, or another failure of one text),
// "sandbox: <name> imports \"<specifier>\": sandbox: import is not allowed",
// "sandbox: link <name>: ...", EngineError (a fault in the engine).
// Safe from any thread; the work runs on the process's compile thread.
base::Result<std::shared_ptr<Module>> CompileWith(std::string_view name, std::string_view text, bool ts,
                                                  const std::map<std::string, Source>& sources,
                                                  std::chrono::nanoseconds budget = kCompileBudget);

// How many times the TypeScript stripper has run in this process (a cached text does not run it).
std::int64_t StripRuns();
// The bytes of the compile thread's heap after the last compile.
std::int64_t CompileHeapBytes();
// How many contexts the compile thread has made, and whether it holds one now: it lets its
// context go after a while without work.
std::int64_t CompileContexts();
bool CompileContextLive();

}  // namespace wendloft::sandbox
