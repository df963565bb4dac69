// The node's post-processing: the steps its settings plan, the answers to password
// prompts, the signature options, and a download that ends extracted and sorted.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "core/node.h"
#include "model/codes.h"
#include "model/error.h"
#include "secret/secret.h"
#include "testing/http_server.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace wendloft::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks post-processing at two depths. Most tests catch the scheduler's options as the node opens
// and call the step resolver and signature functions in them directly, changing the settings
// between calls to see when a change takes effect. The last two send a real zip through a loopback
// server and the scheduler, and poll the task until it reaches the awaited state. Password answers
// go through the node's own calls, with a prompt waiting and without one.
bool Until(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (!pred()) {
    // The deadline is looked at only after the condition has failed, so the condition is tried at
    // least once.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A zip of the files (name to content) at path.
void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files) {
  // The assertions below return from this helper alone, not from the test that called it; they
  // also need it to return void.
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
  for (const auto& [name, content] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size goes into the header, so it is set before the header is written and must equal the
    // bytes written after it.
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    ASSERT_EQ(archive_write_data(a, content.data(), content.size()), static_cast<la_ssize_t>(content.size()));
    archive_entry_free(e);
  }
  // Closing writes the end of the zip, without which the file could not be read back as an
  // archive.
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
}

class NodePostTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Empty when opening failed or when a test has already closed and reset the node itself.
    if (node) {
      EXPECT_FALSE(node->Close());
    }
  }

  // The node with its real parts less BitTorrent; the scheduler's options are kept.
  void Open() {
    // The namespace is spelled out because the fixture's own Open hides the function of that name.
    auto c = core::Open(NodeOptions{.Dir = dir.Join("data").string(),
                                    .SaveDir = saveDir,
                                    .Secrets = secret::NewMemory(),
                                    .NodeName = "post",
                                    .TuneScheduler = [this](SchedulerOptions& so) { opts = so; },
                                    .NoBT = true});
    ASSERT_TRUE(c) << c.error().Text();
    node = std::move(*c);
  }
  void Change(const std::function<void(config::Settings&)>& fn) {
    // Starts from the settings in force, so what an earlier change set stays unless fn overwrites
    // it.
    config::Settings s = node->Settings();
    fn(s);
    ASSERT_FALSE(node->SetSettings(s));
  }
  std::vector<std::string> Planned() {
    // Resolves anew on each call, so the names reflect the settings of that moment and not those
    // at opening.
    std::vector<std::string> out;
    for (const auto& step : opts.Post.Resolve()) out.emplace_back(step->Name());
    return out;
  }

  testing::TempDir dir;
  // Initialised from dir, so it has to be declared after it. The node comes last and is therefore
  // destroyed before the folder it works in.
  const std::string saveDir = dir.Join("downloads").string();
  SchedulerOptions opts;
  std::unique_ptr<Core> node;
};

