/*
 * Checks that an in-memory file tree and one backed by a folder on disk give the same answers for
 * lookups, bounded reads, listings and walks. One fixed set of files feeds both: the fixture
 * either hands the map over directly or first writes it under a temporary folder, and the
 * parameterized tests then see only the common tree interface. Expected error texts are therefore
 * shared too, and must not depend on the storage behind the tree. Links and pipes have no
 * counterpart in the map, so a separate test builds them on disk and covers the folder tree alone.
 */
#include "base/tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "base/file.h"

namespace wendloft::base {
namespace {

// The same files for both kinds of tree.
const std::map<std::string, std::string> kFiles = {
    {"manifest.json", "{}"},
    {"icon.svg", "<svg/>"},
    {"locales/en.json", "{\"a\":\"b\"}"},
    {"locales/zh-CN.json", "{}"},
    {"locales/en-x.json/inner", "1"},
    {"lib/a-b.js", "x"},
    {"lib/a/c.js", "yy"},
};

// mkdtemp replaces the X characters in place, so it needs a writable string, and the same string
// then holds the name of the folder it created.
std::filesystem::path MakeTempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "tree-XXXXXX").string();
  if (!mkdtemp(templ.data())) std::abort();
  return templ;
}

class TreeTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam()) {
      tree_ = std::make_unique<MapTree>(kFiles);
      return;
    }
    dir_ = MakeTempDir();
    root_ = dir_ / "plugin";
    for (const auto& [name, bytes] : kFiles) {
      auto p = root_ / name;
      std::filesystem::create_directories(p.parent_path());
      // The temporary stream is closed at the end of this statement, so the bytes are on disk
      // before the tree is built.
      std::ofstream(p, std::ios::binary) << bytes;
    }
    tree_ = std::make_unique<DirTree>(root_.string());
  }
  void TearDown() override {
    // For the map tree dir_ was never set, so there is nothing to remove.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::filesystem::path root_;
  std::unique_ptr<FileTree> tree_;
};

TEST_P(TreeTest, StatReadsFilesAndFolders) {
  struct {
    const char* path;
    bool dir;
    std::int64_t size;
    const char* name;
  } found[] = {
      {".", true, 0, "."},
      {"manifest.json", false, 2, "manifest.json"},
      {"locales", true, 0, "locales"},
      {"locales/en-x.json", true, 0, "en-x.json"},
      {"lib/a/c.js", false, 2, "c.js"},
  };
  for (const auto& c : found) {
    auto e = tree_->Stat(c.path);
    ASSERT_TRUE(e) << c.path << ": " << e.error().Text();
    EXPECT_EQ(e->Dir, c.dir) << c.path;
    EXPECT_EQ(e->Name, c.name) << c.path;
    // Sizes are compared for files only; the zeros given for folders are not checked.
    if (!c.dir) {
      EXPECT_EQ(e->Size, c.size) << c.path;
    }
  }
  // "manifest.json/x" goes through a file as if it were a folder, and "lib/a/c" is only the
  // beginning of "lib/a/c.js"; both must count as missing, just like a plain unknown name.
  for (const char* missing : {"nothing", "locales/fr.json", "manifest.json/x", "lib/a/c"}) {
    auto e = tree_->Stat(missing);
    ASSERT_FALSE(e) << missing;
    EXPECT_TRUE(Is(e.error(), ErrNotExist)) << e.error().Text();
    EXPECT_TRUE(e.error().Text().starts_with(std::string("stat ") + missing + ": "))
        << "errors name the path inside the tree: " << e.error().Text();
  }
}

TEST_P(TreeTest, InvalidPathsNameNothing) {
  // The file system itself would resolve several of these, such as "lib//a-b.js" or
  // "lib/../manifest.json", to files that exist, so a folder tree has to reject them by their
  // spelling.
  for (const char* bad : {"", "/manifest.json", "./manifest.json", "lib//a-b.js", "lib/", "../x",
                          "lib/../manifest.json", "lib/./a-b.js"}) {
    EXPECT_FALSE(tree_->Stat(bad)) << bad;
    EXPECT_FALSE(tree_->Read(bad, 100)) << bad;
    EXPECT_FALSE(tree_->List(bad)) << bad;
  }
}

TEST_P(TreeTest, ReadHonoursItsLimit) {
  // The limit is inclusive: the file holds 6 bytes, so 6 succeeds and 5 fails instead of returning
  // a shortened text.
  auto exact = tree_->Read("icon.svg", 6);
  ASSERT_TRUE(exact) << exact.error().Text();
  EXPECT_EQ(*exact, "<svg/>");
  auto over = tree_->Read("icon.svg", 5);
  ASSERT_FALSE(over);
  EXPECT_TRUE(Is(over.error(), ErrTooLarge));
  EXPECT_EQ(over.error().Text(), "read icon.svg: file is too large (more than 5 bytes)");

  auto folder = tree_->Read("locales", 100);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().Text(), "read locales: is a directory");
  auto missing = tree_->Read("none.js", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open none.js: no such file or directory");
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));
}

