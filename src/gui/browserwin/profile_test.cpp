// The identity dialog's run: its operation on a task of its own, the outcome posted back to
// the window, and the lines of the identities' refusals.
#include "gui/browserwin/profile.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "gui/browserwin/fake_profiles.h"
#include "gui/browserwin/fakes.h"
#include "i18n/i18n.h"

namespace wendloft::browserwin {
namespace {

class ProfileRun : public ::testing::Test {
 protected:
  // Makes the added "Work" identity the active one, because the default identity may not be
  // deleted and the delete test needs a target.
  void SetUp() override {
    i18n::SetLanguage("en");
    auto work = kit.list->Add("Work");
    ASSERT_TRUE(work.has_value());
    work_ = work->ID;
    kit.active = work_;
    // The deleter does nothing because kit is a member of the fixture: the shared pointer lends it
    // to the window and must not free it.
    w.Profiles = std::shared_ptr<ProfileHost>(&kit, [](ProfileHost*) {});
    w.Post = posts.Fn();
    w.Spawn = [this](std::function<void()> fn) {
      spawned++;
      tasks.emplace_back(std::move(fn));
    };
  }
  // A std::thread destroyed while still joinable ends the process, so the threads are joined here
  // even when a test stopped early.
  void TearDown() override { join(); }
  void join() {
    // Clearing the list lets TearDown call this again after a test did, since joining a thread
    // twice throws.
    for (auto& t : tasks) t.join();
    tasks.clear();
  }
  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (const Toast& t : w.TakeToasts()) out.push_back(t.text);
    return out;
  }

  // Declared before w, so that the window, which points at it, is destroyed first.
  fake::KitProfiles kit;
  fake::Posts posts;
  std::vector<std::thread> tasks;
  int spawned = 0;
  std::string work_;
  Window w;
};

TEST_F(ProfileRun, TheOperationRunsElsewhereAndItsOutcomeComesBackThroughPost) {
  openProfileDialog(w, "delete");
  EXPECT_EQ(w.dlg.id, work_);
  runProfileDialog(w);
  EXPECT_TRUE(w.dlg.busy);
  runProfileDialog(w);
  EXPECT_EQ(spawned, 1) << "a second confirm while busy starts nothing";
  join();
  EXPECT_FALSE(kit.list->Has(work_));
  EXPECT_TRUE(w.dlg.busy) << "nothing changes before the outcome is posted";
  EXPECT_EQ(posts.Run(), 1);
  EXPECT_TRUE(w.dlg.kind.empty());
  // The identity has already left the list here, so the label in the toast must have been kept
  // from before the deletion.
  EXPECT_EQ(toasts(), std::vector<std::string>{"Deleted \u201cWork\u201d"}) << "the label the identity had";
  EXPECT_EQ(kit.Active(), "default");
}

// Closes the dialog between the confirm and its outcome. The add dialog was given no name, so the
// operation is refused, and that late refusal must not bring the dialog back.
TEST_F(ProfileRun, ARefusalAfterTheDialogClosedStaysClosed) {
  openProfileDialog(w, "add");
  runProfileDialog(w);
  closeProfileDialog(w);
  join();
  posts.Run();
  EXPECT_TRUE(w.dlg.kind.empty());
  EXPECT_EQ(w.dlg.err, "Enter a name") << "written into the closed record, which is not drawn";
  EXPECT_TRUE(profileDialogTexts(w).title.empty());
}

TEST_F(ProfileRun, TheDialogOpensOnlyWhereTheMenuAllowsIt) {
  struct Case {
    std::string active, kind;
    bool opens;
  };
  // Closing before each case keeps a dialog left by the row before from being counted as opened.
  for (const Case& c : std::vector<Case>{{"incognito", "rename", false},
                                         {"incognito", "clear", false},
                                         {"incognito", "delete", false},
                                         {"incognito", "add", true},
                                         {"default", "delete", false},
                                         {"default", "rename", true},
                                         {"default", "clear", true}}) {
    kit.active = c.active;
    closeProfileDialog(w);
    openProfileDialog(w, c.kind);
    EXPECT_EQ(!w.dlg.kind.empty(), c.opens) << c.active << " " << c.kind;
  }
  kit.active = "default";
  openProfileDialog(w, "rename");
  EXPECT_EQ(w.dlg.name, "Default") << "the rename field starts with the label";
}

TEST(ProfileError, TheIdentitiesRefusalsInTheirWordsAlsoWhenWrapped) {
  i18n::SetLanguage("en");
  struct Case {
    base::Error err;
    std::string line;
  };
  // The second row wraps its error, so a plain comparison of texts would miss it. The last row is
  // none of the identities' refusals and gets the general line, without the store's own text.
  for (const Case& c : std::vector<Case>{
           {browser::ErrProfileNeedsName, "Enter a name"},
           {base::Errorf("adding: %w", browser::ErrProfileNameTooLong), "The name can be 32 characters at most"},
           {browser::ErrProfileNameTaken, "There is an identity of that name"},
           {browser::ErrDefaultProfileKept, "The default identity cannot be deleted"},
           {base::New("browser: the store is locked"), "Could not do it: Something went wrong; please try again"}}) {
    EXPECT_EQ(profileError(c.err), c.line) << c.err.Text();
  }
}

}  // namespace
}  // namespace wendloft::browserwin