TEST_F(NodePostTest, TheStepsFollowThePlanInForceAtEachRun) {
  Open();
  ASSERT_TRUE(opts.Post.Resolve);
  using Steps = std::vector<config::PostStep>;
  // A step left out of the plan falls back to its default: verify and classify on, extract off. So
  // classify and extract alone give verify, classify, extract, and getting no steps takes naming
  // all three as off.
  struct Case {
    const char* name;
    Steps plan;
    std::vector<std::string> want;
  } cases[] = {
      {"defaults", {}, {"verify", "classify"}},
      {"classify then extract", {{"classify", true}, {"extract", true}}, {"verify", "classify", "extract"}},
      {"all off", {{"verify", false}, {"extract", false}, {"classify", false}}, {}},
      {"unknown step skipped", {{"scan", true}, {"extract", true}}, {"verify", "extract", "classify"}},
      // classify goes after extract, the nearest default step before it.
      {"extract first", {{"extract", true}, {"verify", true}}, {"extract", "classify", "verify"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one node and each replaces the whole plan, so none depends on the one
    // before. The unknown scan gets no step because the registry has no maker for it.
    Change([&](config::Settings& s) { s.PostSteps = c.plan; });
    EXPECT_EQ(Planned(), c.want);
  }
}

TEST_F(NodePostTest, SortingAndArchiveDeletionReadTheSettingsWhenTheyRun) {
  Open();
  Change([](config::Settings& s) {
    s.PostSteps = {{"verify", false}, {"classify", true}};
    s.Folders = {{"doc", "Documents"}};
    s.Classify = false;
  });
  auto steps = opts.Post.Resolve();
  // Verify is off and extract, which the plan does not name, is off by default, so classify is the
  // one step left.
  ASSERT_EQ(steps.size(), 1u);
  const std::string file = dir.WriteFile("downloads/notes.txt", "x").string();
  // The job is made by hand and the step run directly, without a download. A step reports a move
  // by changing the job's path.
  postproc::Job job{.Task = {.SaveDir = saveDir}, .Resource = {.Protocol = "http"}, .Path = file};
  // Sorting is off in the settings: the step on the plan moves nothing.
  ASSERT_FALSE(steps[0]->Run(base::Background(), job));
  EXPECT_EQ(job.Path, file);
  // The step resolved before the change is run again, which shows that it asks for the folders at
  // run time. With sorting on, notes.txt counts as a doc and moves to Documents.
  Change([](config::Settings& s) { s.Classify = true; });
  ASSERT_FALSE(steps[0]->Run(base::Background(), job));
  EXPECT_EQ(job.Path, saveDir + "/Documents/notes.txt");
  EXPECT_TRUE(fs::exists(job.Path));

  // Extraction keeps the archive until the settings say otherwise.
  Change([](config::Settings& s) { s.PostSteps = {{"verify", false}, {"classify", false}, {"extract", true}}; });
  steps = opts.Post.Resolve();
  ASSERT_EQ(steps.size(), 1u);
  fs::create_directories(saveDir);
  // One extract step serves both rounds. With deletion off first.zip stays and remains the job's
  // path; with it on second.zip goes and the path becomes the extracted folder.
  for (bool del : {false, true}) {
    SCOPED_TRACE(del);
    Change([&](config::Settings& s) { s.Extract.DeleteArchive = del; });
    const std::string zip = saveDir + (del ? "/second.zip" : "/first.zip");
    WriteZip(zip, {{"a.txt", "a"}, {"b.txt", "b"}});
    postproc::Job unzip{.Task = {.SaveDir = saveDir}, .Resource = {.Protocol = "http"}, .Path = zip};
    ASSERT_FALSE(steps[0]->Run(base::Background(), unzip));
    // The zip has two files at its top level, yet one path is reported: they land together in a
    // folder.
    ASSERT_EQ(unzip.Extracted.size(), 1u);
    EXPECT_TRUE(fs::exists(unzip.Extracted[0] + "/b.txt"));
    EXPECT_EQ(fs::exists(zip), !del);
    EXPECT_EQ(unzip.Path, del ? unzip.Extracted[0] : zip);
  }
}

TEST_F(NodePostTest, PasswordAnswersAreCheckedBeforeTheScheduler) {
  Open();
  // Suspended before the submit, so the task does not start on its address and is not at a
  // password prompt when the answers come.
  node->Suspend();
  auto t = node->Submit(base::Background(), {.Resource = model::Resource{.URL = "http://127.0.0.1:9/a.zip", .Protocol = "http"}});
  ASSERT_TRUE(t) << t.error().Text();
  // The task is in the wrong state as well, so this code shows that the empty password is turned
  // down before the scheduler is asked.
  EXPECT_EQ(model::CodeOf(node->PostPassword(t->ID, "")), model::code::kAPIBadRequest);
  EXPECT_TRUE(model::ErrorOf(node->PostPassword(t->ID, ""))->Params.empty());
  // Skipping also sends an empty password, but with the skip flag, and goes straight to the
  // scheduler. The error's To parameter names the state an answer needs.
  base::Error queued = node->PostSkip(t->ID);
  ASSERT_EQ(model::CodeOf(queued), model::code::kTaskBadState);
  EXPECT_EQ(model::ErrorOf(queued)->Params.at("To").Text(), "password");
  EXPECT_EQ(model::CodeOf(node->PostPassword(t->ID, "secret")), model::code::kTaskBadState);
  EXPECT_EQ(model::CodeOf(node->PostPassword("nobody", "secret")), model::code::kTaskNotFound);
  EXPECT_EQ(model::CodeOf(node->PostSkip("nobody")), model::code::kTaskNotFound);
}

TEST_F(NodePostTest, SignatureChecksFollowTheSetting) {
  Open();
  ASSERT_TRUE(opts.Sign);
  ASSERT_TRUE(opts.Signs);
  const std::string setup = dir.WriteFile("downloads/Setup.EXE", "MZ").string();
  const std::string zip = dir.WriteFile("downloads/pack.zip", "PK").string();
  // With the setting off, even a file that would qualify is not picked, and calling the check
  // directly gives no result.
  Change([](config::Settings& s) { s.VerifySignatures = false; });
  EXPECT_FALSE(opts.Signs(setup));
  EXPECT_FALSE(opts.Sign(base::Background(), setup));
  Change([](config::Settings& s) { s.VerifySignatures = true; });
  // The upper-case extension counts and two bytes of content are enough to be picked. A zip is not
  // picked, nor is an .exe path where no file exists.
  EXPECT_TRUE(opts.Signs(setup));
  EXPECT_FALSE(opts.Signs(zip));
  EXPECT_FALSE(opts.Signs(saveDir + "/gone.exe"));
  auto sig = opts.Sign(base::Background(), setup);
  ASSERT_TRUE(sig);
  // This system cannot tell, and says so.
  EXPECT_EQ(sig->Status, model::kSignatureUnknown);
  EXPECT_FALSE(sig->Reason.empty());
}

TEST_F(NodePostTest, ADownloadedZipEndsSortedAndExtractedWhereThePlanSays) {
  // Built outside the download folder, so whatever is found there later came from the download.
  const std::string zip = dir.Join("src/pack.zip").string();
  fs::create_directories(dir.Join("src"));
  WriteZip(zip, {{"docs/readme.txt", "read me\n"}, {"docs/more/b.txt", "bee\n"}});
  auto bytes = testing::ReadFile(zip);
  ASSERT_TRUE(bytes);
  testing::HttpServer srv;
  ASSERT_FALSE(srv.Start());
  srv.Serve("/files/pack.zip", {.body = testing::Body::Fixed(*bytes), .content_type = "application/zip"});

  Open();
  Change([](config::Settings& s) {
    // Classify is named before extract, so the archive is moved first and unpacked beside its new
    // place.
    s.PostSteps = {{"classify", true}, {"extract", true}};
    s.Classify = true;
    s.Folders = {{"archive", "Archives"}};
  });
  auto t = node->Submit(base::Background(),
                        {.Resource = model::Resource{.URL = srv.URL("/files/pack.zip"), .Protocol = "http"}});
  ASSERT_TRUE(t) << t.error().Text();
  const std::string id = t->ID;
  // Either end stops the wait, so a failed task shows its error code below at once and not after
  // two minutes.
  ASSERT_TRUE(Until([&] {
    auto got = node->Task(id);
    return got && (got->Status == model::kStatusCompleted || got->Status == model::kStatusFailed);
  }));
  const model::Task done = *node->Task(id);
  ASSERT_EQ(done.Status, model::kStatusCompleted) << (done.Err ? done.Err->Code : "");
  // Sorted into its kind folder first, then extracted there.
  const std::string folder = saveDir + "/Archives";
  EXPECT_EQ(done.Path, folder + "/pack.zip");
  EXPECT_EQ(done.Name, "pack.zip");
  EXPECT_TRUE(fs::exists(done.Path));
  // Everything in the zip lies under docs, so that folder itself is the one path reported.
  EXPECT_EQ(done.Extracted, (std::vector<std::string>{folder + "/docs"}));
  EXPECT_EQ(testing::ReadFile(folder + "/docs/readme.txt").value_or(""), "read me\n");
  EXPECT_EQ(testing::ReadFile(folder + "/docs/more/b.txt").value_or(""), "bee\n");
  EXPECT_FALSE(done.Post);
  EXPECT_FALSE(done.Signature);
  // The archive was moved, not copied: nothing is left where the download first put it.
  EXPECT_FALSE(fs::exists(saveDir + "/pack.zip"));
  // The server is a local of the test and is gone before TearDown runs, so the node is closed here
  // while the server is still up.
  EXPECT_FALSE(node->Close());
  node.reset();
  srv.Close();
}


// A downloaded zip that needs a password waits in the password phase: an empty answer
// is refused and changes nothing, a wrong one asks again with the flag set, the right
// one extracts it; a skipped one completes with the archive left as it is.
TEST_F(NodePostTest, APasswordProtectedZipWaitsForItsAnswer) {
  // The shell's lookup exits with a non-zero code when the tool is missing; the test is then
  // skipped, not failed.
  auto probe = testing::RunProgram({"/bin/sh", "-c", "command -v 7zz"});
  if (!probe || probe->exit_code != 0) GTEST_SKIP() << "7zz is not installed";
  dir.WriteFile("src/top/a.txt", "locked away\n");
  const std::string zip = dir.Join("src/locked.zip").string();
  // Run from inside src, so the archive stores top/a.txt and not a full path. The password is
  // "right", the text after -p.
  auto made = testing::RunProgram({"/usr/bin/env", "-C", dir.Join("src").string(), "7zz", "a", "-bd", "-tzip",
                                   "-mem=AES256", "-pright", zip, "top"});
  ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error().Text());
  auto bytes = testing::ReadFile(zip);
  ASSERT_TRUE(bytes);
  testing::HttpServer srv;
  ASSERT_FALSE(srv.Start());
  srv.Serve("/files/locked.zip", {.body = testing::Body::Fixed(*bytes), .content_type = "application/zip"});
  srv.Serve("/files/skipped.zip", {.body = testing::Body::Fixed(*bytes), .content_type = "application/zip"});

  Open();
  Change([](config::Settings& s) {
    s.PostSteps = {{"extract", true}};
    // Sorting is off, so the archive and what comes out of it stay directly in the download
    // folder.
    s.Classify = false;
  });
  auto submit = [&](const std::string& path) {
    auto t = node->Submit(base::Background(), {.Resource = model::Resource{.URL = srv.URL(path), .Protocol = "http"}});
    EXPECT_TRUE(t) << t.error().Text();
    return t ? t->ID : std::string();
  };
  // True only while the task waits at the password prompt; the flag tells a first question from
  // one repeated after a wrong answer.
  auto asking = [&](const std::string& id, bool wrong) {
    auto t = node->Task(id);
    return t && t->Status == model::kStatusPostProcessing && t->Post && t->Post->Phase == model::kPostPassword &&
           t->Post->Wrong == wrong;
  };
  auto settled = [&](const std::string& id) {
    auto t = node->Task(id);
    return t && (t->Status == model::kStatusCompleted || t->Status == model::kStatusFailed);
  };

  const std::string locked = submit("/files/locked.zip");
  ASSERT_TRUE(Until([&] { return asking(locked, false); }));
  EXPECT_EQ(node->Task(locked)->Post->Step, "extract");
  EXPECT_EQ(node->Task(locked)->Post->Name, "locked.zip");
  EXPECT_EQ(model::CodeOf(node->PostPassword(locked, "")), model::code::kAPIBadRequest);
  EXPECT_TRUE(asking(locked, false));
  // No error here means that the answer was taken, not that it fits. A wrong password shows only
  // when the prompt returns with its flag set.
  ASSERT_FALSE(node->PostPassword(locked, "wrong"));
  ASSERT_TRUE(Until([&] { return asking(locked, true); }));
  ASSERT_FALSE(node->PostPassword(locked, "right"));
  ASSERT_TRUE(Until([&] { return settled(locked); }));
  const model::Task done = *node->Task(locked);
  ASSERT_EQ(done.Status, model::kStatusCompleted) << (done.Err ? done.Err->Code : "");
  EXPECT_EQ(done.Extracted, (std::vector<std::string>{saveDir + "/top"}));
  EXPECT_EQ(testing::ReadFile(saveDir + "/top/a.txt").value_or(""), "locked away\n");
  EXPECT_FALSE(done.Post);

  // The same bytes under another path make a new task, which asks from the start with the flag
  // clear: the password given for the first is not reused.
  const std::string skipped = submit("/files/skipped.zip");
  ASSERT_TRUE(Until([&] { return asking(skipped, false); }));
  ASSERT_FALSE(node->PostSkip(skipped));
  ASSERT_TRUE(Until([&] { return settled(skipped); }));
  const model::Task left = *node->Task(skipped);
  EXPECT_EQ(left.Status, model::kStatusCompleted);
  EXPECT_TRUE(left.Extracted.empty());
  EXPECT_EQ(left.Path, saveDir + "/skipped.zip");
  EXPECT_TRUE(fs::exists(left.Path));
  // The task has completed and no longer waits for an answer, so a second skip is refused for its
  // state.
  EXPECT_EQ(model::CodeOf(node->PostSkip(skipped)), model::code::kTaskBadState);
  EXPECT_FALSE(node->Close());
  node.reset();
  srv.Close();
}

}  // namespace
}  // namespace wendloft::core
