#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

#include "base/file.h"
#include "core/postproc/unpack/internal.h"
#include "core/postproc/unpack/rar_fixture.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace wendloft::unpack {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

// Files as their content, folders as "/", links as "-> target".
Tree treeOf(const fs::path& root) {
  Tree t;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink()) t[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) t[rel] = "/";
    else t[rel] = *testing::ReadFile(it->path());
  }
  return t;
}

// Names in the folder that begin with ".extracting-".
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".extracting-")) out.push_back(e.path().string());
  }
  return out;
}

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

struct ArchiveTest : ::testing::Test {
  testing::TempDir tmp;
  fs::path src = tmp.Path() / "src";
  fs::path out = tmp.Path() / "out";
  Tree want;

  void SetUp() override {
    fs::create_directories(out);
    tmp.WriteFile("src/top/a.txt", "hello\n");
    tmp.WriteFile("src/top/sub/b.txt", "inner file\n");
    tmp.WriteFile("src/top/中文.txt", "cjk name\n");
    tmp.WriteFile("src/top/noise.bin", randomBytes(5000, 7));
    want = treeOf(src / "top");
  }

  // Runs a program in src; skips the test when it is not installed.
  void run(const std::vector<std::string>& argv) {
    std::vector<std::string> full = {"/usr/bin/env", "-C", src.string()};
    full.insert(full.end(), argv.begin(), argv.end());
    auto r = testing::RunProgram(full, std::chrono::seconds(60));
    ASSERT_TRUE(r) << r.error().Text();
    ASSERT_EQ(r->exit_code, 0) << r->out << r->err;
  }
  void need(const char* program) {
    auto r = testing::RunProgram({"/bin/sh", "-c", std::string("command -v ") + program});
    if (!r || r->exit_code != 0) GTEST_SKIP() << program << " is not installed";
  }

  // The sets among the files of out whose names start with prefix.
  Set setOf(const std::string& prefix) {
    std::vector<std::string> paths;
    for (const auto& e : fs::directory_iterator(out)) {
      if (e.path().filename().string().starts_with(prefix)) paths.push_back(e.path().string());
    }
    auto sets = Sets(paths);
    EXPECT_EQ(sets.size(), 1u) << prefix;
    return sets.empty() ? Set{} : sets.front();
  }

  base::Result<Extracted> extract(const Set& s, const std::string& password = "", std::int64_t max_bytes = 0) {
    return Extract(base::Background(), s, password, max_bytes, 0, nullptr);
  }

  void expectExtracted(const Set& s, const std::string& password = "") {
    std::int64_t last_done = -1;
    auto r = Extract(base::Background(), s, password, 0, 0, [&](std::int64_t done, std::int64_t) { last_done = done; });
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Folder, (out / "top").string());
    EXPECT_EQ(treeOf(r->Folder), want);
    EXPECT_EQ(r->Files, 4);
    EXPECT_EQ(last_done, r->Bytes);
    EXPECT_TRUE(leftovers(out).empty());
    fs::remove_all(r->Folder);
  }

  void expectFailure(const Set& s, const base::Error& kind, const std::string& password = "",
                     std::int64_t max_bytes = 0) {
    auto r = extract(s, password, max_bytes);
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), kind)) << r.error().Text();
    EXPECT_TRUE(leftovers(out).empty());
  }
};

TEST_F(ArchiveTest, SevenZipPlainSolidAndSplit) {
  need("7zz");
  run({"7zz", "a", "-bd", "-ms=off", (out / "plain.7z").string(), "top"});
  run({"7zz", "a", "-bd", "-ms=on", (out / "solid.7z").string(), "top"});
  run({"7zz", "a", "-bd", "-mx0", "-v2k", (out / "split.7z").string(), "top"});
  expectExtracted(setOf("plain.7z"));
  expectExtracted(setOf("solid.7z"));
  Set split = setOf("split.7z");
  EXPECT_GE(split.Volumes.size(), 3u);
  EXPECT_EQ(split.layout, layout7zNumbered);
  expectExtracted(split);
  // Without its last volume the set fails before anything is written.
  fs::remove(split.Volumes.back());
  Set cut = setOf("split.7z");
  EXPECT_FALSE(cut.Missing);
  expectFailure(cut, ErrMissingVolume);
}

TEST_F(ArchiveTest, EncryptedSevenZip) {
  need("7zz");
  run({"7zz", "a", "-bd", "-pSecret pw", "-mhe=on", (out / "hidden.7z").string(), "top"});
  run({"7zz", "a", "-bd", "-pSecret pw", (out / "data.7z").string(), "top"});
  for (const char* name : {"hidden.7z", "data.7z"}) {
    SCOPED_TRACE(name);
    Set s = setOf(name);
    expectFailure(s, ErrNeedPassword);
    auto wrong = extract(s, "not it");
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(base::Is(wrong.error(), ErrWrongPassword)) << wrong.error().Text();
    EXPECT_EQ(wrong.error().Text().find("not it"), std::string::npos);
    EXPECT_TRUE(leftovers(out).empty());
    expectExtracted(s, "Secret pw");
  }
}

