/*
 * Pins down the call-state rules: default limits, platform splitting, setting types, request
 * counting, load error texts and, above all, the precedence in fix. Small builders make sandbox
 * errors, and codeAndDetail flattens a result to one line so that expectations can be plain
 * strings. The FixCase table feeds one parameterised test, which prepares a CallState, optionally
 * cancels the context, and compares what fix returns.
 */
#include "ext/script/state.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ext/sandbox/errors.h"
#include "ext/script/convert.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::script {
namespace {

using namespace std::chrono_literals;

// Builds the error through sandbox::ToError, so that fix and loadError can find the ScriptError in
// it with base::As.
base::Error thrown(std::string name, std::string message) {
  sandbox::ScriptError e;
  e.Name = std::move(name);
  e.Message = std::move(message);
  return sandbox::ToError(std::move(e));
}

base::Error limitHit(std::string_view kind) {
  sandbox::LimitError e;
  e.Kind = std::string(kind);
  e.Limit = 3'000'000'000;
  return sandbox::ToError(std::move(e));
}

// A model error becomes its code followed by " key=value" for each parameter, another error gets
// the prefix "plain: ", and no error is "ok". The prefix shows when fix passed an error on without
// giving it a code.
std::string codeAndDetail(const base::Error& err) {
  auto e = model::ErrorOf(err);
  if (!e) return err ? "plain: " + err.Text() : "ok";
  std::string s = e->Code;
  for (const auto& [k, v] : e->Params) s += " " + k + "=" + v.String();
  return s;
}

TEST(ScriptLimits, ZeroTakesDefaults) {
  Limits l = withDefaults(Limits{});
  EXPECT_EQ(l.Requests, 50);
  EXPECT_EQ(l.Timeout, 10s);
  // 128 << 20 is 134217728, the byte count written out in withDefaults; 8 << 20 is likewise
  // 8388608.
  EXPECT_EQ(l.Memory, 128 << 20);
  EXPECT_EQ(l.MaxBytes, 8 << 20);
  EXPECT_EQ(l.Items, 1000);
  EXPECT_EQ(l.ExecTimeout, 120s);
  EXPECT_EQ(l.CallbackRate, 200);
  EXPECT_EQ(l.CallbackBurst, 2000);
  // Mixes kept and replaced fields: 3 and 1s stay, while the negative Items is below 1 and takes
  // the default.
  Limits own = withDefaults(Limits{.Requests = 3, .Timeout = 1s, .Items = -4});
  EXPECT_EQ(own.Requests, 3);
  EXPECT_EQ(own.Timeout, 1s);
  EXPECT_EQ(own.Items, 1000);
}

TEST(ScriptPlatform, Split) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(platformOf("linux/arm64"), (P{"linux", "arm64"}));
  EXPECT_EQ(platformOf("linux"), (P{"windows", "amd64"}));
  // The split is at the first slash, so the second one stays in the architecture part.
  EXPECT_EQ(platformOf("a/b/c"), (P{"a", "b/c"}));
  EXPECT_EQ(platformOf(""), (P{"linux", "amd64"}));
}

TEST(ScriptSettings, Typed) {
  auto setting = [](std::string key, std::string type, std::string dflt) {
    manifest::Setting s;
    s.Key = std::move(key);
    s.Type = std::move(type);
    // dflt is JSON text: "\"\"" declares a default that is an empty string, while an empty dflt
    // declares no default at all.
    if (!dflt.empty()) s.Default = std::make_shared<base::Json>(base::Json::parse(dflt));
    return s;
  };
  std::vector<manifest::Setting> decl = {setting("hd", "bool", "true"),     setting("n", "number", ""),
                                         setting("big", "number", "1e21"), setting("name", "text", "\"\""),
                                         setting("q", "select", "\"720\"")};
  // The empty hd falls back to its default true, and "abc" is no number and stays text. The
  // default of big goes to text and back to 1e21, name has nothing but an empty default and is
  // missing, and the undeclared key is ignored.
  auto got = typedSettings(decl, {{"hd", ""}, {"n", "abc"}, {"undeclared", "x"}});
  EXPECT_EQ(got, base::Json::parse(R"({"hd":true,"n":"abc","big":1e21,"q":"720"})"));
  auto typed = typedSettings(decl, {{"hd", "yes"}, {"n", "2.5"}, {"name", "Ann"}});
  // Only the exact text "true" gives true, so "yes" turns the setting off even though its default
  // is on.
  EXPECT_EQ(typed["hd"], false);
  EXPECT_EQ(typed["n"], 2.5);
  EXPECT_EQ(typed["name"], "Ann");
}

