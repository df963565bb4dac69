/*
 * Runs Extract end to end on archives made in three ways: by the installed 7zz, by libarchive
 * through writeArchive, and by the RAR fixture, which writes volumes itself. Each test puts
 * archives in out, groups them with Sets or setOf, extracts, and compares the tree or the kind of
 * error. Failure cases also check that no ".extracting-" folder remains. Many cases extract to the
 * same folder name, so results are deleted between them.
 */
#include <gtest/gtest.h>

#include "postproc/unpack/archive_fixture.h"
#include "postproc/unpack/rar_fixture.h"

namespace wendloft::unpack {
namespace {

using namespace fixture;
namespace fs = std::filesystem;

// Covers files compressed separately (-ms=off), files sharing one compressed block (-ms=on), and a
// set cut into volumes.
TEST_F(ArchiveTest, SevenZipPlainSolidAndSplit) {
  need("7zz");
  run({"7zz", "a", "-bd", "-ms=off", (out / "plain.7z").string(), "top"});
  run({"7zz", "a", "-bd", "-ms=on", (out / "solid.7z").string(), "top"});
  // -mx0 stores without compressing, so the tree's roughly 74,000 bytes in 2048-byte volumes give
  // well over the three expected below.
  run({"7zz", "a", "-bd", "-mx0", "-v2k", (out / "split.7z").string(), "top"});
  expectExtracted(setOf("plain.7z"));
  expectExtracted(setOf("solid.7z"));
  Set split = setOf("split.7z");
  EXPECT_GE(split.Volumes.size(), 3u);
  EXPECT_EQ(split.layout, layout7zNumbered);
  expectExtracted(split);
  // Without its last volume the set fails before anything is written.
  fs::remove(split.Volumes.back());
  // The remaining numbers still run from 001 without a gap, so Missing stays false and Extract has
  // to notice the lost end itself.
  Set cut = setOf("split.7z");
  EXPECT_FALSE(cut.Missing);
  expectFailure(cut, ErrMissingVolume);
}

// -mhe=on encrypts the headers too, so even the names are hidden; without it only the contents
// are. Both kinds must answer alike to no password, a wrong one and the right one.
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
    // The error text may end up in logs or on screen, so it must not repeat the password.
    EXPECT_EQ(wrong.error().Text().find("not it"), std::string::npos);
    EXPECT_TRUE(leftovers(out).empty());
    expectExtracted(s, "Secret pw");
  }
}

TEST_F(ArchiveTest, SevenZipPasswordNeverOnTheCommandLine) {
  need("7zz");
  // Made before PATH changes, so this command's own -p argument never reaches the log.
  run({"7zz", "a", "-bd", "-pSecret pw", "-mhe=on", (out / "hidden.7z").string(), "top"});
  // Looked up before the wrapper goes into PATH; afterwards the lookup would find the wrapper,
  // which would then run itself without end.
  auto real = testing::RunProgram({"/bin/sh", "-c", "command -v 7zz"});
  ASSERT_TRUE(real && real->exit_code == 0);
  std::string program = real->out.substr(0, real->out.find('\n'));
  // A 7zz ahead in PATH that records its command line, then runs the real one.
  const fs::path bin = tmp.Path() / "bin", log = tmp.Path() / "argv.log";
  fs::create_directories(bin);
  // Writes one argument per line and appends, so the log covers each run. exec then hands
  // arguments, input and exit code through unchanged.
  tmp.WriteFile("bin/7zz", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log.string() + "'\nexec '" + program + "' \"$@\"\n");
  fs::permissions(bin / "7zz", fs::perms::owner_all);
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  // A destructor restores PATH even when a failed ASSERT leaves the test early; later tests in
  // this process share the environment.
  struct restore {
    std::string path;
    ~restore() { ::setenv("PATH", path.c_str(), 1); }
  } back{path};

  Set s = setOf("hidden.7z");
  auto wrong = extract(s, "not it");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(base::Is(wrong.error(), ErrWrongPassword)) << wrong.error().Text();
  expectExtracted(s, "Secret pw");
  std::string args = *testing::ReadFile(log);
  // Without this check the two below would also pass if the wrapper had never been called.
  EXPECT_NE(args.find(s.First()), std::string::npos) << "the wrapper did not run";
  EXPECT_EQ(args.find("Secret"), std::string::npos) << args;
  EXPECT_EQ(args.find("not it"), std::string::npos) << args;
}