// A 7z or zip written by libarchive with the entries as given.
void writeArchive(const std::string& path, bool zip,
                  const std::vector<std::pair<std::string, std::string>>& files,
                  const std::vector<std::pair<std::string, std::string>>& links = {}) {
  archive* a = archive_write_new();
  if (zip) archive_write_set_format_zip(a);
  else archive_write_set_format_7zip(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& [name, data] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname_utf8(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    ASSERT_EQ(archive_write_data(a, data.data(), data.size()), static_cast<la_ssize_t>(data.size()));
    archive_entry_free(e);
  }
  for (const auto& [name, target] : links) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname_utf8(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFLNK);
    archive_entry_set_perm(e, 0777);
    archive_entry_set_symlink_utf8(e, target.c_str());
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    archive_entry_free(e);
  }
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
}

TEST_F(ArchiveTest, UnsafeEntriesWriteNothingOutside) {
  int i = 0;
  for (bool zip : {false, true}) {
    for (const char* bad : {"../evil", "/etc/x", "D:\\x", "a\\..\\..\\x"}) {
      SCOPED_TRACE(std::string(bad) + (zip ? " zip" : " 7z"));
      std::string path = (out / ("bad" + std::to_string(i++) + (zip ? ".zip" : ".7z"))).string();
      writeArchive(path, zip, {{"ok.txt", "fine"}, {bad, "evil"}});
      auto r = extract(Sets({path})[0]);
      ASSERT_FALSE(r);
      EXPECT_TRUE(base::Is(r.error(), ErrUnsafe)) << r.error().Text();
      EXPECT_TRUE(leftovers(out).empty());
      EXPECT_FALSE(fs::exists(tmp.Path() / "evil"));
      EXPECT_FALSE(fs::exists(out / "x"));
    }
  }
  std::string linked = (out / "link.7z").string();
  writeArchive(linked, false, {{"f.txt", "x"}}, {{"l", "../../outside"}});
  expectFailure(Sets({linked})[0], ErrUnsafe);
}

TEST_F(ArchiveTest, PortableNamesAndLinksInside) {
  std::string path = (out / "names.7z").string();
  writeArchive(path, false, {{"con.txt", "c"}, {"dir/a?b*.txt", "q"}, {"__MACOSX/._con.txt", "m"}},
               {{"dir/link", "a_b_.txt"}});
  auto r = extract(Sets({path})[0]);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Folder, (out / "names").string());
  EXPECT_EQ(treeOf(r->Folder),
            (Tree{{"_con.txt", "c"}, {"dir", "/"}, {"dir/a_b_.txt", "q"}, {"dir/link", "-> a_b_.txt"}}));
}

TEST_F(ArchiveTest, ZeroBombIsTooBig) {
  need("7zz");
  tmp.WriteFile("src/zeros/z.bin", std::string(8 << 20, '\0'));
  run({"7zz", "a", "-bd", (out / "bomb.7z").string(), "zeros"});
  Set s = setOf("bomb.7z");
  EXPECT_LT(s.Size(), 8 << 10);
  expectFailure(s, ErrTooBig, "", 1 << 20);
}

TEST_F(ArchiveTest, DeclaredBombUnderDefaultLimit) {
  // A small archive that claims 2 GB: refused before anything is written.
  fixture::RarEntry big{"big.bin", "tiny"};
  big.declared = std::int64_t{2} << 30;
  auto paths = fixture::WriteRar5(out.string(), "claims", {big});
  auto r = extract(Sets(paths)[0]);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "unpack: the archive holds too much: 2147483648 bytes");
  EXPECT_TRUE(leftovers(out).empty());
}

TEST_F(ArchiveTest, CancelledLeavesNothing) {
  need("7zz");
  run({"7zz", "a", "-bd", (out / "c.7z").string(), "top"});
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  auto r = Extract(ctx, setOf("c.7z"), "", 0, 0, nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled)) << r.error().Text();
  EXPECT_TRUE(leftovers(out).empty());
  EXPECT_FALSE(fs::exists(out / "top"));
}

