/*
 * Exercises the registry's bookkeeping through its public methods, with fake handlers that stand
 * for each optional ability. The tests cover group order, refused registrations, aliases, the
 * switches, the listing and the calls that go to a single handler. Each test builds its own
 * Registry, so no state passes between them. An error converts to true when it is set, which is
 * why a call that must succeed stands in ASSERT_FALSE.
 */
#include <gtest/gtest.h>

#include "core/handler/fake_test.h"
#include "core/handler/handler.h"

namespace wendloft::handler {
namespace {

using testing::FakeDesc;
using testing::Plain;

// A handler that the registry must treat as essential, so it cannot be switched off.
std::shared_ptr<const Handler> Required(std::string id) {
  return std::make_shared<testing::EssentialFake>(FakeDesc{.ID = std::move(id)});
}

// "owner:id" for every method, in registration order.
std::vector<std::string> Listing(const Registry& r) {
  std::vector<std::string> out;
  for (const auto& i : r.Handlers()) out.push_back(i.Owner + ":" + i.Handler.ID);
  return out;
}

using Strings = std::vector<std::string>;

// Follows one registry through adding, replacing and removing, and compares the full listing after
// the main steps.
TEST(Registration, GroupsAndOrder) {
  Registry r;
  ASSERT_FALSE(r.Register(Plain({.ID = "builtin/direct"})));
  ASSERT_FALSE(r.RegisterGroup("p.a", {Plain({.ID = "p.a/one"}), Plain({.ID = "p.a/two"})}));
  ASSERT_FALSE(r.RegisterGroup("p.b", {Plain({.ID = "p.b/one"})}));
  ASSERT_FALSE(r.RegisterGroup("builtin", {Plain({.ID = "builtin/ftp"})}));
  // "builtin/ftp" was registered last but is listed second, because it joins the builtin group
  // that the first call opened.
  EXPECT_EQ(Listing(r), (Strings{"builtin:builtin/direct", "builtin:builtin/ftp", "p.a:p.a/one", "p.a:p.a/two",
                                 "p.b:p.b/one"}));

  // Replace keeps the group's place and may re-register the group's own IDs.
  ASSERT_FALSE(r.Replace("p.a", {Plain({.ID = "p.a/two"}), Plain({.ID = "p.a/three"})}));
  // "p.a/one" is gone and "p.a/two" was accepted again, while the group still stands before p.b.
  EXPECT_EQ(Listing(r), (Strings{"builtin:builtin/direct", "builtin:builtin/ftp", "p.a:p.a/two", "p.a:p.a/three",
                                 "p.b:p.b/one"}));
  // A new owner goes after the others.
  ASSERT_FALSE(r.Replace("p.c", {Plain({.ID = "p.c/one"})}));
  r.Unregister("p.a");
  // An owner without a group is ignored. The listing below shows that nothing else went with it.
  r.Unregister("p.unknown");
  EXPECT_EQ(Listing(r), (Strings{"builtin:builtin/direct", "builtin:builtin/ftp", "p.b:p.b/one", "p.c:p.c/one"}));
  // A group registered again after its removal goes to the end.
  ASSERT_FALSE(r.RegisterGroup("p.a", {Plain({.ID = "p.a/one"})}));
  EXPECT_EQ(Listing(r).back(), "p.a:p.a/one");
}

// Each row is run on a fresh registry that holds p.a/one, p.a/two and p.b/one, and must fail
// without a trace.
TEST(Registration, FailuresChangeNothing) {
  // The owner and IDs are those of the failing call, and replace picks Replace over RegisterGroup.
  // The error is checked both by kind and by its full text.
  struct Case {
    const char* name;
    bool replace;
    std::string owner;
    Strings ids;
    base::Error want;
    std::string text;
  };
  // The first row puts a new ID before the taken one, so it would show a list that was added
  // halfway. The row with quotes in the ID checks that the message escapes them.
  const Case cases[] = {
      {"an ID of another group", false, "p.b", {"p.b/new", "p.a/one"}, ErrDuplicateID,
       "handler: duplicate ID: \"p.a/one\""},
      {"replacing with an ID of another group", true, "p.b", {"p.a/two"}, ErrDuplicateID,
       "handler: duplicate ID: \"p.a/two\""},
      {"an ID of the own group when adding", false, "p.a", {"p.a/one"}, ErrDuplicateID,
       "handler: duplicate ID: \"p.a/one\""},
      {"the same ID twice in the new list", true, "p.a", {"p.a/x", "p.a/x"}, ErrDuplicateID,
       "handler: duplicate ID: \"p.a/x\""},
      {"the same ID twice for a new owner", false, "p.c", {"p.c/\"q\"", "p.c/\"q\""}, ErrDuplicateID,
       "handler: duplicate ID: \"p.c/\\\"q\\\"\""},
      {"no owner", false, "", {"p.z/one"}, ErrNoOwner, "handler: no owner"},
      {"no owner when replacing", true, "", {"p.z/one"}, ErrNoOwner, "handler: no owner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registry r;
    ASSERT_FALSE(r.RegisterGroup("p.a", {Plain({.ID = "p.a/one"}), Plain({.ID = "p.a/two"})}));
    ASSERT_FALSE(r.RegisterGroup("p.b", {Plain({.ID = "p.b/one"})}));
    // Taken after the setup and compared after the failure, which covers order as well as content.
    auto before = Listing(r);
    std::vector<std::shared_ptr<const Handler>> hs;
    for (const auto& id : c.ids) hs.push_back(Plain({.ID = id}));
    auto err = c.replace ? r.Replace(c.owner, hs) : r.RegisterGroup(c.owner, hs);
    // Looks for the sentinel inside the error, since a duplicate ID is reported as a wrapped error
    // with the ID added.
    EXPECT_TRUE(base::Is(err, c.want)) << err.Text();
    EXPECT_EQ(err.Text(), c.text);
    EXPECT_EQ(Listing(r), before);
  }
}

// The valid handler before the null must not stay behind, so the registry has to be empty
// afterwards.
TEST(Registration, NullMethodIsRefused) {
  Registry r;
  auto err = r.RegisterGroup("p.a", {Plain({.ID = "p.a/one"}), nullptr});
  EXPECT_TRUE(base::Is(err, ErrNoMethod));
  EXPECT_TRUE(r.Handlers().empty());
}

// Aliases work without any registered handler, follow one step only and can be pointed elsewhere
// later.
TEST(Aliases, OneStep) {
  Registry r;
  EXPECT_EQ(r.Canonical("builtin/yt-dlp"), "builtin/yt-dlp");
  r.Alias("builtin/yt-dlp", "official.yt-dlp/video");
  r.Alias("a", "b");
  r.Alias("b", "c");
  EXPECT_EQ(r.Canonical("builtin/yt-dlp"), "official.yt-dlp/video");
  EXPECT_EQ(r.Canonical("a"), "b");  // not looked up again
  EXPECT_EQ(r.Canonical("b"), "c");
  // A second call for the same old ID replaces the target and raises no error.
  r.Alias("a", "d");
  EXPECT_EQ(r.Canonical("a"), "d");

  ASSERT_FALSE(r.RegisterGroup("official.yt-dlp", {Plain({.ID = "official.yt-dlp/video", .Name = "Video"})}));
  // "b" is registered here and is also an alias of "c". The alias wins, so Name("b") gives "C" and
  // not "B".
  ASSERT_FALSE(r.RegisterGroup("p.b", {Plain({.ID = "b", .Name = "B"}), Plain({.ID = "c", .Name = "C"})}));
  EXPECT_EQ(r.Name("builtin/yt-dlp"), "Video");
  EXPECT_EQ(r.Name("official.yt-dlp/video"), "Video");
  EXPECT_EQ(r.Name("a"), "");  // "a" leads to "d", which no method has
  EXPECT_EQ(r.Name("b"), "C");
  EXPECT_EQ(r.Name("nothing"), "");
}

// Covers essential handlers, aliases, IDs that nobody has registered and the switch back on.
TEST(Switching, SetEnabled) {
  Registry r;
  r.Alias("builtin/yt-dlp", "official.yt-dlp/video");
  ASSERT_FALSE(r.RegisterGroup("builtin", {Required("builtin/direct"), Required("builtin/advanced"),
                                           Plain({.ID = "builtin/ftp"})}));
  ASSERT_FALSE(r.RegisterGroup("official.yt-dlp", {Plain({.ID = "official.yt-dlp/video"})}));

  for (const char* id : {"builtin/direct", "builtin/advanced"}) {
    auto err = r.SetEnabled(id, false);
    EXPECT_TRUE(base::Is(err, ErrCannotDisable)) << id;
    EXPECT_EQ(err.Text(), std::string("handler: method cannot be disabled: \"") + id + "\"");
    // Switching an essential handler on is allowed. Only switching it off is an error.
    EXPECT_FALSE(r.SetEnabled(id, true));
  }
  EXPECT_TRUE(r.Disabled().empty());

  // Switched off by its old name but stored by the new one, so both names read as disabled below.
  ASSERT_FALSE(r.SetEnabled("builtin/yt-dlp", false));
  ASSERT_FALSE(r.SetEnabled("builtin/ftp", false));
  ASSERT_FALSE(r.SetEnabled("p.later/m", false));  // no such method yet
  // The list is in byte order and not in the order of the calls: "builtin/ftp" was switched off
  // second and comes first.
  EXPECT_EQ(r.Disabled(), (Strings{"builtin/ftp", "official.yt-dlp/video", "p.later/m"}));
  EXPECT_FALSE(r.Enabled("builtin/yt-dlp"));
  EXPECT_FALSE(r.Enabled("official.yt-dlp/video"));
  EXPECT_FALSE(r.Enabled("builtin/ftp"));
  EXPECT_FALSE(r.Enabled("p.later/m"));
  EXPECT_TRUE(r.Enabled("p.other/m"));  // unknown and not switched off

  // A method registered later starts switched off.
  ASSERT_FALSE(r.RegisterGroup("p.later", {Plain({.ID = "p.later/m"})}));
  EXPECT_FALSE(r.Enabled("p.later/m"));

  ASSERT_FALSE(r.SetEnabled("official.yt-dlp/video", true));
  // Switching on an ID that is neither known nor disabled succeeds and leaves no entry.
  ASSERT_FALSE(r.SetEnabled("p.never/m", true));
  EXPECT_EQ(r.Disabled(), (Strings{"builtin/ftp", "p.later/m"}));
}

// Shows that the given list becomes the whole set, in contrast to SetEnabled, which changes one
// entry.
TEST(Switching, SetDisabled) {
  Registry r;
  r.Alias("builtin/yt-dlp", "official.yt-dlp/video");
  ASSERT_FALSE(r.RegisterGroup("builtin", {Required("builtin/direct"), Required("builtin/advanced"),
                                           Plain({.ID = "builtin/ftp"})}));
  ASSERT_FALSE(r.SetEnabled("builtin/ftp", false));
  // Six names leave three entries: the two essential ones are dropped, the alias turns into its
  // target, and the repeated "p.z/m" counts once.
  r.SetDisabled({"builtin/direct", "builtin/yt-dlp", "p.z/m", "builtin/advanced", "p.a/m", "p.z/m"});
  EXPECT_EQ(r.Disabled(), (Strings{"official.yt-dlp/video", "p.a/m", "p.z/m"}));
  EXPECT_TRUE(r.Enabled("builtin/ftp"));  // the set was replaced
  r.SetDisabled({});
  EXPECT_TRUE(r.Disabled().empty());
}

// The disabled set is filled before the handler exists, when the registry cannot yet know that it
// is essential.
TEST(Switching, EssentialStaysOnWhenListedBeforeItRegisters) {
  Registry r;
  r.SetDisabled({"builtin/direct"});  // nothing registered yet: kept
  ASSERT_FALSE(r.Register(Required("builtin/direct")));
  // The entry stays in the set, yet Enabled and Handlers must both report the handler as on.
  EXPECT_EQ(r.Disabled(), Strings{"builtin/direct"});
  EXPECT_TRUE(r.Enabled("builtin/direct"));
  auto list = r.Handlers();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].Enabled);
  EXPECT_TRUE(list[0].Required);
}

// Checks the fields of the listing: the owner comes from the group, the two flags from the
// registry, and the rest from the handler's own Info.
TEST(Handlers, Listing) {
  Registry r;
  ASSERT_FALSE(r.RegisterGroup("builtin", {Required("builtin/direct"), Plain({.ID = "builtin/ftp"})}));
  ASSERT_FALSE(r.RegisterGroup("p.a", {Plain({.ID = "p.a/m", .Badge = "community", .Name = "M"})}));
  // A switched-off handler must still be listed, only with Enabled false.
  ASSERT_FALSE(r.SetEnabled("p.a/m", false));
  auto list = r.Handlers();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Owner, "builtin");
  EXPECT_TRUE(list[0].Enabled);
  EXPECT_TRUE(list[0].Required);
  EXPECT_EQ(list[1].Handler.ID, "builtin/ftp");
  EXPECT_TRUE(list[1].Enabled);
  EXPECT_FALSE(list[1].Required);
  EXPECT_EQ(list[2].Owner, "p.a");
  EXPECT_EQ(list[2].Handler.Name, "M");
  EXPECT_EQ(list[2].Handler.Badge, "community");
  EXPECT_FALSE(list[2].Enabled);
  EXPECT_FALSE(list[2].Required);
}

