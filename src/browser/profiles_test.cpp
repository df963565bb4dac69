// The identity list: the saved list read back, the naming rules, the callbacks.
#include "browser/profiles.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace wendloft::browser {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// What the callbacks received, shared between them and the test. A test sets wipeError to make the
// next wipes fail; empty means success.
struct Saves {
  std::mutex mu;
  std::vector<std::vector<Profile>> lists;
  std::vector<std::string> wiped;
  base::Error wipeError{};
};

std::shared_ptr<Profiles> make(const std::vector<Profile>& saved, const std::shared_ptr<Saves>& s) {
  return NewProfiles(
      saved,
      [s](std::vector<Profile> l) {
        std::lock_guard lock(s->mu);
        s->lists.push_back(std::move(l));
      },
      [s](const std::string& id) {
        std::lock_guard lock(s->mu);
        s->wiped.push_back(id);
        return s->wipeError;
      });
}

TEST(Profiles, TheSavedListGivesTheDefaultIdentityFirstAndSkipsWhatCannotBeAnIdentity) {
  auto p = NewProfiles(
      {
          {.ID = "default", .Name = "  My \t  Work  "},
          {.ID = "incognito", .Name = "Private"},
          {.ID = "", .Name = "No id"},
          {.ID = "a1b2c3d4e5f6", .Name = " Shopping "},
          {.ID = "a1b2c3d4e5f6", .Name = "Again"},
          {.ID = "0123456789ab", .Name = "   "},
      },
      nullptr, nullptr);
  // Four of the six entries add nothing to the list: the incognito one, the one without an id, the
  // repeated id, whose first name stays, and the one whose name is blank after cleaning. The
  // "default" entry only names the identity already there.
  EXPECT_EQ(p->List(), (std::vector<Profile>{{.ID = "default", .Name = "My Work"}, {.ID = "a1b2c3d4e5f6", .Name = "Shopping"}}));
  EXPECT_EQ(NewProfiles({}, nullptr, nullptr)->List(), (std::vector<Profile>{{.ID = "default"}}));
}

TEST(Profiles, JSONForm) {
  EXPECT_EQ(ToJSON(Profile{.ID = "default"}).dump(), R"({"id":"default"})");
  Profile back;
  // FromJSON returns an error, so false means it succeeded.
  ASSERT_FALSE(FromJSON(base::Json::parse(R"({"id":"a1b2c3d4e5f6","name":"Work"})"), back));
  EXPECT_EQ(back, (Profile{.ID = "a1b2c3d4e5f6", .Name = "Work"}));
}

TEST(Profiles, NamingRules) {
  auto s = std::make_shared<Saves>();
  auto p = make({}, s);
  auto work = p->Add("work");
  ASSERT_TRUE(work.has_value()) << work.error().Text();
  EXPECT_TRUE(ProfileIDForm(work->ID)) << work->ID;
  EXPECT_NE(work->ID, "default");

  struct Case {
    std::string name;
    base::Error want;
  };
  // The rows run in order on one list, and accepted names stay in it: "ǅemal" has to be added
  // before "ǆEMAL" can clash with it, and "WORK" clashes with the "work" added above. The limit
  // itself is allowed, so 32 letters pass and 33 fail.
  const Case cases[] = {
      {"", ErrProfileNeedsName},
      {" \t\n ", ErrProfileNeedsName},
      {std::string(32, 'x'), {}},
      {std::string(33, 'y'), ErrProfileNameTooLong},
      {repeat("ä", 32), {}},  // 32 characters of two bytes each
      {"WORK", ErrProfileNameTaken},
      {"  Work ", ErrProfileNameTaken},
      {"ǅemal", {}},
      {"ǆEMAL", ErrProfileNameTaken},  // the same under case folding
      {"default", ErrProfileNameTaken},  // the label of the default identity
  };
  for (const Case& c : cases) {
    auto r = p->Add(c.name);
    // An empty error in the table means that the name must be accepted.
    if (c.want) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_TRUE(base::Is(r.error(), c.want)) << c.name << ": " << r.error().Text();
    } else {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().Text();
    }
  }
  EXPECT_EQ(ErrProfileNameTooLong.Text(), "browser: the profile name is too long");

  // Renaming to its own name in another case is no clash; to another's is.
  EXPECT_FALSE(p->Rename(work->ID, "WORK"));
  EXPECT_EQ(p->Label(work->ID), "WORK");
  // The clash holds although the other identity is now called "WORK": case does not count between
  // two identities.
  EXPECT_TRUE(base::Is(p->Rename("default", "work"), ErrProfileNameTaken));
  EXPECT_TRUE(base::Is(p->Rename("0123456789ab", "x"), ErrNoProfile));
  // Gives the default identity a name of its own, which frees the label "Default" for the last
  // check.
  EXPECT_FALSE(p->Rename("default", "Home"));
  EXPECT_EQ(p->Label("default"), "Home");
  EXPECT_TRUE(p->Add("Default").has_value()) << "the default identity is named Home now";
}