TEST_F(ArchiveTest, GeneratedRar) {
  using fixture::RarEntry;
  const std::string data = randomBytes(3000, 11);
  const std::vector<RarEntry> entries = {{"top", "", true}, {"top/a.txt", "hello\n"}, {"top/中文.txt", "cjk\n"},
                                         {"top/sub", "", true}, {"top/sub/b.bin", data}};
  const Tree tree = {{"a.txt", "hello\n"}, {"中文.txt", "cjk\n"}, {"sub", "/"}, {"sub/b.bin", data}};
  struct Case {
    const char* label;
    std::vector<std::string> paths;
    Tree want;
    std::string folder;
  };
  const std::string o = out.string();
  const Case cases[] = {
      {"rar4", fixture::WriteRar4(o, "four", entries), tree, "top"},
      {"rar5", fixture::WriteRar5(o, "five", entries), tree, "top"},
      {"rar4 parts", fixture::WriteRar4(o, "fourp", {{"big.bin", data}}, 3), {{"big.bin", data}}, "fourp"},
      {"rar4 old names", fixture::WriteRar4(o, "fouro", {{"big.bin", data}}, 3, fixture::RarNaming::kOld),
       {{"big.bin", data}}, "fouro"},
      {"rar5 parts", fixture::WriteRar5(o, "fivep", {{"big.bin", data}}, 3), {{"big.bin", data}}, "fivep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto sets = Sets(c.paths);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_FALSE(sets[0].Missing);
    auto r = extract(sets[0]);
    ASSERT_TRUE(r) << r.error().Text();
    if (c.folder != "top") {
      // One file on top: the folder is named after the archive.
      EXPECT_EQ(fs::path(r->Folder).filename(), c.folder);
    }
    EXPECT_EQ(treeOf(r->Folder), c.want);
    fs::remove_all(r->Folder);
    EXPECT_TRUE(leftovers(out).empty());
  }
}

TEST_F(ArchiveTest, EncryptedRarIsUnsupported) {
  using fixture::RarEntry;
  const std::string o = out.string();
  const std::vector<std::vector<std::string>> sets = {
      fixture::WriteRar4(o, "e4", {{"f.txt", "x", false, true}}),
      fixture::WriteRar4(o, "h4", {{"f.txt", "x"}}, 1, fixture::RarNaming::kParts, true),
      fixture::WriteRar5(o, "e5", {{"f.txt", "x", false, true}}),
      fixture::WriteRar5(o, "h5", {{"f.txt", "x"}}, 1, true),
  };
  for (const auto& paths : sets) {
    SCOPED_TRACE(paths[0]);
    EXPECT_TRUE(rarEncrypted(paths[0]));
    for (const char* password : {"", "pw"}) {
      auto r = extract(Sets(paths)[0], password);
      ASSERT_FALSE(r);
      EXPECT_TRUE(base::Is(r.error(), ErrUnsupported)) << r.error().Text();
      EXPECT_EQ(r.error().Text(), "unpack: not supported: encrypted RAR");
    }
  }
  EXPECT_FALSE(rarEncrypted(fixture::WriteRar5(o, "plain5", {{"f.txt", "x"}})[0]));
  EXPECT_TRUE(leftovers(out).empty());
}

TEST_F(ArchiveTest, ZipSets) {
  need("7zz");
  need("zip");
  run({"zip", "-qr", (out / "plain.zip").string(), "top"});
  run({"zip", "-qr", "-P", "zip pw", (out / "crypt.zip").string(), "top"});
  run({"7zz", "a", "-bd", "-tzip", "-mem=AES256", "-pzip pw", (out / "aes.zip").string(), "top"});
  run({"7zz", "a", "-bd", "-tzip", "-mx0", "-v2k", (out / "numbered.zip").string(), "top"});
  expectExtracted(setOf("plain.zip"));
  for (const char* name : {"crypt.zip", "aes.zip"}) {
    SCOPED_TRACE(name);
    Set s = setOf(name);
    expectFailure(s, ErrNeedPassword);
    expectFailure(s, ErrWrongPassword, "wrong");
    expectExtracted(s, "zip pw");
  }
  Set numbered = setOf("numbered.zip");
  EXPECT_EQ(numbered.layout, layoutZipNumbered);
  expectExtracted(numbered);
}

TEST_F(ArchiveTest, LegacyCodePageZipNames) {
  // A zip whose entry name is stored in GBK without the UTF-8 flag.
  std::string path = (out / "legacy.zip").string();
  writeArchive(path, true, {{"XXXX.txt", "gbk"}});
  std::string bytes = *testing::ReadFile(path);
  for (size_t at = bytes.find("XXXX"); at != std::string::npos; at = bytes.find("XXXX", at)) {
    bytes.replace(at, 4, "\xD6\xD0\xCE\xC4");
  }
  // Clear the UTF-8 flag (general-purpose bit 11) in the local and central headers.
  for (const char* sig : {"PK\x03\x04", "PK\x01\x02"}) {
    size_t at = bytes.find(sig, 0, 4);
    ASSERT_NE(at, std::string::npos);
    size_t flags = at + (sig[2] == 3 ? 7 : 9);
    bytes[flags] = static_cast<char>(bytes[flags] & ~0x08);
  }
  ASSERT_FALSE(base::WriteFile(path, bytes, 0644));
  auto r = extract(Sets({path})[0]);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(treeOf(r->Folder), (Tree{{"中文.txt", "gbk"}}));
}

TEST_F(ArchiveTest, SpannedZip) {
  need("zip");
  tmp.WriteFile("src/top/big.bin", randomBytes(150000, 3));
  want = treeOf(src / "top");
  run({"zip", "-qr", "-0", "-s", "64k", (out / "span.zip").string(), "top"});
  Set s = setOf("span.");
  EXPECT_EQ(s.layout, layoutZipSplit);
  ASSERT_EQ(s.Volumes.size(), 3u);
  EXPECT_TRUE(s.Volumes.back().ends_with("span.zip"));
  auto r = extract(s);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(treeOf(r->Folder), want);
}

}  // namespace
}  // namespace wendloft::unpack
