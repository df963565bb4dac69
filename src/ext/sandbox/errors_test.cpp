/*
 * Checks which error a call reports for a given outcome. Small builders make the errors, some as
 * finished sandbox records and some in the engine layer's raw form, and a table feeds them to
 * classify as run error, context cause and host fault. Rows compare the exact text and, where
 * named, a sentinel that must match and one that must not. The remaining tests cover record fields
 * that the text leaves out and the position in a compile error.
 */
#include "ext/sandbox/errors.h"

#include <gtest/gtest.h>

#include "base/context.h"

namespace wendloft::sandbox {
namespace {

// Used and Stack keep their defaults, so this suits timeout and wall limits, whose text reads only
// Limit.
base::Error Limit(std::string_view kind, std::int64_t limit) {
  LimitError e;
  e.Kind = std::string(kind);
  e.Limit = limit;
  return ToError(std::move(e));
}

// A finished record, not an engine one, since classify returns its third argument as it is.
base::Error Panic(std::string func, std::string value) {
  HostPanicError e;
  e.Func = std::move(func);
  e.Value = std::move(value);
  e.Stack = "frame 0";
  return ToError(std::move(e));
}

// Raw engine form, so the rows exercise the conversion to ScriptError. An empty name leaves the
// name out of the text.
base::Error Thrown(std::string name, std::string message) {
  engine::Uncaught u;
  u.Name = std::move(name);
  u.Message = std::move(message);
  u.Stack = "f@main.js:1:1\n";
  return engine::Error(std::move(u));
}

base::Error Compile(int line, int column) {
  CompileError e;
  e.Name = "main.ts";
  e.Line = line;
  e.Column = column;
  e.Message = "unexpected token";
  return ToError(std::move(e));
}

// Each count alone is below the limit of 134217728; only their sum, 134300000, is above it. The
// expected text therefore shows that classify adds the two.
base::Error Oom() {
  engine::OutOfMemory o;
  o.Limit = 134217728;
  o.Retained = 134000000;
  o.Allocated = 300000;
  o.Stack = "grow@main.js:2:3\n";
  return engine::Error(std::move(o));
}

base::Error SyntaxWhileRunning() {
  engine::Syntax e;
  e.Name = "late.js";
  e.Line = 2;
  e.Column = 7;
  e.Message = "unexpected token";
  return engine::Error(std::move(e));
}

base::Error Internal() {
  engine::Internal i;
  i.Value = "bad state";
  i.Stack = "#0 engine";
  return engine::Error(std::move(i));
}

// Errors from outside the sandbox. Being named, they can be both the input of a row and the error
// it must match.
const base::Error kCallerCause = base::New("task paused");
const base::Error kDecode = base::New("json: cannot decode a number into a text");

struct Case {
  const char* name;
  base::Error err, cause, panic;
  const char* text;  // "" for no error
  // A null pointer here or in not_matches skips that check.
  const base::Error* matches;
  const base::Error* not_matches;
};

TEST(Classify, TurnsOutcomesIntoTheirKinds) {
  // 1500.5 ms, so the half millisecond has to vanish from the text. Rows pass it both as the
  // interrupt's value and as the context's cause, and the limit must come out either way.
  const base::Error wall = Limit(KindWall, 1500500000);
  const Case cases[] = {
      {"watchdog timeout through the interrupt", engine::InterruptedBy(Limit(KindTimeout, 10000000000)), {}, {},
       "sandbox: script ran more than 10000ms without waiting", &ErrScriptRanTooLong, &ErrCallLastedTooLong},
      {"wall limit truncated to whole milliseconds", engine::InterruptedBy(wall), wall, {},
       "sandbox: call lasted more than 1500ms", &ErrCallLastedTooLong, &ErrScriptRanTooLong},
      {"memory error of the engine", Oom(), {}, {},
       "sandbox: memory limit exceeded (134300000 bytes counted, limit 134217728)", &ErrMemoryLimitExceeded,
       &ErrScriptRanTooLong},
      {"host fault the script caught", {}, {}, Panic("fetchText", "boom"),
       "sandbox: host function fetchText panicked: boom", &ErrHostFunctionPanicked, nullptr},
      {"host fault and then the wall limit", engine::InterruptedBy(wall), wall, Panic("exec", "boom"),
       "sandbox: call lasted more than 1500ms", &ErrCallLastedTooLong, &ErrHostFunctionPanicked},
      {"host fault and a memory error", Oom(), {}, Panic("exec", "boom"),
       "sandbox: memory limit exceeded (134300000 bytes counted, limit 134217728)", &ErrMemoryLimitExceeded,
       &ErrHostFunctionPanicked},
      {"clean call", {}, {}, {}, "", nullptr, nullptr},
      {"caller's own cause over the interrupt", engine::InterruptedBy(kCallerCause), kCallerCause, {},
       "task paused", &kCallerCause, nullptr},
      {"thrown text", Thrown("", "x"), {}, {}, "sandbox: script threw: x", nullptr, nullptr},
      {"thrown TypeError", Thrown("TypeError", "a is undefined"), {}, {},
       "sandbox: script threw TypeError: a is undefined", nullptr, nullptr},
      {"interrupt with no limit and no cause", engine::InterruptedBy({}), {}, {}, "interrupted", nullptr,
       &ErrScriptRanTooLong},
      {"engine fault", Internal(), {}, {}, "sandbox: engine panicked: bad state", &ErrEnginePanicked, nullptr},
      {"syntax error met while running", SyntaxWhileRunning(), {}, {}, "sandbox: late.js:2:7: unexpected token",
       nullptr, nullptr},
      {"bad argument", ArgError(base::New("cannot convert a cycle")), {}, {},
       "sandbox: argument: cannot convert a cycle", nullptr, nullptr},
      {"decoding failure passes unchanged", kDecode, {}, {}, "json: cannot decode a number into a text", &kDecode,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error got = classify(c.err, c.cause, c.panic);
    // The clean call yields an empty error, whose text is expected to be empty as well.
    EXPECT_EQ(got.Text(), c.text);
    if (c.matches) {
      EXPECT_TRUE(base::Is(got, *c.matches));
    }
    if (c.not_matches) {
      EXPECT_FALSE(base::Is(got, *c.not_matches));
    }
  }
}

TEST(Classify, KeepsTheRecordsWhole) {
  // Kept in a variable because the pointer from As refers to the payload that this error holds.
  base::Error got = classify(engine::InterruptedBy(Limit(KindTimeout, 10000000000)), {}, {});
  const auto* limit = base::As<LimitError>(got);
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(limit->Kind, KindTimeout);
  // Ten seconds in nanoseconds does not fit in 32 bits, so this also guards the width of the
  // field.
  EXPECT_EQ(limit->Limit, 10000000000);

  base::Error oom = classify(Oom(), {}, {});
  const auto* mem = base::As<LimitError>(oom);
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(mem->Kind, KindMemory);
  EXPECT_EQ(mem->Used, 134300000);
  // The stack is not part of any text, so a lost copy in classify would show only in checks like
  // this one.
  EXPECT_EQ(mem->Stack, "grow@main.js:2:3\n");

  base::Error thrown = classify(Thrown("RangeError", "too far"), {}, {});
  const auto* script = base::As<ScriptError>(thrown);
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->Name, "RangeError");
  EXPECT_EQ(script->Stack, "f@main.js:1:1\n");

  base::Error fault = classify(Internal(), {}, {});
  const auto* engine = base::As<EngineError>(fault);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->Stack, "#0 engine");

  base::Error arg = classify(ArgError(kDecode), {}, {});
  // The conversion error must stay reachable as the cause of the argument error.
  EXPECT_TRUE(base::Is(arg, kDecode));
}

TEST(CompileErrorText, ShowsThePositionOnlyWhenKnown) {
  // Both sides of the Line test in Text: a known position, then 0 for unknown.
  EXPECT_EQ(Compile(3, 5).Text(), "sandbox: main.ts:3:5: unexpected token");
  EXPECT_EQ(Compile(0, 0).Text(), "sandbox: main.ts: unexpected token");
}

}  // namespace
}  // namespace wendloft::sandbox
