/*
 * Tests compile small scripts through CompileWith and check what comes back: a linked module with
 * its export names, or an error with its exact text, source name and position. Most of them use
 * the same entry script, which imports a stub kit and a plugin text that varies from test to test.
 * The later ones measure side effects through process-wide counters for strip runs, compile
 * contexts and heap bytes. Those counters carry over between tests, so a test reads them before
 * and after its own work and compares the two, never expecting an absolute number.
 */
#include "ext/sandbox/module.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/context.h"
#include "base/format.h"
#include "ext/sandbox/engine.h"
#include "ext/sandbox/errors.h"

namespace wendloft::sandbox {
namespace {

// Starts the engine once before the first test and stops it after the last, so the tests share a
// single engine and none may stop it.
class EngineEnv : public ::testing::Environment {
 public:
  void SetUp() override { StartEngine(); }
  void TearDown() override { StopEngine(); }
};
// Registered during static initialization, before the tests run. The framework owns the object and
// deletes it; the variable exists only so that the call is made.
[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new EngineEnv);

// A stub with just two exports. The linking tests depend on this: a name such as nope must stay
// absent from it.
const char kSdk[] = "export function defineExtractor(x) { return x; }\nexport const version = 1;\n";

// The map's keys are the specifiers that scripts import, while a Source's name is what errors
// show. A fault in "wendloft:main" is therefore reported as main.js, or as whatever main_name
// says.
std::map<std::string, Source> PluginSources(std::string main_text, bool ts = false,
                                            std::string main_name = "main.js") {
  return {
      {"@wendloft/sdk", Source{"sdk.js", kSdk, false}},
      {"wendloft:main", Source{std::move(main_name), std::move(main_text), ts}},
  };
}

// Tests rely on its shape: exactly two exports, engines and handlers, with resolve reachable only
// through the handlers object.
const char kEntry[] =
    "import * as sdk from \"@wendloft/sdk\";\n"
    "import plugin from \"wendloft:main\";\n"
    "export function engines() { return sdk.version; }\n"
    "export const handlers = { resolve() { return plugin; } };\n";

TEST(CompileWith, SourcesUpToTheLimitCompileAndOneByteMoreFailsFirst) {
  std::string entry = "export function f() { return 1; }\n";
  std::string other = "export const g = 2;\n//";
  // The limit covers the entry and the sources together. The entry has 34 bytes and the start of
  // the other has 22, so 4194248 padding bytes bring the sum to exactly 4194304. The padding
  // follows "//", so it is one long comment and costs the parser nothing.
  other.append(kMaxSourceBytes - entry.size() - other.size(), 'x');
  std::map<std::string, Source> sources = {{"other", Source{"other.js", other, false}}};
  auto ok = CompileWith("entry.js", entry, false, sources);
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();

  // One more byte, and that byte would not even parse: the size is refused before compiling.
  sources["other"].Text += "(";
  auto big = CompileWith("entry.js", entry, false, sources);
  ASSERT_FALSE(big.has_value());
  // The size in the message is the sum over both texts, reported under the entry's name although
  // the other source grew.
  EXPECT_EQ(big.error().Text(), "sandbox: entry.js: source is 4194305 bytes, more than 4194304");
  const auto* ce = base::As<CompileError>(big.error());
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->Line, 0);
}

TEST(CompileWith, LinksOnlyTheNamedSources) {
  struct Case {
    const char* name;
    std::string main;
    const char* error;  // nullptr: links
  };
  // Each case swaps only the plugin text; the entry and the kit stay the same, so a failure comes
  // from the plugin's own import.
  const Case cases[] = {
      {"the kit and the main by their keys", "import { defineExtractor } from \"@wendloft/sdk\";\n"
                                             "export default defineExtractor({});\n",
       nullptr},
      {"the main importing itself by its key", "import * as self from \"wendloft:main\";\n"
                                               "export default function me() { return self; }\n",
       nullptr},
      {"a built-in module of another runtime", "import fs from \"fs\";\nexport default fs;\n",
       "sandbox: main.js imports \"fs\": sandbox: import is not allowed"},
      {"a relative path", "import x from \"./x.js\";\nexport default x;\n",
       "sandbox: main.js imports \"./x.js\": sandbox: import is not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = CompileWith("wendloft:entry", kEntry, false, PluginSources(c.main));
    if (!c.error) {
      ASSERT_TRUE(m.has_value()) << m.error().Text();
      EXPECT_EQ((*m)->Name(), "wendloft:entry");
      // Only the entry's exports are listed. The plugin's default export and the kit's names do
      // not show up here.
      EXPECT_EQ((*m)->Exports(), (std::vector<std::string>{"engines", "handlers"}));
      continue;
    }
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().Text(), c.error);
    // The text alone would not prove that the cause is kept: callers tell this failure apart by
    // the wrapped error.
    EXPECT_TRUE(base::Is(m.error(), ErrImportNotAllowed));
  }
}

TEST(CompileWith, ReportsBadSourceAtItsPlace) {
  // A syntax error in a source names that source, with the column counted from 1.
  auto bad = CompileWith("wendloft:entry", kEntry, false, PluginSources("export const a = 1;\nlet b = ;\n"));
  ASSERT_FALSE(bad.has_value());
  const auto* ce = base::As<CompileError>(bad.error());
  ASSERT_NE(ce, nullptr) << bad.error().Text();
  EXPECT_EQ(ce->Name, "main.js");
  EXPECT_EQ(ce->Line, 2);
  // In "let b = ;" the semicolon is the ninth character, where an expression was expected.
  EXPECT_EQ(ce->Column, 9);
  EXPECT_TRUE(bad.error().Text().starts_with("sandbox: main.js:2:9: ")) << bad.error().Text();

  // An import of a name the kit does not export is a syntax error found while linking.
  auto missing = CompileWith("wendloft:entry", kEntry, false,
                             PluginSources("import { nope } from \"@wendloft/sdk\";\nexport default nope;\n"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(base::As<CompileError>(missing.error()), nullptr) << missing.error().Text();

  // Bytes that are not UTF-8, as JavaScript and as TypeScript.
  for (bool ts : {false, true}) {
    // The bytes 0xFF and 0xFE never occur in valid UTF-8. With the flag on, the text meets the
    // stripper first, and both routes must still end in a CompileError.
    auto bytes = CompileWith("main.ts", "export const s = \"\xff\xfe\";\n", ts, {});
    ASSERT_FALSE(bytes.has_value());
    EXPECT_NE(base::As<CompileError>(bytes.error()), nullptr) << bytes.error().Text();
  }
}

// Mixes syntax that can simply be erased (annotations, generics, satisfies, casts) with syntax
// that needs new code: the enum must become an object, and the constructor's parameter properties
// must become assignments.
const char kTypeScript[] =
    "import type { Thing } from \"@wendloft/sdk\";\n"
    "interface Size { bytes: number; label?: string }\n"
    "enum Level { Low = 1, High = \"high\" }\n"
    "class Box<T> {\n"
    "  constructor(private readonly value: T, public size: Size) {}\n"
    "  get(): T { return this.value; }\n"
    "}\n"
    "function first<T>(xs: T[]): T | undefined { return xs[0]; }\n"
    "const cfg = { level: Level.High } satisfies { level: Level };\n"
    "let later!: string;\n"
    "export default function total(n: number): number {\n"
    "  const b = new Box<number>(n, { bytes: n } as Size);\n"
    "  return (first([b.get()]) ?? 0) + <number>Level.Low + (cfg.level === Level.High ? 1 : 0);\n"
    "}\n";

// Tests of what a compile makes, not of its budget: a busy machine may take longer than the
// budget to load the TypeScript stripper.
constexpr std::chrono::seconds kGenerousBudget{300};

TEST(CompileWith, StripsTypeScript) {
  auto m = CompileWith("wendloft:entry", kEntry, false, PluginSources(kTypeScript, true, "main.ts"), kGenerousBudget);
  ASSERT_TRUE(m.has_value()) << m.error().Text();

  // Without the flag the engine stops at the first annotation, on line 1.
  auto plain = CompileWith("wendloft:entry", kEntry, false, PluginSources(kTypeScript, false, "main.ts"));
  // The flag decides, not the name: the same text, still called main.ts, is read as plain
  // JavaScript when the flag is false.
  ASSERT_FALSE(plain.has_value());
  const auto* ce = base::As<CompileError>(plain.error());
  ASSERT_NE(ce, nullptr) << plain.error().Text();
  EXPECT_EQ(ce->Name, "main.ts");
  EXPECT_EQ(ce->Line, 1);
}

TEST(CompileWith, ReportsTypeScriptErrorsAtTheirPosition) {
  auto m = CompileWith("main.ts", "const a: number = 1;\nconst b = 2;\nlet @ = 3;\n", true, {}, kGenerousBudget);
  ASSERT_FALSE(m.has_value());
  const auto* ce = base::As<CompileError>(m.error());
  ASSERT_NE(ce, nullptr) << m.error().Text();
  EXPECT_EQ(ce->Line, 3);
  // The "@" is the fifth character of "let @ = 3;". The two valid lines before it show that
  // stripping keeps the original line numbers.
  EXPECT_EQ(ce->Column, 5);
  EXPECT_TRUE(m.error().Text().starts_with("sandbox: main.ts:3:5: ")) << m.error().Text();
  EXPECT_EQ(m.error().Text(), "sandbox: main.ts:3:5: Unexpected token");
}

TEST(CompileWith, StripsATextOnce) {
  // The process id keeps this text apart from that of any other process running the same test.
  std::string text = "export const stamp: string = \"" + std::to_string(::getpid()) + "-cache\";\n";
  ASSERT_TRUE(CompileWith("main.ts", text, true, {}, kGenerousBudget).has_value());
  // Read after the first compile, so any further run would come from the second one. That one uses
  // another file name, which shows that the name plays no part in reusing a stripped text.
  std::int64_t runs = StripRuns();
  auto again = CompileWith("other.ts", text, true, {}, kGenerousBudget);
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_EQ(StripRuns(), runs);
  EXPECT_EQ((*again)->Exports(), (std::vector<std::string>{"stamp"}));
}

TEST(CompileWith, TheCompileContextGoesWhenIdleAndComesBack) {
  std::string text = "export const idle: string = \"" + std::to_string(::getpid()) + "-idle\";\n";
  ASSERT_TRUE(CompileWith("main.ts", text, true, {}, kGenerousBudget).has_value());
  const std::int64_t runs = StripRuns();
  const std::int64_t made = CompileContexts();
  // Bounded: the thread lets its context go after a couple of seconds without work.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls every 50 ms and gives up after 60 s, so a context that never goes fails the assertion
  // below instead of hanging the test.
  while (CompileContextLive() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(CompileContextLive());

  // The next compile makes a context again; a text stripped before is not stripped again.
  auto again = CompileWith("again.ts", text, true, {}, kGenerousBudget);
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_EQ((*again)->Exports(), (std::vector<std::string>{"idle"}));
  EXPECT_EQ(StripRuns(), runs);
  // Checked before the next compile, so the one new context is due to the repeated text alone.
  EXPECT_EQ(CompileContexts(), made + 1);
  // This text is new, so the stripper really has to work in the new context; the repeated text
  // above could not show that.
  auto fresh = CompileWith("fresh.ts", "export const n: number = 1;\n", true, {}, kGenerousBudget);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().Text();
}

TEST(CompileWith, WhatACompileLeavesIsCollected) {
  // A node compiles a plugin again on every reload: the heap stays where it was.
  const std::string text = "export function resolve(x) { return [{ url: x.url, n: [1, 2, 3].map(i => i * 2) }]; }\n";
  // The first five compiles pay for one-time allocations, so the baseline is read from a heap that
  // has settled.
  for (int i = 0; i < 5; i++) ASSERT_TRUE(CompileWith("main.js", text, false, {}).has_value());
  const std::int64_t settled = CompileHeapBytes();
  // A count of zero would mean there is no heap to measure, and the comparison below would say
  // nothing.
  ASSERT_GT(settled, 0);
  for (int i = 0; i < 60; i++) ASSERT_TRUE(CompileWith("main.js", text, false, {}).has_value());
  // Sixty compiles may add less than 1 MiB together, so a steady leak of about 17 KB per compile
  // is enough to fail.
  EXPECT_LT(CompileHeapBytes(), settled + (1 << 20)) << "from " << settled;
}

TEST(CompileWith, StopsAtItsBudget) {
  // A budget already spent, and one that passes while the stripper works on a large text.
  std::string big;
  // Stops just above 2,000,000 bytes, well under the source limit, so the size check cannot answer
  // before the budget does. Numbered names keep the functions distinct.
  for (int i = 0; big.size() < 2000000; ++i)
    big += base::Sprintf("export function f%d<T>(x: T, y: number): T { return y > %d ? x : x; }\n", i, i);
  for (auto budget : {std::chrono::nanoseconds(1), std::chrono::nanoseconds(std::chrono::milliseconds(1))}) {
    SCOPED_TRACE(budget.count());
    auto m = CompileWith("main.ts", big, true, {}, budget);
    ASSERT_FALSE(m.has_value());
    EXPECT_TRUE(m.error().Text().starts_with("sandbox: compile main.ts: ")) << m.error().Text();
    EXPECT_TRUE(base::Is(m.error(), base::ErrDeadlineExceeded));
  }
  // The stripper still works after an interrupted run.
  auto ok = CompileWith("main.ts", "export const n: number = 1;\n", true, {}, kGenerousBudget);
  EXPECT_TRUE(ok.has_value()) << ok.error().Text();
}

TEST(ModuleHook, LooksEachNameUpOnce) {
  auto m = CompileWith("wendloft:entry", kEntry, false, PluginSources("export default 1;\n"));
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  const Module& mod = **m;

  auto a = mod.hook("engines");
  auto b = mod.hook("engines");
  ASSERT_TRUE(a.has_value() && b.has_value());
  // Equal results and a single lookup together show that the second call was answered from what
  // the first one found.
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(mod.Lookups(), 1);

  auto dotted = mod.hook("handlers.resolve");
  ASSERT_TRUE(dotted.has_value());
  // The name is split at the dot: the first part is the export, the rest is the path walked inside
  // it at run time.
  EXPECT_EQ(dotted->Export, "handlers");
  EXPECT_EQ(dotted->Path, std::vector<std::string>{"resolve"});

  // Covers an unknown name, an empty one, an empty part on either side of the dot, and a path
  // under an unknown export. The error repeats the name exactly as asked.
  for (const char* name : {"nope", "", "handlers.", ".resolve", "nope.resolve"}) {
    SCOPED_TRACE(name);
    auto missing = mod.hook(name);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().Text(), std::string("sandbox: function not found: ") + name);
    EXPECT_TRUE(base::Is(missing.error(), ErrFunctionNotFound));
  }
}

TEST(CompileWith, ServesSeveralThreadsAtOnce) {
  // Each thread writes only its own element, so no lock is needed. The vector outlives the inner
  // block, whose end joins the threads before the results are read.
  std::vector<std::string> errors(6);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 6; ++i)
      threads.emplace_back([&errors, i] {
        // Every thread compiles a different text, so none can be served from another's stripped
        // result, and a mix-up would show in the export name.
        std::string text = base::Sprintf("export const n%d: number = %d;\n", i, i);
        auto m = CompileWith("main.ts", text, true, {}, kGenerousBudget);
        if (!m) errors[i] = m.error().Text();
        else if ((*m)->Exports() != std::vector<std::string>{"n" + std::to_string(i)}) errors[i] = "wrong exports";
      });
  }
  for (const auto& e : errors) EXPECT_EQ(e, "");
}

}  // namespace
}  // namespace wendloft::sandbox