TEST(ScriptCallState, FirstViolationWinsAndRequestsCount) {
  // A budget of two: the third spend is the first to be refused, and it records the violation.
  CallState st(2);
  EXPECT_FALSE(st.spend());
  EXPECT_FALSE(st.spend());
  base::Error third = st.spend();
  EXPECT_EQ(codeAndDetail(third), "ext.limit Limit=requests");
  base::Error perm = model::Errorf(model::code::kExtPermission, {{"Host", "x"}});
  // fail hands back the new permission error although the recorded violation remains the request
  // limit.
  EXPECT_TRUE(base::Is(st.fail(perm), perm));
  EXPECT_EQ(codeAndDetail(st.violation()), "ext.limit Limit=requests");
  // The count is now 4 against a budget of 2, so the refusal is permanent for the call.
  EXPECT_EQ(codeAndDetail(st.spend()), "ext.limit Limit=requests");
}

// One row of the table. A null setup leaves the state untouched, a null err means the script
// returned normally, and want is in the form codeAndDetail writes.
struct FixCase {
  const char* name;
  std::function<void(CallState&)> setup;
  std::function<base::Error()> err;
  std::string want;
  bool canceled = false;
  bool engine = false;
};
// googletest finds this by argument type and prints the case name in place of the raw bytes of the
// struct.
void PrintTo(const FixCase& c, std::ostream* os) { *os << c.name; }

class FixTable : public testing::TestWithParam<FixCase> {};

base::Error permission() { return model::Errorf(model::code::kExtPermission, {{"Host", "x"}}); }

TEST_P(FixTable, Rule) {
  const auto& c = GetParam();
  CallState st(50);
  if (c.setup) c.setup(st);
  base::Context ctx;
  auto [child, cancel] = base::WithCancelCause(ctx);
  // The cause is a plain error, so a canceled row that expects "plain: user went away" shows that
  // fix returns the cause itself.
  if (c.canceled) cancel(base::New("user went away"));
  base::Error got = fix(child, st, c.err ? c.err() : base::Error{}, logx::Default(), c.engine);
  EXPECT_EQ(codeAndDetail(got), c.want);
  cancel({});
}