// Tries a climb with "..", an absolute path, a drive letter and backslash separators, each in both
// formats, then a link whose target leaves the folder.
TEST_F(ArchiveTest, UnsafeEntriesWriteNothingOutside) {
  int i = 0;
  for (bool zip : {false, true}) {
    for (const char* bad : {"../evil", "/etc/x", "D:\\x", "a\\..\\..\\x"}) {
      SCOPED_TRACE(std::string(bad) + (zip ? " zip" : " 7z"));
      // The counter gives each archive its own name, from bad0.zip to bad7.7z.
      std::string path = (out / ("bad" + std::to_string(i++) + (zip ? ".zip" : ".7z"))).string();
      // A good entry stands before the bad one, so the leftovers check also covers a run that may
      // already have written something.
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
  // The link sits at the top of the archive, so its target climbs two levels above the extraction
  // root.
  writeArchive(linked, false, {{"f.txt", "x"}}, {{"l", "../../outside"}});
  expectFailure(Sets({linked})[0], ErrUnsafe);
}

// Names that some systems refuse are rewritten: con.txt becomes _con.txt, and "?" and "*" become
// "_". The __MACOSX entry is dropped. The link's target already uses the rewritten name, so it
// points at a file that exists.
TEST_F(ArchiveTest, PortableNamesAndLinksInside) {
  std::string path = (out / "names.7z").string();
  writeArchive(path, false, {{"con.txt", "c"}, {"dir/a?b*.txt", "q"}, {"__MACOSX/._con.txt", "m"}},
               {{"dir/link", "a_b_.txt"}});
  auto r = extract(Sets({path})[0]);
  ASSERT_TRUE(r) << r.error().Text();
  // The entries share no single top folder, so the result is named after the archive.
  EXPECT_EQ(r->Folder, (out / "names").string());
  EXPECT_EQ(treeOf(r->Folder),
            (Tree{{"_con.txt", "c"}, {"dir", "/"}, {"dir/a_b_.txt", "q"}, {"dir/link", "-> a_b_.txt"}}));
}

// 8 MiB of zeros packs into less than 8 KiB, and the explicit limit of 1 MiB is what it must run
// into.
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
  // The data is the 4 bytes of "tiny"; only the header claims 2 << 30 = 2147483648, the number in
  // the expected message.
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
  // Cancelled before Extract is called, so the result does not depend on timing.
  cancel();
  auto r = Extract(ctx, setOf("c.7z"), "", 0, 0, nullptr);
  ASSERT_FALSE(r);
  // The caller must see the cancellation itself, not whatever error the interrupted reader
  // returned.
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled)) << r.error().Text();
  EXPECT_TRUE(leftovers(out).empty());
  EXPECT_FALSE(fs::exists(out / "top"));
}

// The fixture writes these volumes, so the test needs no RAR program installed. It covers both
// format generations, whole and in three volumes, with new and old volume names.
TEST_F(ArchiveTest, GeneratedRar) {
  using fixture::RarEntry;
  const std::string data = randomBytes(3000, 11);
  const std::vector<RarEntry> entries = {{"top", "", true}, {"top/a.txt", "hello\n"}, {"top/中文.txt", "cjk\n"},
                                         {"top/sub", "", true}, {"top/sub/b.bin", data}};
  // Keys lack "top/" because the archive's single top folder becomes the result folder.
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
    // The first two cases both extract to top, so each must clear it for the next.
    fs::remove_all(r->Folder);
    EXPECT_TRUE(leftovers(out).empty());
  }
}

// Removing the last volume leaves names without a gap, so the loss has to be read from the
// volumes: from the end block, or from the split marks where there is none.
TEST_F(ArchiveTest, RarSetWithoutItsLastVolumeIsMissingAVolume) {
  const std::string data = randomBytes(300000, 5);
  const std::string o = out.string();
  struct Case {
    const char* label;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"rar4 parts", fixture::WriteRar4(o, "four", {{"big.bin", data}}, 3)},
      {"rar4 old names", fixture::WriteRar4(o, "old", {{"big.bin", data}}, 3, fixture::RarNaming::kOld)},
      {"rar5 parts", fixture::WriteRar5(o, "five", {{"big.bin", data}}, 3)},
      {"rar5 first of two", fixture::WriteRar5(o, "two", {{"big.bin", data}}, 2)},
      // Without an end block the last file's split marks tell: the last volume's file
      // goes on from the one before it, and that alone does not make it continue.
      {"rar4 parts, no end blocks",
       fixture::WriteRar4(o, "four_open", {{"big.bin", data}}, 3, fixture::RarNaming::kParts, false,
                          fixture::RarEnd::kNone)},
      {"rar4 old names, no end blocks",
       fixture::WriteRar4(o, "old_open", {{"big.bin", data}}, 3, fixture::RarNaming::kOld, false,
                          fixture::RarEnd::kNone)},
      {"rar5 parts, the last without an end block",
       fixture::WriteRar5(o, "five_open", {{"big.bin", data}}, 3, false, fixture::RarEnd::kNoneLast)},
      {"rar5 first of two, the last without an end block",
       fixture::WriteRar5(o, "two_open", {{"big.bin", data}}, 2, false, fixture::RarEnd::kNoneLast)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string last = c.paths.back();
    // Kept so that the same volume can be put back after the failing run.
    const std::string kept = *testing::ReadFile(last);
    fs::remove(last);
    std::vector<std::string> have(c.paths.begin(), c.paths.end() - 1);
    auto sets = Sets(have);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_FALSE(sets[0].Missing);  // the names alone do not show it
    auto r = extract(sets[0]);
    ASSERT_FALSE(r) << "extracted " << r->Bytes << " bytes";
    EXPECT_TRUE(base::Is(r.error(), ErrMissingVolume)) << r.error().Text();
    EXPECT_TRUE(leftovers(out).empty());

    // Once the last volume is there the set extracts whole.
    ASSERT_FALSE(base::WriteFile(last, kept, 0644));
    // Success with the volume restored shows that its absence alone caused the failure.
    auto whole = extract(Sets(c.paths)[0]);
    ASSERT_TRUE(whole) << whole.error().Text();
    EXPECT_EQ(treeOf(whole->Folder), (Tree{{"big.bin", data}}));
    fs::remove_all(whole->Folder);
  }

  // RAR5 volumes with no end block at all: only a file split after its volume goes on.
  // (libarchive finds the next volume by the end block, so such a set is not read.)
  auto open5 = fixture::WriteRar5(o, "none5", {{"big.bin", data}}, 3, false, fixture::RarEnd::kNone);
  // The second volume is now the last one, and its file is marked as going on, which is the only
  // sign that more should follow.
  fs::remove(open5.back());
  auto cut = extract(Sets({open5[0], open5[1]})[0]);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(base::Is(cut.error(), ErrMissingVolume)) << cut.error().Text();
}