// Registers one handler for each optional ability and a plain one, so each call is seen both with
// and without the ability it looks for.
TEST(Methods, CheckApplyAndStaticOptions) {
  Registry r;
  r.Alias("old", "p.v/m");
  model::Option quality{.Key = "quality", .Kind = "single", .Values = {{.Value = "best"}}};
  auto refuse = base::New("p.v: no such quality");
  ASSERT_FALSE(r.RegisterGroup(
      "p.v", {std::make_shared<testing::ValidatingFake>(FakeDesc{.ID = "p.v/m"}, model::Resolution{}, refuse),
              std::make_shared<testing::DeclareFake>(FakeDesc{.ID = "p.v/d"}, std::vector<model::Option>{quality}),
              std::make_shared<testing::ApplyFake>(FakeDesc{.ID = "p.v/a"}), Plain({.ID = "p.v/plain"})}));
  ASSERT_FALSE(r.SetEnabled("p.v/m", false));  // Check does not care

  // The declared option offers only "best", so "720" would fail if Check compared the two. It must
  // pass for "p.v/d".
  model::Selection sel{{"quality", {"720"}}};
  // The refusal comes from the validator itself, reached through the alias and although the
  // handler is switched off.
  EXPECT_TRUE(base::Is(r.Check("old", sel), refuse));
  EXPECT_FALSE(r.Check("p.v/d", sel));  // no check against offered options here
  EXPECT_FALSE(r.Check("nothing", sel));
  // The form of a selection is checked even for a handler without a validator. The space in the
  // key is what breaks it.
  auto bad = r.Check("p.v/plain", model::Selection{{"Bad Key", {"x"}}});
  EXPECT_TRUE(model::HasCode(bad, "task.bad_option")) << bad.Text();
  EXPECT_EQ(model::ErrorOf(bad)->Params.at("Detail").Text(), "\"Bad Key\" is not an option");

  auto [res, picks] = r.Apply("p.v/a", model::Resource{.URL = "https://a.example/"}, sel);
  EXPECT_EQ(res.URL, "https://a.example/#applied");
  EXPECT_EQ(picks.First("applied"), "true");
  // Without an Applier both values must come back untouched.
  auto [same, kept] = r.Apply("p.v/plain", model::Resource{.URL = "https://a.example/"}, sel);
  EXPECT_EQ(same.URL, "https://a.example/");
  EXPECT_EQ(kept, sel);

  auto opts = r.StaticOptions("p.v/d");
  ASSERT_EQ(opts.size(), 1u);
  EXPECT_EQ(opts[0].Key, "quality");
  EXPECT_TRUE(r.StaticOptions("p.v/plain").empty());
  EXPECT_TRUE(r.StaticOptions("nothing").empty());
}

}  // namespace
}  // namespace wendloft::handler