// Rows with the same setup differ in one condition to show which check comes first. The requested
// end login.required wins in CaughtFail but yields to the cancellation in FailButCanceled, while
// LimitBeatsCancel keeps the time limit in a canceled call. A caught permission refusal ends as
// "ok", a caught request limit does not. ThrownLong cuts 400 characters to 300 and adds "...".
INSTANTIATE_TEST_SUITE_P(
    Script, FixTable,
    testing::Values(
        FixCase{"CaughtFail", [](CallState& s) { s.end(model::Errorf("login.required")); }, nullptr,
                "login.required"},
        FixCase{"FailAfterViolation",
                [](CallState& s) {
                  (void)s.fail(permission());
                  // Both an ending and a violation are now set, and the earlier permission refusal
                  // must be the one reported.
                  s.end(model::Errorf("login.required"));
                },
                [] { return thrown("Error", "x"); }, "ext.permission Host=x"},
        FixCase{"FailButCanceled", [](CallState& s) { s.end(model::Errorf("login.required")); },
                [] { return thrown("Error", "x"); }, "plain: user went away", true},
        FixCase{"LimitViolationNormalReturn", [](CallState& s) { (void)s.fail(limit("requests")); }, nullptr,
                "ext.limit Limit=requests"},
        FixCase{"PermissionViolationNormalReturn", [](CallState& s) { (void)s.fail(permission()); }, nullptr, "ok"},
        FixCase{"NoBrowserViolationNormalReturn",
                [](CallState& s) { (void)s.fail(model::Errorf(model::code::kExtNoBrowser)); }, nullptr, "ok"},
        FixCase{"Timeout", nullptr, [] { return limitHit(sandbox::KindTimeout); }, "ext.limit Limit=time"},
        FixCase{"Wall", nullptr, [] { return limitHit(sandbox::KindWall); }, "ext.limit Limit=time"},
        FixCase{"Memory", nullptr, [] { return limitHit(sandbox::KindMemory); }, "ext.limit Limit=memory"},
        FixCase{"LimitBeatsCancel", nullptr, [] { return limitHit(sandbox::KindWall); }, "ext.limit Limit=time",
                true},
        FixCase{"Canceled", nullptr, [] { return thrown("Error", "x"); }, "plain: user went away", true},
        FixCase{"Thrown", nullptr, [] { return thrown("TypeError", "bad"); }, "ext.failed Detail=TypeError: bad"},
        FixCase{"ThrownNoName", nullptr, [] { return thrown("", "bad"); }, "ext.failed Detail=bad"},
        FixCase{"ThrownLong", nullptr, [] { return thrown("", std::string(400, 'm')); },
                "ext.failed Detail=" + std::string(300, 'm') + "..."},
        FixCase{"ThrownAfterViolation", [](CallState& s) { (void)s.fail(permission()); },
                [] { return thrown("Error", "x"); }, "ext.permission Host=x"},
        FixCase{"HostFault", nullptr,
                [] {
                  // The function name and panic value go to the log; the expected result is the
                  // bare code, with no parameters that would show them to the user.
                  sandbox::HostPanicError e;
                  e.Func = "log";
                  e.Value = "boom";
                  return sandbox::ToError(std::move(e));
                },
                "internal"},
        FixCase{"NeverSettled", nullptr, [] { return sandbox::ErrPromiseNeverSettled; },
                "ext.failed Detail=the handler never finished: a promise it waits for is never settled"},
        FixCase{"NeverSettledEngine", nullptr, [] { return sandbox::ErrPromiseNeverSettled; },
                "ext.failed Detail=the engine never finished: a promise it waits for is never settled", false,
                true},
        FixCase{"OtherWithViolation", [](CallState& s) { (void)s.fail(permission()); },
                [] { return base::New("odd"); }, "ext.permission Host=x"},
        FixCase{"Other", nullptr, [] { return base::New("odd"); }, "internal"}));

TEST(ScriptLoadError, Texts) {
  EXPECT_EQ(loadError("main.js", thrown("TypeError", "nope")).Text(), "main.js: sandbox: script threw TypeError: nope");
  // The 3s comes from kLoadTimeout, not from the Limit stored in the error.
  EXPECT_EQ(loadError("main.js", limitHit(sandbox::KindTimeout)).Text(),
            "main.js: the top level of the module ran for more than 3s");
  // A wall limit reads the same as a timeout, because loadError singles out only the memory kind.
  EXPECT_EQ(loadError("main.js", limitHit(sandbox::KindWall)).Text(),
            "main.js: the top level of the module ran for more than 3s");
  base::Error mem = limitHit(sandbox::KindMemory);
  base::Error wrapped = loadError("main.ts", mem);
  EXPECT_EQ(wrapped.Text(), "main.ts: " + mem.Text());
  // The text alone would not show that the error is wrapped; this checks that the memory limit can
  // still be matched through the file name prefix.
  EXPECT_TRUE(base::Is(wrapped, sandbox::ErrMemoryLimitExceeded));
}

}  // namespace
}  // namespace wendloft::script
