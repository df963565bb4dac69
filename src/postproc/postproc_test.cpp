/*
 * Exercises the pipeline and its three steps on real files in temporary folders. Archives come
 * from the 7zz program or from the RAR fixture writers, and small fake steps and reporters stand
 * in for failures and for the user. Extraction claims are process-wide, so separate Extract
 * objects within a test still see each other's claims. Several tests depend on that: a skipped set
 * must be free again for the next run, and a finished one must stay taken.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/file.h"
#include "postproc/postproc.h"
#include "postproc/unpack/rar_fixture.h"
#include "model/codes.h"
#include "model/error.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace wendloft::postproc {
namespace {

namespace fs = std::filesystem;

// Marks the path before returning the given error, so a test can tell whether the step ran even
// when it fails. An empty error makes it a step that succeeds.
class failStep final : public Step {
 public:
  explicit failStep(base::Error e) : err_(std::move(e)) {}
  std::string_view Name() const override { return "boom"; }
  base::Error Run(const base::Context&, Job& job) override {
    job.Path += "!";
    return err_;
  }

 private:
  base::Error err_;
};

// Covers four runs: no steps at all, a context cancelled beforehand, an uncoded error and a coded
// one.
TEST(PipelineTest, StepsAndErrors) {
  Job job;
  job.Path = "/x";
  auto [same, err] = Pipeline{}.Run(base::Background(), job);
  EXPECT_FALSE(err);
  EXPECT_EQ(same.Path, "/x");

  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  // This step would succeed, so the error can only come from the pipeline's own check, and the
  // unmarked path shows that the step never ran.
  Pipeline p{{std::make_shared<failStep>(base::Error{})}, {}};
  auto [untouched, cerr] = p.Run(ctx, job);
  EXPECT_TRUE(base::Is(cerr, base::ErrCanceled));
  EXPECT_EQ(untouched.Path, "/x");

  const base::Error plain = base::New("it broke");
  // Steps is empty here, so the step can only come from Resolve.
  Pipeline wrapped{{}, [&] { return StepList{std::make_shared<failStep>(plain)}; }};
  auto [changed, ierr] = wrapped.Run(base::Background(), job);
  // The job comes back as the failing step left it, not rolled back to "/x".
  EXPECT_EQ(changed.Path, "/x!");
  EXPECT_EQ(model::CodeOf(ierr), "internal");
  EXPECT_TRUE(base::Is(ierr, plain));
  // "boom" is the step's Name(), put in front of the original text; the original error stays
  // reachable through Is.
  EXPECT_EQ(model::ErrorOf(ierr)->Err.Text(), "boom: it broke");

  const base::Error coded = model::Errorf(model::code::kDiskWrite);
  auto [j2, perr] = Pipeline{{std::make_shared<failStep>(coded)}, {}}.Run(base::Background(), job);
  // The very same error is expected, not a wrapper around it.
  EXPECT_TRUE(perr.SameAs(coded));
}

// Runs Verify over a file holding "abc" with different spellings of algorithm and digest. Case and
// hyphens in the name, and case and surrounding blanks in the value, must not matter; an empty
// name or value means there is nothing to compare.
TEST(VerifyTest, Algorithms) {
  testing::TempDir tmp;
  const std::string path = tmp.WriteFile("f.bin", "abc").string();
  struct Case {
    const char* algo;
    const char* value;
    std::string code;  // "" for success
  };
  const Case cases[] = {
      {"SHA256", "  BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD \t", ""},
      {"sha-256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", ""},
      {"MD5", "900150983cd24fb0d6963f7d28e17f72", ""},
      {"Sha-1", "a9993e364706816aba3e25717850c26c9cd0d89d", ""},
      {"sha512",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
       ""},
      {"", "", ""},
      {"sha256", "", ""},
      {"SHA256", "00", "checksum.mismatch"},
      {"crc32", "352441C2", ""},
      {"CRC-32", "352441c3", "checksum.mismatch"},
      {"whirlpool", "00", ""},  // not known: passes unchecked
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.algo);
    Job job;
    job.Path = path;
    job.Resource.Checksum = model::Checksum{c.algo, c.value};
    base::Error e = Verify{}.Run(base::Background(), job);
    EXPECT_EQ(model::CodeOf(e), c.code) << e.Text();
    if (!c.code.empty()) {
      // The parameter keeps the spelling the resource used, such as "CRC-32", not a normalised
      // form.
      EXPECT_EQ(model::ErrorOf(e)->Params.at("Algo").Text(), c.algo);
    }
  }
  Job job;
  job.Path = path;
  job.Resource.Checksum = model::Checksum{"SHA256", "00"};
  // The text gives the computed digest first and the wanted one second.
  EXPECT_EQ(model::ErrorOf(Verify{}.Run(base::Background(), job))->Err.Text(),
            "SHA256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad, want 00");
  // A file that cannot be read is a disk error, not a mismatch.
  job.Path = tmp.Join("absent").string();
  EXPECT_EQ(model::CodeOf(Verify{}.Run(base::Background(), job)), "disk.write");

  // An algorithm it does not know: the step says the file was not checked.
  struct heard final : Reporter {
    // One entry for each Progress call: the step, a blank, then the name.
    std::vector<std::string> names;
    base::Result<PasswordAnswer> Password(const base::Context&, std::string_view, std::string_view, bool) override {
      return PasswordAnswer{"", true};
    }
    void Progress(std::string_view step, std::string_view name, std::int64_t, std::int64_t) override {
      names.push_back(std::string(step) + " " + std::string(name));
    }
  } rep;
  job.Report = &rep;
  job.Resource.Checksum = model::Checksum{"whirlpool", "00"};
  EXPECT_FALSE(Verify{}.Run(base::Background(), job));
  // The step succeeds, so this single message is the only sign that nothing was compared.
  EXPECT_EQ(rep.names, std::vector<std::string>{"verify whirlpool: not checked"});
}

// Answers password prompts from a script and records them.
class scriptedReporter final : public Reporter {
 public:
  // Used from the front, one per prompt. Once they run out each prompt is answered with Skip,
  // which also keeps a password loop from going on for ever.
  std::deque<PasswordAnswer> answers;
  std::vector<std::pair<std::string, bool>> asked;  // name, wrong
  std::atomic<int> progress{0};

  base::Result<PasswordAnswer> Password(const base::Context&, std::string_view, std::string_view name,
                                        bool wrong) override {
    // Recorded before an answer is picked, so prompts that end in a skip count too.
    asked.emplace_back(std::string(name), wrong);
    if (answers.empty()) return PasswordAnswer{"", true};
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  void Progress(std::string_view, std::string_view, std::int64_t, std::int64_t) override { ++progress; }
};

// Gives each test a source tree, src/top/a.txt, and a download folder dl that receives the
// archives. Tests are skipped where 7zz is not installed.
struct ExtractStepTest : ::testing::Test {
  testing::TempDir tmp;
  // Must stay declared after tmp, because members are initialised in order and this one uses
  // tmp.Path().
  fs::path dl = tmp.Path() / "dl";
  void SetUp() override {
    // The shell's command -v exits with a non-zero status when it finds no such program.
    auto r = testing::RunProgram({"/bin/sh", "-c", "command -v 7zz"});
    if (!r || r->exit_code != 0) GTEST_SKIP() << "7zz is not installed";
    tmp.WriteFile("src/top/a.txt", "hello");
    fs::create_directories(dl);
  }
  // Runs 7zz with src as its working directory, so entries are stored as top/... and not under the
  // temporary path. The archive path is absolute and therefore still lands in dl.
  void sevenZip(const std::vector<std::string>& extra, const std::string& archive) {
    std::vector<std::string> argv = {"/usr/bin/env", "-C", (tmp.Path() / "src").string(), "7zz", "a", "-bd"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back((dl / archive).string());
    argv.push_back("top");
    auto r = testing::RunProgram(argv);
    ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().Text());
  }
};

// Neither a file that is no archive volume nor a path that does not exist is an error.
TEST_F(ExtractStepTest, NothingToDo) {
  Job job;
  job.Path = tmp.WriteFile("dl/readme.txt", "x").string();
  EXPECT_FALSE(Extract{}.Run(base::Background(), job));
  job.Path = (dl / "gone.7z").string();
  EXPECT_FALSE(Extract{}.Run(base::Background(), job));
  EXPECT_TRUE(job.Extracted.empty());
}

// Runs two encrypted archives through one folder job, after a run without a reporter that must
// leave the first one free to be claimed again.
TEST_F(ExtractStepTest, PasswordsAndDeletion) {
  sevenZip({"-pright"}, "a.7z");
  sevenZip({"-tzip", "-mem=AES256", "-pright"}, "b.zip");
  // Without a reporter an encrypted archive is skipped.
  Job quiet;
  quiet.Path = (dl / "a.7z").string();
  EXPECT_FALSE(Extract{}.Run(base::Background(), quiet));
  EXPECT_TRUE(quiet.Extracted.empty());

  // A wrong answer asks again with the flag set; the second set reuses the password.
  scriptedReporter rep;
  // Two answers are enough for two archives: "wrong" and "right" go to a.7z, and b.zip opens with
  // the remembered "right" without a prompt.
  rep.answers = {{"wrong", false}, {"right", false}};
  Job job;
  job.Path = dl.string();
  job.Report = &rep;
  Extract step;
  step.DeleteArchive = [] { return true; };
  ASSERT_FALSE(step.Run(base::Background(), job));
  // The flag is false at first, as no password had been refused yet, and true after "wrong".
  EXPECT_EQ(rep.asked, (std::vector<std::pair<std::string, bool>>{{"a.7z", false}, {"a.7z", true}}));
  ASSERT_EQ(job.Extracted.size(), 2u);
  EXPECT_EQ(job.Extracted[0], (dl / "top").string());
  // Files are visited in name order, so a.7z takes "top" and b.zip has to use the next free name.
  EXPECT_EQ(job.Extracted[1], (dl / "top (2)").string());
  EXPECT_FALSE(fs::exists(dl / "a.7z"));
  EXPECT_FALSE(fs::exists(dl / "b.zip"));
  EXPECT_GT(rep.progress.load(), 0);
}

TEST_F(ExtractStepTest, SkipAndDeletedArchivePath) {
  sevenZip({"-pright"}, "s.7z");
  scriptedReporter rep;  // no answers: skip
  Job job;
  job.Path = (dl / "s.7z").string();
  job.Report = &rep;
  EXPECT_FALSE(Extract{}.Run(base::Background(), job));
  EXPECT_TRUE(job.Extracted.empty());
  // One prompt, answered with a skip, ends the attempt; it is not repeated.
  EXPECT_EQ(rep.asked.size(), 1u);

  // Skipping released the claim; with the password it extracts and the path follows.
  rep.answers = {{"right", false}};
  Extract step;
  step.DeleteArchive = [] { return true; };
  ASSERT_FALSE(step.Run(base::Background(), job));
  // The job's own file was the deleted archive, so the path now names the folder.
  EXPECT_EQ(job.Path, (dl / "top").string());
}

// Checks a set of several volumes first with its last one absent, then with one task per volume
// running at the same time.
TEST_F(ExtractStepTest, SplitSetOnceAcrossTasks) {
  // With -mx0 the data is stored uncompressed. 6003 bytes here and 5 in a.txt exceed two volumes
  // of 2048 bytes, so there are at least three.
  tmp.WriteFile("src/top/noise.bin", std::string(6000, 'n') + "end");
  sevenZip({"-mx0", "-v2k"}, "v.7z");
  std::vector<std::string> volumes;
  for (const auto& e : fs::directory_iterator(dl)) volumes.push_back(e.path().string());
  // Directory order is unspecified; sorting puts the first volume in front and the last at the
  // back.
  std::sort(volumes.begin(), volumes.end());
  ASSERT_GE(volumes.size(), 3u);

  // A task that finishes while a volume is absent skips the set.
  const std::string last = volumes.back();
  fs::rename(last, last + ".hidden");
  Job early;
  early.Path = volumes.front();
  ASSERT_FALSE(Extract{}.Run(base::Background(), early));
  EXPECT_TRUE(early.Extracted.empty());
  fs::rename(last + ".hidden", last);

  // Tasks of every volume race; the set is extracted once.
  std::atomic<int> extracted{0};
  // Holds the threads until all have arrived, so that their claims really collide.
  std::barrier start(static_cast<std::ptrdiff_t>(volumes.size()));
  std::vector<std::jthread> threads;
  for (const auto& v : volumes) {
    threads.emplace_back([&, v] {
      Job job;
      job.Path = v;
      start.arrive_and_wait();
      EXPECT_FALSE(Extract{}.Run(base::Background(), job));
      extracted += static_cast<int>(job.Extracted.size());
    });
  }
  // Destroying the jthreads joins them, so the count below is final.
  threads.clear();
  // Nothing is deleted here, so a task arriving late still finds the complete set; the claim kept
  // after success is what stops it.
  EXPECT_EQ(extracted.load(), 1);
  EXPECT_EQ(*testing::ReadFile(dl / "top" / "a.txt"), "hello");
}

// Split RAR sets downloaded as one task per volume, the last volume coming last.
TEST(ExtractRarTest, SetWaitsForItsLastVolumeAndIsDeletedOnlyOnceExtracted) {
  namespace fx = unpack::fixture;
  std::string data(300000, '\0');
  // The i / 251 term shifts the pattern, so blocks of 256 bytes differ: data[0] is 0 and data[256]
  // is 1793, which is 1 as a byte. Swapped or repeated pieces would show up in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  struct Case {
    const char* label;
    // Writes the set into the given folder and returns the volume paths; the test relies on the
    // last volume being at the back.
    std::function<std::vector<std::string>(const std::string&)> write;
  };
  const Case cases[] = {
      {"rar5", [&](const std::string& d) { return fx::WriteRar5(d, "film", {{"film.bin", data}}, 3); }},
      {"rar4", [&](const std::string& d) { return fx::WriteRar4(d, "film", {{"film.bin", data}}, 3); }},
      {"rar4 old names",
       [&](const std::string& d) { return fx::WriteRar4(d, "film", {{"film.bin", data}}, 3, fx::RarNaming::kOld); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir tmp;
    const std::string dir = tmp.Path().string();
    const auto volumes = c.write(dir);
    ASSERT_EQ(volumes.size(), 3u);
    // Kept in memory while the file is removed, to be written back later as if its download had
    // just finished.
    const std::string last = *testing::ReadFile(volumes.back());
    fs::remove(volumes.back());
    Extract step;
    // Deletion is on from the start, so the early runs also prove that an incomplete set loses no
    // volumes.
    step.DeleteArchive = [] { return true; };
    // Stops before the last of the three volumes, so v takes the values 0 and 1.
    for (std::size_t v = 0; v + 1 < volumes.size(); ++v) {
      Job job;
      job.Path = volumes[v];
      EXPECT_FALSE(step.Run(base::Background(), job));
      EXPECT_TRUE(job.Extracted.empty());
      EXPECT_EQ(job.Path, volumes[v]);
    }
    for (std::size_t v = 0; v + 1 < volumes.size(); ++v) EXPECT_TRUE(fs::exists(volumes[v])) << volumes[v];
    EXPECT_FALSE(fs::exists(tmp.Path() / "film"));

    ASSERT_FALSE(base::WriteFile(volumes.back(), last, 0644));
    Job job;
    // The job names the last volume, yet the whole set must be extracted and all three volumes
    // deleted.
    job.Path = volumes.back();
    ASSERT_FALSE(step.Run(base::Background(), job));
    ASSERT_EQ(job.Extracted, std::vector<std::string>{dir + "/film"});
    EXPECT_EQ(*testing::ReadFile(tmp.Path() / "film" / "film.bin"), data);
    for (const auto& v : volumes) EXPECT_FALSE(fs::exists(v)) << v;
  }
}

// An entry of another length than its header gives fails the step; the archive stays.
TEST(ExtractRarTest, EntryOfAnotherLengthFailsAndDeletesNothing) {
  namespace fx = unpack::fixture;
  struct Case {
    const char* label;
    std::string data;
    // The length written in the entry's header: 8000 for 5000 bytes of data, or 0 for 9 bytes.
    std::int64_t declared;
  };
  const Case cases[] = {
      {"shorter than declared", std::string(5000, 's'), 8000},
      {"declared empty, holds data", "not empty", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir tmp;
    fx::RarEntry entry{"f.bin", c.data};
    entry.declared = c.declared;
    const auto paths = fx::WriteRar5(tmp.Path().string(), "pack", {entry});
    Extract step;
    step.DeleteArchive = [] { return true; };
    Job job;
    job.Path = paths[0];
    base::Error e = step.Run(base::Background(), job);
    auto coded = model::ErrorOf(e);
    ASSERT_TRUE(coded) << e.Text();
    // The failure must reach the caller with its code, and the job must look as if the step had
    // not run.
    EXPECT_EQ(coded->Code, "post.extract_corrupt");
    EXPECT_TRUE(job.Extracted.empty());
    EXPECT_EQ(job.Path, paths[0]);
    EXPECT_TRUE(fs::exists(paths[0]));
    // Nothing partly extracted may remain, neither as a folder nor as a loose file.
    EXPECT_FALSE(fs::exists(tmp.Path() / "pack"));
    EXPECT_FALSE(fs::exists(tmp.Path() / "f.bin"));
  }
}

TEST_F(ExtractStepTest, TorrentFolderDepthAndErrors) {
  // Volumes eight folders below the root are found, nine are not.
  std::string eight = "t/1/2/3/4/5/6/7/8", nine = eight + "/9";
  fs::create_directories(dl / nine);
  // Folder t is depth 0 and the folder named 8 is depth 8, the deepest one still read.
  sevenZip({}, eight + "/deep8.7z");
  sevenZip({}, nine + "/deep9.7z");
  Job job;
  job.Path = (dl / "t").string();
  ASSERT_FALSE(Extract{}.Run(base::Background(), job));
  // The content lands beside its archive, in the deep folder, not at the torrent's root.
  EXPECT_EQ(job.Extracted, std::vector<std::string>{(dl / eight / "top").string()});

  // A damaged archive fails the step with its coded error and the archive's name.
  tmp.WriteFile("src/top/noise.bin", std::string(20000, 'n'));
  sevenZip({"-mx0"}, "bad.7z");
  // The 20000 bytes of noise are stored uncompressed, so cutting the file in half is sure to lose
  // content.
  fs::resize_file(dl / "bad.7z", fs::file_size(dl / "bad.7z") / 2);
  Job bad;
  bad.Path = (dl / "bad.7z").string();
  base::Error e = Extract{}.Run(base::Background(), bad);
  auto coded = model::ErrorOf(e);
  ASSERT_TRUE(coded) << e.Text();
  EXPECT_EQ(coded->Code, "post.extract_corrupt");
  EXPECT_EQ(coded->Params.at("Name").Text(), "bad.7z");
}

// Follows one job through both steps: Extract deletes pack.7z and sets the path to dl/top, which
// lies directly in the save folder, and Classify then moves that whole folder. Without the
// deletion the path would still name the archive.
TEST_F(ExtractStepTest, ClassifyAfterDeletion) {
  sevenZip({}, "pack.7z");
  Extract extract;
  extract.DeleteArchive = [] { return true; };
  Classify classify;
  classify.Folders = [] { return std::map<std::string, std::string>{{"doc", "Documents"}}; };
  Job job;
  job.Task.SaveDir = dl.string();
  job.Path = (dl / "pack.7z").string();
  // The steps are copied into the pipeline, so their callbacks must be set before this point.
  auto [done, err] = Pipeline{{std::make_shared<Extract>(extract), std::make_shared<Classify>(classify)}, {}}.Run(
      base::Background(), job);
  ASSERT_FALSE(err) << err.Text();
  // The extracted folder "top" has no known extension, so it counts as a document.
  EXPECT_EQ(done.Path, (dl / "Documents" / "top").string());
  EXPECT_EQ(*testing::ReadFile(dl / "Documents" / "top" / "a.txt"), "hello");
}

TEST(ClassifyTest, KindFolders) {
  testing::TempDir tmp;
  const std::string save = tmp.Path().string();
  // Occupies the target name, so the move must choose another one and leave this file alone.
  tmp.WriteFile("Video/clip.mp4", "old");
  Classify step;
  // An empty folder name means that the kind is not moved.
  step.Folders = [] { return std::map<std::string, std::string>{{"video", "Video"}, {"doc", ""}}; };

  Job job;
  // The trailing slash checks that the save folder is compared in cleaned form.
  job.Task.SaveDir = save + "/";
  job.Path = tmp.WriteFile("clip.mp4", "new").string();
  ASSERT_FALSE(step.Run(base::Background(), job));
  EXPECT_EQ(job.Path, save + "/Video/clip (1).mp4");
  EXPECT_EQ(*testing::ReadFile(job.Path), "new");
  // The placeholder that reserved the name must be gone after the move.
  EXPECT_FALSE(fs::exists(job.Path + ".wendpart"));

  struct Case {
    const char* label;
    std::string path;
    std::string protocol;
  };
  // Each file stays for a reason of its own: its folder is not the save folder, its protocol is a
  // torrent's, or its kind maps to an empty name.
  const Case stays[] = {
      {"sub-folder", tmp.WriteFile("batch/clip.mp4", "b").string(), "http"},
      {"torrent", tmp.WriteFile("t.mp4", "t").string(), "bt"},
      {"kind without folder", tmp.WriteFile("notes", "n").string(), "http"},
  };
  for (const auto& c : stays) {
    SCOPED_TRACE(c.label);
    Job j;
    j.Task.SaveDir = save;
    j.Resource.Protocol = c.protocol;
    j.Path = c.path;
    ASSERT_FALSE(step.Run(base::Background(), j));
    EXPECT_EQ(j.Path, c.path);
  }
  Classify off;
  // The callback exists but returns no map, which switches sorting off just like having no
  // callback.
  off.Folders = [] { return std::nullopt; };
  Job j;
  j.Task.SaveDir = save;
  j.Path = tmp.WriteFile("other.mp4", "o").string();
  ASSERT_FALSE(off.Run(base::Background(), j));
  EXPECT_TRUE(fs::exists(j.Path));
}

}  // namespace
}  // namespace wendloft::postproc