// libarchive hands over what the stored data holds; the header's size is what the
// file must have. A file of another length is damage, and nothing is placed.
TEST_F(ArchiveTest, RarEntryOfAnotherLengthThanDeclaredIsDamage) {
  const std::string o = out.string();
  struct Case {
    const char* label;
    bool five;
    std::string data;
    std::int64_t declared;
  };
  // (RAR4's reader in libarchive hands over no data for an entry declared empty.)
  const Case cases[] = {
      {"rar5 shorter than declared", true, randomBytes(5000, 3), 8000},
      {"rar5 declared empty, holds data", true, "not empty", 0},
      {"rar5 longer than declared", true, randomBytes(5000, 4), 3000},
      {"rar4 shorter than declared", false, randomBytes(5000, 3), 8000},
      {"rar4 longer than declared", false, randomBytes(5000, 4), 3000},
  };
  // Numbers the archives sized0, sized1 and so on, so that no case meets another's files.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fixture::RarEntry entry{"f.bin", c.data};
    // Changes only the size in the header; the stored data keeps its real length, for example 5000
    // bytes under a claim of 8000.
    entry.declared = c.declared;
    const std::string base = "sized" + std::to_string(n++);
    auto paths = c.five ? fixture::WriteRar5(o, base, {entry}) : fixture::WriteRar4(o, base, {entry});
    auto r = extract(Sets(paths)[0]);
    ASSERT_FALSE(r) << "extracted " << r->Bytes << " bytes";
    EXPECT_TRUE(base::Is(r.error(), ErrDamaged)) << r.error().Text();
    EXPECT_TRUE(leftovers(out).empty());
    // A result could appear under the archive's name or as the bare file; neither may exist, while
    // the archive itself must survive.
    EXPECT_FALSE(fs::exists(out / base));
    EXPECT_FALSE(fs::exists(out / "f.bin"));
    EXPECT_TRUE(fs::exists(paths[0]));
  }
  // The same entries with their true sizes extract.
  auto paths = fixture::WriteRar5(o, "true", {{"f.bin", "not empty"}, {"empty.txt", ""}});
  // An entry that is truly empty must still produce a file, in contrast to the one declared empty
  // that holds data.
  auto r = extract(Sets(paths)[0]);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(treeOf(r->Folder), (Tree{{"f.bin", "not empty"}, {"empty.txt", ""}}));
}

TEST_F(ArchiveTest, EncryptedRarIsUnsupported) {
  using fixture::RarEntry;
  const std::string o = out.string();
  // e4 and e5 mark the single entry as encrypted; h4 and h5 ask for encryption of the archive as a
  // whole.
  const std::vector<std::vector<std::string>> sets = {
      fixture::WriteRar4(o, "e4", {{"f.txt", "x", false, true}}),
      fixture::WriteRar4(o, "h4", {{"f.txt", "x"}}, 1, fixture::RarNaming::kParts, true),
      fixture::WriteRar5(o, "e5", {{"f.txt", "x", false, true}}),
      fixture::WriteRar5(o, "h5", {{"f.txt", "x"}}, 1, true),
  };
  for (const auto& paths : sets) {
    SCOPED_TRACE(paths[0]);
    EXPECT_TRUE(rarScan(paths[0]).encrypted);
    // A password must not change the answer, or the user would be asked for one that cannot help.
    for (const char* password : {"", "pw"}) {
      auto r = extract(Sets(paths)[0], password);
      ASSERT_FALSE(r);
      EXPECT_TRUE(base::Is(r.error(), ErrUnsupported)) << r.error().Text();
      EXPECT_EQ(r.error().Text(), "unpack: not supported: encrypted RAR");
    }
  }
  // The counterpart: a plain archive must not be taken for an encrypted one.
  EXPECT_FALSE(rarScan(fixture::WriteRar5(o, "plain5", {{"f.txt", "x"}})[0]).encrypted);
  EXPECT_TRUE(leftovers(out).empty());
}

}  // namespace
}  // namespace wendloft::unpack
