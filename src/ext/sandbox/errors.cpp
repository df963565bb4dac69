/*
 * Gives each failure of a sandbox call its text and wraps it as a base::Error that carries the
 * full record as payload. Limits, host faults and engine faults also get a sentinel as cause, so
 * callers can test with base::Is and still read the details with base::As. The engine namespace
 * wraps the engine layer's raw records the same way. At the end of the path, classify searches an
 * error's chain for these payloads and picks the one failure to report.
 */
#include "ext/sandbox/errors.h"

#include <memory>
#include <utility>

#include "base/format.h"

namespace wendloft::sandbox {

std::string ScriptError::Text() const {
  if (!Name.empty()) return "sandbox: script threw " + Name + ": " + Message;
  return "sandbox: script threw: " + Message;
}

std::string LimitError::Text() const {
  // Integer division drops the part below a millisecond: 1500500000 ns prints as 1500ms.
  if (Kind == KindWall) return base::Sprintf("sandbox: call lasted more than %dms", Limit / 1000000);
  if (Kind == KindMemory)
    return base::Sprintf("sandbox: memory limit exceeded (%d bytes counted, limit %d)", Used, Limit);
  return base::Sprintf("sandbox: script ran more than %dms without waiting", Limit / 1000000);
}

const base::Error& LimitError::Sentinel() const {
  // Keep these tests in step with Text: in both, a Kind that is neither wall nor memory counts as
  // the timeout.
  if (Kind == KindWall) return ErrCallLastedTooLong;
  if (Kind == KindMemory) return ErrMemoryLimitExceeded;
  return ErrScriptRanTooLong;
}

std::string HostPanicError::Text() const {
  return base::Sprintf("sandbox: host function %s panicked: %v", Func, Value);
}

std::string EngineError::Text() const { return base::Sprintf("sandbox: engine panicked: %v", Value); }

std::string CompileError::Text() const {
  std::string out = "sandbox: " + Name;
  if (Line > 0) out += base::Sprintf(":%d:%d", Line, Column);
  return out + ": " + Message;
}

base::Error ToError(ScriptError e) {
  // The text is rendered before the record is moved into the payload, because the move may empty
  // its strings. The other overloads keep this order.
  std::string text = e.Text();
  return base::WithPayload(std::move(text), std::make_shared<ScriptError>(std::move(e)));
}

base::Error ToError(LimitError e) {
  std::string text = e.Text();
  // Sentinel reads Kind, so it too must run before the move.
  base::Error sentinel = e.Sentinel();
  return base::WithPayload(std::move(text), std::make_shared<LimitError>(std::move(e)), sentinel);
}

base::Error ToError(HostPanicError e) {
  std::string text = e.Text();
  return base::WithPayload(std::move(text), std::make_shared<HostPanicError>(std::move(e)),
                           ErrHostFunctionPanicked);
}

base::Error ToError(EngineError e) {
  std::string text = e.Text();
  return base::WithPayload(std::move(text), std::make_shared<EngineError>(std::move(e)),
                           ErrEnginePanicked);
}

base::Error ToError(CompileError e) {
  std::string text = e.Text();
  return base::WithPayload(std::move(text), std::make_shared<CompileError>(std::move(e)));
}

base::Error ArgError(base::Error conversion) {
  std::string text = "sandbox: argument: " + conversion.Text();
  return base::WithPayload(std::move(text), std::make_shared<argError>(), std::move(conversion));
}

namespace engine {

base::Error Error(OutOfMemory e) {
  return base::WithPayload("out of memory", std::make_shared<OutOfMemory>(std::move(e)));
}

base::Error Error(Uncaught e) {
  std::string text = e.Name.empty() ? e.Message : e.Name + ": " + e.Message;
  return base::WithPayload("uncaught exception: " + text, std::make_shared<Uncaught>(std::move(e)));
}

// The value becomes the cause, which is how a limit that stopped the run stays findable. An empty
// value gives plain "interrupted".
base::Error InterruptedBy(base::Error value) {
  std::string text = "interrupted";
  if (value) text += ": " + value.Text();
  return base::WithPayload(std::move(text), std::make_shared<Interrupted>(), std::move(value));
}

base::Error Error(Internal e) {
  std::string text = "internal error: " + e.Value;
  return base::WithPayload(std::move(text), std::make_shared<Internal>(std::move(e)));
}

base::Error Error(Syntax e) {
  std::string text = base::Sprintf("%s:%d:%d: %s", e.Name, e.Line, e.Column, e.Message);
  return base::WithPayload(std::move(text), std::make_shared<Syntax>(std::move(e)));
}

}  // namespace engine

namespace {

// The node of err's chain that carries a payload of type T.
template <class T>
base::Error FindNode(const base::Error& err) {
  // Depth first: the node itself, then its cause, and the joined errors only when there is no
  // cause. Returning the node instead of the payload keeps its text and sentinel and drops the
  // wrapping above it.
  if (!err) return {};
  if (dynamic_cast<const T*>(err.OwnPayload())) return err;
  if (auto c = err.Unwrap()) return FindNode<T>(c);
  for (const auto& j : err.Joined())
    if (auto f = FindNode<T>(j)) return f;
  return {};
}

}  // namespace

base::Error classify(const base::Error& err, const base::Error& cause, const base::Error& panic) {
  if (err) {
    if (auto limit = FindNode<LimitError>(err)) return limit;
    if (const auto* oom = base::As<engine::OutOfMemory>(err)) {
      LimitError e;
      e.Kind = std::string(KindMemory);
      e.Limit = oom->Limit;
      // For example, 134000000 retained and 300000 allocated since give 134300000.
      e.Used = oom->Retained + oom->Allocated;
      e.Stack = oom->Stack;
      return ToError(std::move(e));
    }
  }
  // Tested before success, because a script can catch the host fault and finish with no error.
  if (panic) return panic;
  if (!err) return {};
  // A cause replaces only a failure; a run that finished without error has already returned as a
  // success.
  if (cause) return cause;
  if (auto script = FindNode<ScriptError>(err)) return script;
  if (const auto* u = base::As<engine::Uncaught>(err)) {
    ScriptError e;
    e.Name = u->Name;
    e.Message = u->Message;
    e.Stack = u->Stack;
    return ToError(std::move(e));
  }
  if (base::As<engine::Interrupted>(err)) return err;
  if (const auto* in = base::As<engine::Internal>(err)) {
    EngineError e;
    e.Value = in->Value;
    e.Stack = in->Stack;
    return ToError(std::move(e));
  }
  if (const auto* s = base::As<engine::Syntax>(err)) {
    CompileError e;
    e.Name = s->Name;
    e.Line = s->Line;
    e.Column = s->Column;
    e.Message = s->Message;
    return ToError(std::move(e));
  }
  if (auto arg = FindNode<argError>(err)) return arg;
  return err;
}

}  // namespace wendloft::sandbox