TEST(Profiles, LabelsResolveAndTheDefaultName) {
  auto p = NewProfiles({{.ID = "a1b2c3d4e5f6", .Name = "Work"}}, nullptr, nullptr);
  p->DefaultName = [] { return std::string("Standard"); };
  EXPECT_EQ(p->Label("default"), "Standard");
  EXPECT_EQ(p->Label("a1b2c3d4e5f6"), "Work");
  EXPECT_EQ(p->Label("ffffffffffff"), "");
  EXPECT_EQ(p->Resolve("ffffffffffff"), "default");
  EXPECT_EQ(p->Resolve("a1b2c3d4e5f6"), "a1b2c3d4e5f6");
  // The label from DefaultName counts as taken, whatever its case, though no identity stores it as
  // a name.
  EXPECT_TRUE(base::Is(p->Add("standard").error(), ErrProfileNameTaken));
  // An absent function must give an empty label, not a call through an empty std::function, which
  // would throw.
  p->DefaultName = nullptr;
  EXPECT_EQ(p->Label("default"), "");
}

TEST(Profiles, ChangesAreSavedAndDeletionWipesFirst) {
  auto s = std::make_shared<Saves>();
  auto p = make({}, s);
  auto a = p->Add("A");
  auto b = p->Add("B");
  ASSERT_TRUE(a && b);
  ASSERT_FALSE(p->Rename(a->ID, "A2"));
  // Two additions and one rename, each saved once.
  ASSERT_EQ(s->lists.size(), 3u);
  // The rename keeps the identity's id and its place in the list.
  EXPECT_EQ(s->lists.back(), (std::vector<Profile>{{.ID = "default"}, {.ID = a->ID, .Name = "A2"}, {.ID = b->ID, .Name = "B"}}));

  EXPECT_TRUE(base::Is(p->Delete("default"), ErrDefaultProfileKept));
  EXPECT_EQ(ErrDefaultProfileKept.Text(), "browser: the default profile cannot be deleted");
  EXPECT_TRUE(base::Is(p->Delete("ffffffffffff"), ErrNoProfile));
  s->wipeError = base::New("the folder is busy");
  // The wipe's own error comes back, not one made by Delete.
  EXPECT_TRUE(p->Delete(a->ID).SameAs(s->wipeError));
  EXPECT_TRUE(p->Has(a->ID)) << "a failed wipe keeps the identity";
  // Still three: the refused deletions and the failed wipe saved nothing.
  EXPECT_EQ(s->lists.size(), 3u);
  s->wipeError = {};
  EXPECT_FALSE(p->Delete(a->ID));
  EXPECT_EQ(p->List(), (std::vector<Profile>{{.ID = "default"}, {.ID = b->ID, .Name = "B"}})) << "the others keep their order";
  EXPECT_EQ(s->lists.back(), p->List());
  // One entry for the failed attempt and one for the successful one. Deleting "default" or an
  // unknown id never reached the wipe.
  EXPECT_EQ(s->wiped, (std::vector<std::string>{a->ID, a->ID}));

  EXPECT_FALSE(p->Clear("default"));
  EXPECT_TRUE(base::Is(p->Clear(a->ID), ErrNoProfile));
  // Still "default", so clearing the deleted identity was refused before the wipe was called.
  EXPECT_EQ(s->wiped.back(), "default");
  EXPECT_FALSE(NewProfiles({}, nullptr, nullptr)->Clear("default")) << "nothing to wipe with";
}

// Both callbacks take the lock through List or Has, so this test would hang if either were called
// with it held.
TEST(Profiles, CallbacksMayCallBack) {
  std::shared_ptr<Profiles> p;
  std::vector<std::size_t> seen;
  // The callbacks capture p by reference because it is assigned only after they are made; they
  // first run in Add, when it is set.
  p = NewProfiles(
      {}, [&](std::vector<Profile>) { seen.push_back(p->List().size()); },
      [&](const std::string& id) { return p->Has(id) ? base::Error{} : base::New("gone"); });
  auto a = p->Add("A");
  ASSERT_TRUE(a.has_value());
  EXPECT_FALSE(p->Delete(a->ID));
  // The save sees the list already changed: 2 after the addition, 1 after the deletion. The wipe
  // still finds the identity, or its "gone" error would have failed the Delete above.
  EXPECT_EQ(seen, (std::vector<std::size_t>{2, 1}));
}

TEST(Profiles, SessionNamesAndSites) {
  EXPECT_EQ(SessionName("default"), "browser-default");
  EXPECT_EQ(SessionName("a1b2c3d4e5f6"), "browser-a1b2c3d4e5f6");
  EXPECT_TRUE(ProfileIDForm("default"));
  EXPECT_TRUE(ProfileIDForm("a1b2c3d4e5f6"));
  // Besides the reserved and the empty id, these fail on upper case, on 11 digits instead of 12,
  // and on a path or a trailing slash.
  for (const char* bad : {"", "incognito", "A1B2C3D4E5F6", "a1b2c3d4e5f", "../../etc", "a1b2c3d4e5f6/"})
    EXPECT_FALSE(ProfileIDForm(bad)) << bad;

  struct Case {
    std::string host, site;
  };
  // Covers lower-casing, a trailing dot, hosts with no registrable domain, which stay whole, and
  // unusable input, which gives an empty site.
  const Case cases[] = {
      {"www.Example.co.uk", "example.co.uk"},
      {"example.com.", "example.com"},
      {"192.168.1.2", "192.168.1.2"},
      {"co.uk", "co.uk"},
      {"a b", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SiteOf(c.host), c.site) << c.host;
}

}  // namespace
}  // namespace wendloft::browser
