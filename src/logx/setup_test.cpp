/*
 * Checks log set-up on real files, each test in its own temporary folder. A test lays out the
 * files an earlier run would have left, calls Setup, logs through the process-wide default logger
 * and reads the folder back. Since Setup replaces that default, the fixture keeps the logger it
 * found and puts it back afterwards. An Error converts to true when it holds a failure, so
 * EXPECT_FALSE on Close expects success.
 */
#include "logx/capture.h"
#include "logx/setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/file.h"

namespace wendloft::logx {
namespace {

namespace fs = std::filesystem;

using Capture = MemoryWriter;

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "logx-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so tmpl holds the real path only after
    // this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    SetDefault(saved_);
    fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  std::string Read(const std::string& name) const {
    std::ifstream f(Path(name), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  bool Exists(const std::string& name) const { return fs::exists(Path(name)); }

  // Read when the fixture is built, before a test body can call Setup, so it is the logger from
  // before the test.
  Logger saved_ = Default();
  fs::path dir_;
};

TEST_F(SetupTest, RotatesOnlyAboveTenMiB) {
  struct Case {
    std::uintmax_t size;
    bool rotated;
  };
  // The limit is 10 * 1024 * 1024 = 10485760 and the comparison is strict, so one byte more is the
  // smallest size that rotates.
  for (const Case c : {Case{10485760, false}, Case{10485761, true}}) {
    // Starts each case with an empty folder, so that a copy left by one cannot be taken for a
    // rotation in the next.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    Write("wendloft.log", "");
    fs::resize_file(Path("wendloft.log"), c.size);
    auto file = logx::Setup(dir_.string(), Level::Info);
    ASSERT_TRUE(file) << file.error().Text();
    EXPECT_EQ(Exists("wendloft.1.log"), c.rotated) << c.size;
    EXPECT_EQ(fs::file_size(Path("wendloft.log")), c.rotated ? 0 : c.size) << c.size;
    if (c.rotated) {
      EXPECT_EQ(fs::file_size(Path("wendloft.1.log")), c.size);
    }
    EXPECT_FALSE(Exists("wendloft.2.log"));
    EXPECT_FALSE((*file)->Close());
  }
}

TEST_F(SetupTest, RotationShiftsTheCopiesAndDropsTheOldest) {
  Write("wendloft.log", std::string(10485761, 'c'));
  Write("wendloft.1.log", "one");
  Write("wendloft.2.log", "two");
  Write("wendloft.3.log", "three");
  auto file = logx::Setup(dir_.string(), Level::Info);
  ASSERT_TRUE(file);
  EXPECT_EQ(Read("wendloft.3.log"), "two");
  EXPECT_EQ(Read("wendloft.2.log"), "one");
  EXPECT_EQ(fs::file_size(Path("wendloft.1.log")), 10485761u);
  EXPECT_EQ(Read("wendloft.log"), "");
  EXPECT_FALSE(Exists("wendloft.4.log"));
  EXPECT_FALSE((*file)->Close());
}

TEST_F(SetupTest, WritesRedactedRecordsToTheFileThenTheSecondWriter) {
  auto second = std::make_shared<Capture>();
  // The trailing slash checks that joining the folder and the file name still leads to the path
  // that Path builds.
  auto file = logx::Setup(dir_.string() + "/", Level::Info, second);
  ASSERT_TRUE(file);
  struct stat st {};
  ASSERT_EQ(::stat(Path("wendloft.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Info("opening a link", {{"url", "https://u:p@h.example/x?sig=1"}, {"password", "p"}});
  Debug("below the level");
  std::string text = Read("wendloft.log");
  EXPECT_NE(text.find(" level=INFO msg=\"opening a link\" url=\"https://redacted@h.example/x?sig=redacted\" "
                      "password=[redacted]\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("below the level"), std::string::npos);
  // The handler formats a record once and hands the same line to both writers, so the texts match
  // to the byte, time included.
  EXPECT_EQ(second->Text(), text);

  // After Close the file takes no more records; the second writer gets none either.
  EXPECT_FALSE((*file)->Close());
  Info("after close");
  EXPECT_EQ(Read("wendloft.log"), text);
  EXPECT_EQ(second->Text(), text);
}

TEST_F(SetupTest, AppendsToAnExistingLog) {
  Write("wendloft.log", "earlier\n");
  auto file = logx::Setup(dir_.string(), Level::Info);
  ASSERT_TRUE(file);
  Warn("again");
  std::string text = Read("wendloft.log");
  EXPECT_TRUE(text.starts_with("earlier\ntime=")) << text;
  EXPECT_TRUE(text.ends_with(" level=WARN msg=again\n")) << text;
  EXPECT_FALSE((*file)->Close());
}

TEST_F(SetupTest, FailureKeepsThePreviousLogger) {
  auto before = std::make_shared<Capture>();
  SetDefault(Logger(NewTextHandler(before)));
  // O_CREAT makes a missing file but not a missing folder, so the open fails with ENOENT before
  // the default logger is touched.
  auto file = logx::Setup(Path("missing"), Level::Info);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().Text(), "open " + Path("missing") + "/wendloft.log: no such file or directory");
  EXPECT_TRUE(base::Is(file.error(), base::ErrNotExist));
  Info("still here");
  EXPECT_NE(before->Text().find("msg=\"still here\""), std::string::npos);
}

}  // namespace
}  // namespace wendloft::logx
