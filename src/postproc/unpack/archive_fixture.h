// Test support: a tree of files archived by the programs users have, extracted
// and compared.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "base/file.h"
#include "postproc/unpack/internal.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace wendloft::unpack::fixture {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

// Files as their content, folders as "/", links as "-> target".
inline Tree treeOf(const fs::path& root) {
  // The map sorts by path, so two trees compare equal whatever order the file system lists them
  // in.
  Tree t;
  // By default the iterator does not descend into linked folders, so a link adds one entry and a
  // loop of links cannot trap the walk.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).generic_string();
    // The link test has to come first: is_directory follows links, so a link to a folder would
    // otherwise be recorded as "/".
    if (it->is_symlink()) t[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) t[rel] = "/";
    else t[rel] = *testing::ReadFile(it->path());
  }
  return t;
}

// Names in the folder that begin with ".extracting-".
inline std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".extracting-")) out.push_back(e.path().string());
  }
  return out;
}

// The same n and seed give the same bytes on each run, because mt19937's sequence is fixed by the
// standard. The bytes hardly compress, which keeps archives made from them large.
inline std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Gives each test a fresh temporary folder with a source tree in src and an empty out for archives
// and results. The helpers build archives, group them into sets, and check both the result and
// that no ".extracting-" folder stays behind.
struct ArchiveTest : ::testing::Test {
  testing::TempDir tmp;
  // src and out are built from tmp, so tmp must stay declared before them.
  fs::path src = tmp.Path() / "src";
  fs::path out = tmp.Path() / "out";
  Tree want;

  void SetUp() override {
    fs::create_directories(out);
    tmp.WriteFile("src/top/a.txt", "hello\n");
    tmp.WriteFile("src/top/sub/b.txt", "inner file\n");
    tmp.WriteFile("src/top/中文.txt", "cjk name\n");
    tmp.WriteFile("src/top/noise.bin", randomBytes(5000, 7));
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of a text that compresses\n";
    tmp.WriteFile("src/top/text.txt", text);
    // Taken below "top", so the keys read "a.txt" and "sub/b.txt", matching a result folder that
    // is itself named top.
    want = treeOf(src / "top");
  }

  // Runs a program in src; skips the test when it is not installed.
  void run(const std::vector<std::string>& argv) {
    // env -C changes the folder for the child alone, so archived names start at "top" instead of
    // carrying the temporary path.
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
    // A prefix finds a whole split set: "split.7z" matches split.7z.001, split.7z.002 and so on.
    // The caller's prefix must fit one set only; otherwise the expectation fails and the first set
    // is returned.
    std::vector<std::string> paths;
    for (const auto& e : fs::directory_iterator(out)) {
      if (e.path().filename().string().starts_with(prefix)) paths.push_back(e.path().string());
    }
    auto sets = Sets(paths);
    EXPECT_EQ(sets.size(), 1u) << prefix;
    return sets.empty() ? Set{} : sets.front();
  }

  // With max_bytes 0 Extract picks its own size limit, and the 0 after it does the same for the
  // file count.
  base::Result<Extracted> extract(const Set& s, const std::string& password = "", std::int64_t max_bytes = 0) {
    return Extract(base::Background(), s, password, max_bytes, 0, nullptr);
  }

  // Extracts, compares with want, then deletes the result so that the next archive in the same
  // test can again land in out/top.
  void expectExtracted(const Set& s, const std::string& password = "") {
    // Starts at -1, which no byte count equals, so the check below also fails when progress was
    // never reported.
    std::int64_t last_done = -1;
    auto r = Extract(base::Background(), s, password, 0, 0, [&](std::int64_t done, std::int64_t) { last_done = done; });
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Folder, (out / "top").string());
    EXPECT_EQ(treeOf(r->Folder), want);
    // Links count as files here; only folders, stored as "/", are left out of the number.
    EXPECT_EQ(r->Files, std::count_if(want.begin(), want.end(), [](const auto& kv) { return kv.second != "/"; }));
    EXPECT_EQ(last_done, r->Bytes);
    EXPECT_TRUE(leftovers(out).empty());
    fs::remove_all(r->Folder);
  }

  // Checks the kind of error through its wrapping, not its text, and that the failed run removed
  // its temporary folder.
  void expectFailure(const Set& s, const base::Error& kind, const std::string& password = "",
                     std::int64_t max_bytes = 0) {
    auto r = extract(s, password, max_bytes);
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), kind)) << r.error().Text();
    EXPECT_TRUE(leftovers(out).empty());
  }
};

// A 7z or zip written by libarchive with the entries as given.
inline void writeArchive(const std::string& path, bool zip,
                         const std::vector<std::pair<std::string, std::string>>& files,
                         const std::vector<std::pair<std::string, std::string>>& links = {}) {
  archive* a = archive_write_new();
  // The format has to be chosen before the archive is opened for writing.
  if (zip) archive_write_set_format_zip(a);
  else archive_write_set_format_7zip(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& [name, data] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname_utf8(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size goes into the entry before its header is written, and the data that follows must
    // have exactly this length.
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    ASSERT_EQ(archive_write_data(a, data.data(), data.size()), static_cast<la_ssize_t>(data.size()));
    archive_entry_free(e);
  }
  // Links come after all files. They carry a target and no data, so no archive_write_data call
  // follows their header.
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

}  // namespace wendloft::unpack::fixture
