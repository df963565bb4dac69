// The error kinds of the sandbox: a script's own exception, a limit, a host fault, an
// engine fault and bad source, each a base::Error payload found with base::As<T>.
//
// LimitError, HostPanicError and EngineError match their sentinel through base::Is by
// kind (the sentinel stands as the record's cause), so callers ask Is(err,
// ErrCallLastedTooLong) without looking inside.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wendloft::sandbox {

inline const base::Error ErrScriptRanTooLong = base::New("sandbox: script ran too long");
inline const base::Error ErrCallLastedTooLong = base::New("sandbox: call lasted too long");
inline const base::Error ErrMemoryLimitExceeded = base::New("sandbox: memory limit exceeded");
inline const base::Error ErrHostFunctionPanicked = base::New("sandbox: host function panicked");
inline const base::Error ErrEnginePanicked = base::New("sandbox: engine panicked");
inline const base::Error ErrImportNotAllowed = base::New("sandbox: import is not allowed");
inline const base::Error ErrFunctionNotFound = base::New("sandbox: function not found");
inline const base::Error ErrPromiseNeverSettled = base::New("sandbox: promise was never settled");

// The kinds of LimitError.
inline constexpr std::string_view KindTimeout = "timeout";
inline constexpr std::string_view KindWall = "wall";
inline constexpr std::string_view KindMemory = "memory";

// A script threw.
struct ScriptError : base::Payload {
  std::string Name;
  std::string Message;
  std::string Stack;

  std::string Text() const;
};

// A limit was passed.
struct LimitError : base::Payload {
  std::string Kind;       // KindTimeout, KindWall or KindMemory
  std::int64_t Limit = 0; // nanoseconds for timeout and wall, bytes for memory
  std::int64_t Used = 0;  // bytes counted (memory only)
  std::string Stack;      // where the engine stopped (memory only)

  std::string Text() const;
  // The sentinel this kind matches.
  const base::Error& Sentinel() const;
};

// A host function faulted.
struct HostPanicError : base::Payload {
  std::string Func;
  std::string Value;  // the fault's value in its default form
  std::string Stack;  // the faulting thread's stack

  std::string Text() const;
};

// The engine, or the sandbox's own code, faulted.
struct EngineError : base::Payload {
  std::string Value;
  std::string Stack;  // empty when the fault was caught while compiling

  std::string Text() const;
};

// Bad source. Line and Column count from 1; 0 when not known.
struct CompileError : base::Payload {
  std::string Name;
  int Line = 0;
  int Column = 0;
  std::string Message;

  std::string Text() const;
};

// The call's argument did not convert into a script value; unwraps to the conversion error.
struct argError : base::Payload {};

// The error values of the records.
base::Error ToError(ScriptError e);
base::Error ToError(LimitError e);
base::Error ToError(HostPanicError e);
base::Error ToError(EngineError e);
base::Error ToError(CompileError e);
base::Error ArgError(base::Error conversion);

// What the engine layer reports when a run goes wrong; classify turns these into the kinds above.
namespace engine {

// The engine's memory-limit error.
struct OutOfMemory : base::Payload {
  std::int64_t Limit = 0;
  std::int64_t Retained = 0;
  std::int64_t Allocated = 0;  // since the last count
  std::string Stack;
};
// An uncaught script exception, with its stack already rendered ("" without a value).
struct Uncaught : base::Payload {
  std::string Name;
  std::string Message;
  std::string Stack;
};
// The run was interrupted; the error unwraps to the interrupt's value when it was an error.
struct Interrupted : base::Payload {};
// An internal fault of the engine.
struct Internal : base::Payload {
  std::string Value;
  std::string Stack;
};
// A syntax error met while running (a dynamic import, say). Column counts from 1.
struct Syntax : base::Payload {
  std::string Name;
  int Line = 0;
  int Column = 0;
  std::string Message;
};

base::Error Error(OutOfMemory e);
base::Error Error(Uncaught e);
base::Error InterruptedBy(base::Error value);
base::Error Error(Internal e);
base::Error Error(Syntax e);

}  // namespace engine

// The error to report for a call's outcome: err is the run's error (or none), cause the
// cause of the call's context (or none), panic the call's first HostPanicError (or none).
// First match wins: a limit, the host fault, success, the caller's cause, the script's
// exception, an interrupt, an engine fault, a syntax error, a bad argument, else err.
base::Error classify(const base::Error& err, const base::Error& cause, const base::Error& panic);

}  // namespace wendloft::sandbox
