/*
 * Tests the path of a resolution from the trimmed input to the returned options. Two tables cover
 * the failures and the successes, each row with its own registry and fake handler. The last two
 * tests look at what reaches the handler: the trimmed input and a selection of good form. Expected
 * errors are compared by code and parameter when the registry makes them, and by identity when the
 * handler does.
 */
#include <gtest/gtest.h>

#include "core/handler/fake_test.h"
#include "core/handler/handler.h"
#include "model/codes.h"

namespace wendloft::handler {
namespace {

using testing::FakeDesc;

// Offers only best and 1080, so the rows that pick 720 must fail and the one that picks 1080 must
// pass.
model::Option Quality() {
  return model::Option{.Key = "quality", .Kind = "single", .Values = {{.Value = "best"}, {.Value = "1080"}}};
}

std::vector<model::Resource> OneResource() { return {model::Resource{.URL = "https://cdn.example/v.mp4"}}; }

std::string Param(const base::Error& err, const std::string& name) {
  auto rec = model::ErrorOf(err);
  if (!rec || !rec->Params.contains(name)) return "<none>";
  return rec->Params.at(name).Text();
}

// Rows run in roughly the order of the checks in ResolveResult, from the blank input to picks that
// are not offered.
TEST(ResolveResult, Failures) {
  auto method_err = base::New("p.v: the site answered 500");
  // Has the code that the registry uses itself, so only comparing identity can show that it was
  // not wrapped again.
  auto refuse = model::Errorf("task.bad_option", {{"Detail", "p.v refuses"}});
  // One more than the 16 options allowed. Each is well formed by itself, with keys k0 to k16, so
  // only the number can be at fault.
  std::vector<model::Option> seventeen;
  for (int i = 0; i < 17; ++i) seventeen.push_back({.Key = "k" + std::to_string(i), .Kind = "toggle"});

  // A row fills in either code and param or same. A set same takes precedence, and then the other
  // two are not looked at.
  struct Case {
    const char* name;
    std::shared_ptr<const Handler> method;
    std::string id;  // resolved with this ID
    std::string input;
    model::Selection sel;
    std::string code;   // wanted code, or "" for method_err / refuse passed through
    std::string param;  // wanted Handler or Detail parameter
    base::Error same;   // the error must be this one
  };
  // Matches only inputs that begin with the prefix, which the "no match" row relies on with its
  // ftp link.
  auto plain = std::make_shared<testing::Fake>(FakeDesc{.ID = "p.v/m", .Prefix = "https://"});
  // Wraps a ready answer, either an error or a resolution, in a handler that takes the
  // ResultResolver path.
  auto result = [](base::Result<model::Resolution> r) {
    return std::make_shared<testing::ResultFake>(FakeDesc{.ID = "p.v/m"}, std::move(r));
  };
  // The alias row is resolved as "old" but expects "p.v/off" in the error, since the registry
  // reports the canonical ID. Empty and absent resources have a row each, because the field is
  // optional, and both end in the same error.
  const Case cases[] = {
      {"blank input", plain, "p.v/m", " \t ", {}, "input.empty", "<none>", {}},
      {"no such method", plain, "p.v/other", "https://a.example/", {}, "handler.none", "p.v/other", {}},
      {"a switched-off method, even through an alias",
       std::make_shared<testing::Fake>(FakeDesc{.ID = "p.v/off", .Prefix = "https://"}), "old", "https://a.example/",
       {}, "handler.none", "p.v/off", {}},
      {"no match", plain, "p.v/m", "ftp://a.example/", {}, "handler.none", "p.v/m", {}},
      {"a selection of bad form", plain, "p.v/m", "https://a.example/", {{"Quality", {"best"}}}, "task.bad_option",
       "\"Quality\" is not an option", {}},
      {"a value with a line feed", plain, "p.v/m", "https://a.example/", {{"quality", {"a\nb"}}},
       "task.bad_option", "quality: a value that is too long or not text", {}},
      {"the method's error passes unchanged", result(base::Fail(method_err)), "p.v/m", "https://a.example/", {},
       "", "", method_err},
      {"the validator's error passes unchanged",
       std::make_shared<testing::ValidatingFake>(FakeDesc{.ID = "p.v/m"},
                                                 model::Resolution{.Resources = OneResource()}, refuse),
       "p.v/m", "https://a.example/", {{"quality", {"best"}}}, "", "", refuse},
      {"no resources", result(model::Resolution{.Resources = std::vector<model::Resource>{}}), "p.v/m",
       "https://a.example/", {}, "handler.none", "p.v/m", {}},
      {"absent resources", result(model::Resolution{}), "p.v/m", "https://a.example/", {}, "handler.none", "p.v/m",
       {}},
      {"17 options", result(model::Resolution{.Resources = OneResource(), .Options = seventeen}), "p.v/m",
       "https://a.example/", {}, "ext.failed", "at most 16 options", {}},
      {"an option that breaks the rules",
       result(model::Resolution{.Resources = OneResource(), .Options = {{.Key = "q", .Kind = "bogus"}}}), "p.v/m",
       "https://a.example/", {}, "ext.failed", "options[0].kind: \"bogus\" is not single, multi or toggle", {}},
      {"a pick the options do not offer",
       result(model::Resolution{.Resources = OneResource(), .Options = {Quality()}}), "p.v/m", "https://a.example/",
       {{"quality", {"720"}}}, "task.bad_option", "quality: \"720\" is not offered", {}},
      {"a key the options do not have",
       result(model::Resolution{.Resources = OneResource(), .Options = {Quality()}}), "p.v/m", "https://a.example/",
       {{"subtitles", {"en"}}}, "task.bad_option", "\"subtitles\" is not an option here", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registry r;
    r.Alias("old", "p.v/off");
    ASSERT_FALSE(r.RegisterGroup("p.v", {c.method}));
    // Set for each row, but it concerns only the one whose handler has this ID.
    r.SetDisabled({"p.v/off"});
    auto got = r.ResolveResult(base::Context{}, c.id, Request{.Input = c.input, .Options = c.sel});
    ASSERT_FALSE(got.has_value());
    if (c.same) {
      // Stricter than a comparison of codes: the registry must return the handler's error as it
      // is.
      EXPECT_TRUE(got.error().SameAs(c.same)) << got.error().Text();
      continue;
    }
    EXPECT_TRUE(model::HasCode(got.error(), c.code)) << got.error().Text();
    const char* pname = c.code == "handler.none" ? "Handler" : "Detail";
    EXPECT_EQ(Param(got.error(), pname), c.param);
  }
}

// Marks the limits of the check against options: it needs picks, returned options and a handler
// without a validator.
TEST(ResolveResult, Successes) {
  // The number of options must come back unchanged, since picks are only checked against them and
  // do not filter them.
  struct Case {
    const char* name;
    std::shared_ptr<const Handler> method;
    model::Selection sel;
    size_t options;  // options returned
  };
  auto result = [](std::vector<model::Option> opts) {
    return std::make_shared<testing::ResultFake>(FakeDesc{.ID = "p.v/m"},
                                                 model::Resolution{.Resources = OneResource(), .Options = opts});
  };
  // The second and the last row pick the same key, which is not offered. One passes because there
  // are no options to compare with, the other because the validator has accepted it.
  const Case cases[] = {
      {"a pick the options offer", result({Quality()}), {{"quality", {"1080"}}}, 1},
      {"picks are not held against no options", result({}), {{"subtitles", {"en"}}}, 0},
      {"no picks with options", result({Quality()}), {}, 1},
      {"the validator replaces the check against options",
       std::make_shared<testing::ValidatingFake>(
           FakeDesc{.ID = "p.v/m"}, model::Resolution{.Resources = OneResource(), .Options = {Quality()}},
           base::Error{}),
       {{"subtitles", {"en"}}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registry r;
    ASSERT_FALSE(r.RegisterGroup("p.v", {c.method}));
    auto got = r.ResolveResult(base::Context{}, "p.v/m", Request{.Input = "https://a.example/", .Options = c.sel});
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    // Tested before the size, since reading an absent optional is undefined.
    ASSERT_TRUE(got->Resources.has_value());
    EXPECT_EQ(got->Resources->size(), 1u);
    EXPECT_EQ(got->Options.size(), c.options);
  }
}

// Uses a fake without the richer interface, so the registry has to build the resolution from a
// bare list of resources.
TEST(ResolveResult, TrimmedInputReachesThePlainMethod) {
  Registry r;
  r.Alias("old", "p.v/m");
  ASSERT_FALSE(r.RegisterGroup("p.v", {std::make_shared<testing::Fake>(FakeDesc{.ID = "p.v/m", .Prefix = "https://"})}));
  // Goes through the alias with a line feed, spaces and a tab around the link. The URL below must
  // have none of them.
  auto got = r.ResolveResult(base::Context{}, "old", Request{.Input = "\n  https://a.example/f.zip \t"});
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  ASSERT_EQ(got->Resources->size(), 1u);
  EXPECT_EQ((*got->Resources)[0].URL, "https://a.example/f.zip");
  EXPECT_TRUE(got->Options.empty());

  // Resolve is the thin form of the same path and must trim in the same way.
  auto plain = r.Resolve(base::Context{}, "p.v/m", Request{.Input = " https://a.example/g.zip"});
  ASSERT_TRUE(plain.has_value()) << plain.error().Text();
  ASSERT_EQ(plain->size(), 1u);
  EXPECT_EQ((*plain)[0].URL, "https://a.example/g.zip");
}

// Counts the calls to the validator to show where it stands in the order of checks.
TEST(ResolveResult, ValidatorSeesTheSelection) {
  Registry r;
  auto v = std::make_shared<testing::ValidatingFake>(
      FakeDesc{.ID = "p.v/m"}, model::Resolution{.Resources = OneResource()}, base::Error{});
  ASSERT_FALSE(r.RegisterGroup("p.v", {v}));
  ASSERT_TRUE(r.ResolveResult(base::Context{}, "p.v/m", Request{.Input = "x"}).has_value());
  // The validator is asked even for an empty selection, so it can insist on a pick.
  EXPECT_EQ(v->Checks(), 1);
  // A selection of bad form never reaches it.
  auto bad = r.ResolveResult(base::Context{}, "p.v/m", Request{.Input = "x", .Options = {{"1st", {"a"}}}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(model::HasCode(bad.error(), "task.bad_option"));
  // Still 1: the key "1st" already failed the registry's own check of form.
  EXPECT_EQ(v->Checks(), 1);
}

}  // namespace
}  // namespace wendloft::handler