TEST_P(TreeTest, ListAndWalkGoByName) {
  auto lib = tree_->List("lib");
  ASSERT_TRUE(lib) << lib.error().Text();
  ASSERT_EQ(lib->size(), 2u);
  // "a" sorts before "a-b.js" although "lib/a-b.js" sorts before "lib/a/c.js".
  EXPECT_EQ((*lib)[0].Name, "a");
  EXPECT_TRUE((*lib)[0].Dir);
  EXPECT_EQ((*lib)[1].Name, "a-b.js");
  EXPECT_EQ((*lib)[1].Size, 1);
  EXPECT_FALSE(tree_->List("manifest.json"));
  EXPECT_TRUE(Is(tree_->List("none").error(), ErrNotExist));

  std::vector<std::string> seen;
  ASSERT_FALSE(WalkTree(*tree_, ".", [&](const std::string& path, const TreeEntry& e) -> Error {
    seen.push_back(path + (e.Dir ? "/" : ""));
    return {};
  }));
  // A folder comes right before its contents, and siblings are ordered by bare name: "en-x.json"
  // precedes "en.json" because '-' sorts before '.'.
  const std::vector<std::string> want = {
      "./",          "icon.svg",        "lib/",           "lib/a/",          "lib/a/c.js",
      "lib/a-b.js",  "locales/",        "locales/en-x.json/", "locales/en-x.json/inner",
      "locales/en.json", "locales/zh-CN.json", "manifest.json",
  };
  EXPECT_EQ(seen, want);

  // The callback's error ends the walk.
  const Error stop = New("stop");
  size_t visits = 0;
  Error got = WalkTree(*tree_, "locales", [&](const std::string& path, const TreeEntry&) -> Error {
    ++visits;
    return path == "locales/en-x.json" ? stop : Error{};
  });
  EXPECT_TRUE(got.SameAs(stop));
  // The two visits are "locales" itself and "locales/en-x.json"; neither "inner" nor the later
  // siblings are reached.
  EXPECT_EQ(visits, 2u);
  EXPECT_TRUE(Is(WalkTree(*tree_, "none", [](const std::string&, const TreeEntry&) { return Error{}; }),
                 ErrNotExist));
}

INSTANTIATE_TEST_SUITE_P(Trees, TreeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dir" : "Map"; });

// A folder tree follows links that stay inside and never one that leads out.
TEST(DirTree, StaysInsideItsFolder) {
  auto top = MakeTempDir();
  auto root = top / "plugin";
  std::filesystem::create_directories(root / "sub");
  std::ofstream(top / "secret.txt") << "outside";
  std::ofstream(root / "sub" / "inside.txt") << "inside";
  std::filesystem::create_symlink("../secret.txt", root / "up");
  std::filesystem::create_symlink((top / "secret.txt").string(), root / "abs");
  std::filesystem::create_symlink("sub/inside.txt", root / "ok");
  // Resolved from "sub", ".." is the root, so following this link during a walk would come back to
  // "sub/loop" again and again.
  std::filesystem::create_symlink("..", root / "sub" / "loop");
  // Nothing writes to this pipe, so an ordinary blocking open for reading would wait forever; the
  // read below has to fail without waiting.
  ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
  DirTree tree(root.string());

  for (const char* out : {"up", "abs"}) {
    EXPECT_TRUE(Is(tree.Read(out, 100).error(), ErrNotExist)) << out;
    EXPECT_TRUE(Is(tree.Stat(out).error(), ErrNotExist)) << out;
  }
  auto ok = tree.Read("ok", 100);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(*ok, "inside");
  auto fifo = tree.Read("fifo", 100);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().Text(), "read fifo: not a regular file");

  // Links are listed, not walked into: the loop back to the root ends.
  // The listing tells links and pipes from plain files and folders.
  std::vector<std::string> seen, irregular;
  ASSERT_FALSE(WalkTree(tree, ".", [&](const std::string& path, const TreeEntry& e) -> Error {
    seen.push_back(path);
    if (e.Irregular) irregular.push_back(path);
    return {};
  }));
  // "ok" is irregular here although Read follows it to a plain file, because a listing describes
  // the link and not its target.
  EXPECT_EQ(seen, (std::vector<std::string>{".", "abs", "fifo", "ok", "sub", "sub/inside.txt", "sub/loop", "up"}));
  EXPECT_EQ(irregular, (std::vector<std::string>{"abs", "fifo", "ok", "sub/loop", "up"}));
  // remove_all deletes links without following them, so "loop" does no harm here.
  std::filesystem::remove_all(top);
}

}  // namespace
}  // namespace wendloft::base
