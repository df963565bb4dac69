/*
 * Checks how a bencoded info dictionary becomes a file layout, and how a store lays that out on
 * disk and keeps its piece records true to the files. Fixtures are nested B values, encoded to
 * bencode and given to ParseInfo; the result is compared with hand-worked offsets and with
 * libtorrent's reading of the same bytes. In the store tests one database and one hash serve all
 * stores of a test, so a later store meets what an earlier one recorded.
 */
#include "engine/bt/filestore/filestore.h"

#include <gtest/gtest.h>
#include <libtorrent/torrent_info.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <variant>

#include "base/file.h"
#include "base/path.h"
#include "model/codes.h"
#include "model/error.h"
#include "testing/temp_dir.h"

namespace wendloft::filestore {
namespace {

// A small bencoder for fixtures.
struct B;
using BList = std::vector<B>;
using BDict = std::map<std::string, B>;
// The constructors are implicit so that nested braces read like the data they build. A const char*
// ends at its first zero byte, so text holding one must come in as a std::string with its length.
// BDict is a std::map and so yields the sorted keys bencode demands.
struct B {
  std::variant<std::int64_t, std::string, BList, BDict> v;
  B(std::int64_t i) : v(i) {}
  B(int i) : v(std::int64_t(i)) {}
  B(const char* s) : v(std::string(s)) {}
  B(std::string s) : v(std::move(s)) {}
  B(BList l) : v(std::move(l)) {}
  B(BDict d) : v(std::move(d)) {}
  // Works by recursion: 40 gives i40e and "a.iso" gives 5:a.iso. String lengths count bytes, not
  // characters.
  std::string Encode() const {
    if (auto* i = std::get_if<std::int64_t>(&v)) return "i" + std::to_string(*i) + "e";
    if (auto* s = std::get_if<std::string>(&v)) return std::to_string(s->size()) + ":" + *s;
    std::string out;
    if (auto* l = std::get_if<BList>(&v)) {
      out = "l";
      for (const auto& e : *l) out += e.Encode();
      return out + "e";
    }
    out = "d";
    for (const auto& [k, e] : std::get<BDict>(v)) out += B(k).Encode() + e.Encode();
    return out + "e";
  }
};

B FileEntry(std::int64_t len, BList path) { return BDict{{"length", len}, {"path", std::move(path)}}; }

std::string MultiInfo(std::string name, std::int64_t piece, BList files) {
  return B(BDict{{"name", std::move(name)}, {"piece length", piece}, {"files", std::move(files)}}).Encode();
}

const std::string kHash(20, '\x11');

TEST(ParseInfoTest, Forms) {
  auto single = ParseInfo(B(BDict{{"name", "a.iso"}, {"piece length", 16}, {"length", 40}}).Encode());
  ASSERT_TRUE(single);
  EXPECT_EQ(single->Name, "a.iso");
  ASSERT_EQ(single->Files.size(), 1u);
  EXPECT_TRUE(single->Files[0].Parts.empty());
  EXPECT_EQ(single->Pieces(), 3);

  auto multi = ParseInfo(B(BDict{{"name", "plain"},
                                 {"name.utf-8", "ünï"},
                                 {"piece length", 16},
                                 {"files", BList{BDict{{"length", 5}, {"path", BList{"x"}}, {"path.utf-8", BList{"ÿ"}}},
                                                 BDict{{"length", 11}, {"path", BList{".pad", "11"}}, {"attr", "p"}},
                                                 FileEntry(3, {"d", "e"})}}})
                             .Encode());
  // The .utf-8 keys win over the plain ones. Filler counts in the byte stream: 5 + 11 puts the
  // third file at 16, and its 3 bytes end the stream at 19.
  ASSERT_TRUE(multi) << multi.error().Text();
  EXPECT_EQ(multi->Name, "ünï");
  EXPECT_EQ(multi->Files[0].Parts, (std::vector<std::string>{"ÿ"}));
  EXPECT_TRUE(multi->Files[1].Pad);
  EXPECT_EQ(multi->Files[2].Offset, 16);
  EXPECT_EQ(multi->Total, 19);

  // Version 2: files in key order, each on a piece boundary.
  auto v2 = ParseInfo(B(BDict{{"name", "t"},
                              {"piece length", 16},
                              {"meta version", 2},
                              {"file tree", BDict{{"b", BDict{{"", BDict{{"length", 3}}}}},
                                                  {"a", BDict{{"c", BDict{{"", BDict{{"length", 20}}}}}}}}}})
                          .Encode());
  // The fixture names b first, but key order puts a/c in front. Its 20 bytes get 12 of filler to
  // reach 32, where b starts; b's 3 bytes get 13 more, so the total is 48 and two files become
  // four entries.
  ASSERT_TRUE(v2) << v2.error().Text();
  ASSERT_EQ(v2->Files.size(), 4u);
  EXPECT_EQ(v2->Files[0].Parts, (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(v2->Files[1].Pad);
  EXPECT_EQ(v2->Files[1].Length, 12);
  EXPECT_EQ(v2->Files[2].Offset, 32);
  EXPECT_EQ(v2->Total, 48);

  for (std::string bad : {std::string("i3e"), std::string("d4:name1:xe"), std::string("not bencode"),
                          B(BDict{{"name", "x"}, {"piece length", 16}}).Encode(),
                          MultiInfo("x", 16, {BDict{{"length", 3}}}),
                          MultiInfo("x", 16, {FileEntry(3, {})})}) {
    EXPECT_FALSE(ParseInfo(bad)) << bad;
  }
}

// The engine hands the library file indexes from this layout, so both must list the same
// files, filler included, at the same places: checked against the library's own reading.
B Leaf(std::int64_t len, BDict more = {}) {
  // In a version 2 tree a file is a dictionary whose empty key holds its properties. The root is
  // 32 bytes, the size of a SHA-256 hash, with made-up content.
  more.insert_or_assign("length", len);
  more.insert_or_assign("pieces root", std::string(32, 'R'));
  return BDict{{"", std::move(more)}};
}

std::string Torrent(BDict info) {
  // The piece layers can stay empty: they are needed only for files longer than one piece, and no
  // leaf in these fixtures exceeds 16384 bytes.
  return B(BDict{{"info", std::move(info)}, {"piece layers", BDict{}}}).Encode();
}

BDict V2Info(std::string name, BDict tree) {
  return {{"name", std::move(name)}, {"piece length", 16384}, {"meta version", 2}, {"file tree", std::move(tree)}};
}

// The info dictionary's bytes in a torrent that the library reads.
std::string InfoOf(const std::string& torrent) {
  lt::error_code ec;
  lt::torrent_info ti(lt::span<const char>(torrent.data(), static_cast<std::ptrdiff_t>(torrent.size())), ec,
                      lt::from_span);
  // Copied, because info_section points into ti, which is gone on return. An empty string means
  // the library refused the torrent.
  return ec ? std::string() : std::string(ti.info_section().data(), ti.info_section().size());
}

TEST(ParseInfoTest, AgreesWithTheLibrary) {
  BDict hybrid = V2Info("h", {{"a", Leaf(10)}, {"d", BDict{{"b", Leaf(16384)}}}, {"e", Leaf(0)}, {"z", Leaf(5)}});
  // Files and filler fill whole pieces: 10 + 16374, 16384 and 5 + 16379, so there are 3 hashes of
  // 20 bytes. The empty file takes no room and gets no filler.
  hybrid.insert_or_assign("pieces", std::string(20 * 3, 'P'));
  hybrid.insert_or_assign(
      "files", BList{FileEntry(10, {"a"}), BDict{{"attr", "p"}, {"length", 16374}, {"path", BList{".pad", "16374"}}},
                     FileEntry(16384, {"d", "b"}), FileEntry(0, {"e"}), FileEntry(5, {"z"}),
                     BDict{{"attr", "p"}, {"length", 16379}, {"path", BList{".pad", "16379"}}}});
  // A lone file named like its torrent has no parts below the name, hence the one empty path. In
  // the version 1 case 5 + 11, 3 + 13 and 2 + 14 fill three pieces of 16 and the last byte starts
  // a fourth, so the hashes take 4 * 20 = 80 bytes.
  struct Case {
    const char* name;
    std::string torrent;
    std::vector<std::vector<std::string>> shown;  // the files that are no filler
  } cases[] = {
      {"v2, nested, an empty file and a link",
       Torrent(V2Info("t", {{"a", Leaf(100)},
                            {"b", BDict{{"", BDict{{"attr", "l"}, {"length", 50}, {"symlink path", BList{"a"}}}}}},
                            {"c", Leaf(0)},
                            {"s", BDict{{"x", Leaf(2)}, {"y", BDict{{"z", Leaf(3)}}}}},
                            {"w", Leaf(16384)}})),
       {{"a"}, {"b"}, {"c"}, {"s", "x"}, {"s", "y", "z"}, {"w"}}},
      {"v2, one file", Torrent(V2Info("one.bin", {{"one.bin", Leaf(10000)}})), {{}}},
      {"v2, one file in a folder", Torrent(V2Info("d", {{"sub", BDict{{"f", Leaf(7)}}}})), {{"sub", "f"}}},
      {"hybrid", Torrent(hybrid), {{"a"}, {"d", "b"}, {"e"}, {"z"}}},
      {"v1, filler by its old name, also once the library has cleaned the name",
       B(BDict{{"info", BDict{{"name", "p"},
                              {"piece length", 16},
                              {"pieces", std::string(80, 'P')},
                              {"files", BList{FileEntry(5, {"a"}), FileEntry(11, {"_____padding_file_0_"}),
                                              FileEntry(3, {"b"}), FileEntry(13, {"d", "____\xa8padding_file_1"}),
                                              FileEntry(2, {"c"}),
                                              FileEntry(14, {std::string("____\0_padding_file_2", 20)}),
                                              FileEntry(1, {"e"})}}}}})
           .Encode(),
       {{"a"}, {"b"}, {"c"}, {"e"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string info = InfoOf(c.torrent);
    ASSERT_FALSE(info.empty()) << "the library refuses the fixture";
    lt::error_code ec;
    lt::torrent_info ti(lt::span<const char>(c.torrent.data(), static_cast<std::ptrdiff_t>(c.torrent.size())), ec,
                        lt::from_span);
    const lt::file_storage& fs = ti.files();
    auto layout = ParseInfo(info);
    ASSERT_TRUE(layout) << layout.error().Text();
    EXPECT_EQ(layout->Total, fs.total_size());
    // Must stop the test on a mismatch: the loop below uses the library's indexes on Files and
    // could read past its end.
    ASSERT_EQ(static_cast<int>(layout->Files.size()), fs.num_files());
    std::vector<std::vector<std::string>> shown;
    for (auto f : fs.file_range()) {
      const File& mine = layout->Files[static_cast<std::size_t>(static_cast<int>(f))];
      EXPECT_EQ(mine.Offset, fs.file_offset(f)) << fs.file_path(f);
      EXPECT_EQ(mine.Length, fs.file_size(f)) << fs.file_path(f);
      EXPECT_EQ(mine.Pad, fs.pad_file_at(f)) << fs.file_path(f);
      if (!mine.Pad) shown.push_back(mine.Parts);
    }
    EXPECT_EQ(shown, c.shown);
  }
}

// Refused: a hybrid whose two parts differ (in a name, a length, or the filler between
// files), and a torrent with nothing but filler.
TEST(ParseInfoTest, RefusesDisagreeingPartsAndFillerOnly) {
  // Only the version 1 list varies; the tree stays fixed. The agreeing pair is checked first, or
  // the refusals could come from a broken fixture.
  auto hybrid = [](BList files) {
    BDict info = V2Info("h", {{"a", Leaf(10)}, {"b", Leaf(5)}});
    info.insert_or_assign("pieces", std::string(40, 'P'));
    info.insert_or_assign("files", std::move(files));
    return B(info).Encode();
  };
  B pad1 = BDict{{"attr", "p"}, {"length", 16374}, {"path", BList{".pad", "16374"}}};
  B pad2 = BDict{{"attr", "p"}, {"length", 16379}, {"path", BList{".pad", "16379"}}};
  ASSERT_TRUE(ParseInfo(hybrid({FileEntry(10, {"a"}), pad1, FileEntry(5, {"b"}), pad2}))) << "the fixture";
  BDict single = V2Info("a", {{"a", Leaf(10)}});
  single.insert_or_assign("length", 11);
  // First the disagreements: another name, another length, no filler (b would start at 10 instead
  // of 16384), and a single file of 10 bytes in one part and 11 in the other. Then filler alone in
  // each of the three forms, and last a version 2 info without a file tree.
  const std::string bad[] = {
      hybrid({FileEntry(10, {"a"}), pad1, FileEntry(5, {"c"}), pad2}),
      hybrid({FileEntry(10, {"a"}), pad1, FileEntry(6, {"b"}), pad2}),
      hybrid({FileEntry(10, {"a"}), FileEntry(5, {"b"})}),
      B(single).Encode(),
      B(BDict{{"name", "x"}, {"piece length", 16}, {"length", 100}, {"attr", "p"}}).Encode(),
      MultiInfo("x", 16, {BDict{{"attr", "p"}, {"length", 3}}}),
      B(V2Info("t", {{"a", BDict{{"", BDict{{"attr", "p"}, {"length", 3}}}}}})).Encode(),
      B(BDict{{"name", "t"}, {"piece length", 16384}, {"meta version", 2}, {"length", 3}}).Encode(),
  };
  for (const auto& info : bad) {
    auto got = ParseInfo(info);
    EXPECT_FALSE(got) << info;
  }
}

// The database lies beside the task folder, not in it. The temporary folder is declared first so
// that it is destroyed last, after the fixture's database handle.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pc = PieceCompletion::Open(dir.Join("pieces.db").string());
    ASSERT_TRUE(pc) << pc.error().Text();
    pcs = *pc;
    task = dir.Join("task").string();
    ASSERT_FALSE(base::MakeDirs(task, 0755));
  }
  // Store holds a mutex and can't be moved, so the return builds it directly in the caller's
  // variable. ASSERT can't be used in a function that returns a value; a failed parse is reported
  // and an empty layout used.
  Store Make(const std::string& info) {
    auto layout = ParseInfo(info);
    EXPECT_TRUE(layout) << layout.error().Text();
    return Store(task, pcs, kHash, layout ? *layout : Layout{});
  }
  void Write(const std::string& rel, std::size_t n) {
    ASSERT_FALSE(base::MakeDirs(base::Dir(task + "/" + rel), 0755));
    ASSERT_FALSE(base::WriteFile(task + "/" + rel, std::string(n, 'z'), 0644));
  }

  testing::TempDir dir;
  std::shared_ptr<PieceCompletion> pcs;
  std::string task;
};

TEST_F(StoreTest, NameDashLaysFilesIntoTheFolder) {
  BList files = {FileEntry(4, {"a"}), FileEntry(0, {"b", "c"})};
  auto dash = Make(MultiInfo("-", 16, files));
  ASSERT_FALSE(dash.Open());
  EXPECT_EQ(dash.Paths(), (std::vector<std::string>{task + "/a", task + "/b/c"}));
  // The empty file is there before any piece is written; the other only when written.
  EXPECT_TRUE(*base::Exists(task + "/b/c"));
  EXPECT_FALSE(*base::Exists(task + "/a"));

  auto named = Make(MultiInfo("x", 16, files));
  ASSERT_FALSE(named.Open());
  EXPECT_EQ(named.RelativePaths(), (std::vector<std::string>{"x/a", "x/b/c"}));
  EXPECT_TRUE(*base::Exists(task + "/x/b/c"));
}

TEST_F(StoreTest, PathsMustStayInsideTheFolder) {
  // What counts is where the path ends up, not whether it has dots: a/../b resolves to b and
  // passes, a/../../x climbs one level too far. Separators inside one part count like separate
  // parts.
  struct Case {
    BList path;
    bool ok;
  } cases[] = {
      {{"..", "x"}, false},  {{"a", "..", "..", "x"}, false}, {{"/etc/x"}, false},
      {{"a/../../x"}, false}, {{"a", "..", "b"}, true},        {{"a/../b"}, true},
  };
  for (const auto& c : cases) {
    auto s = Make(MultiInfo("-", 16, {FileEntry(4, c.path)}));
    base::Error err = s.Open();
    EXPECT_EQ(!err, c.ok) << (err ? err.Text() : "");
    if (err) {
      EXPECT_TRUE(err.Text().starts_with("file 0: path \"")) << err.Text();
      EXPECT_NE(err.Text().find("is not inside \"" + task + "\""), std::string::npos) << err.Text();
    }
  }
  // A link inside the folder that leads out of it.
  ASSERT_EQ(::symlink(dir.Path().c_str(), (task + "/out").c_str()), 0);
  // Through the link, out/x means x beside the task folder. The file is empty because Open creates
  // those itself, so a missed check would leave it there to be found.
  auto s = Make(MultiInfo("-", 16, {FileEntry(0, {"out", "x"})}));
  EXPECT_TRUE(s.Open());
  EXPECT_FALSE(*base::Exists(dir.Join("x").string()));
}

TEST_F(StoreTest, FilesItDidNotMakeAreNeverTakenOver) {
  Write("x/b", 3);  // someone else's file, where the torrent would put its empty file
  // a comes before b, so a store that created files while still checking would have left x/a
  // behind when it reached b.
  auto s = Make(MultiInfo("x", 16, {FileEntry(0, {"a"}), FileEntry(0, {"b"})}));
  base::Error err = s.Open();
  ASSERT_TRUE(err);
  EXPECT_EQ(model::CodeOf(err), model::code::kBTFileExists);
  EXPECT_EQ(model::ErrorOf(err)->Params.at("Path").Text(), task + "/x/b");
  EXPECT_EQ(*base::ReadFile(task + "/x/b", 100), "zzz");
  EXPECT_FALSE(*base::Exists(task + "/x/a"));  // nothing written

  // Files the torrent made itself are its own at the next start.
  auto mine = Make(MultiInfo("y", 16, {FileEntry(0, {"a"})}));
  ASSERT_FALSE(mine.Open());
  auto again = Make(MultiInfo("y", 16, {FileEntry(0, {"a"})}));
  EXPECT_FALSE(again.Open());
}

TEST_F(StoreTest, CompletionSurvivesAndFollowsTheFiles) {
  // Three files over 4 pieces of 16 bytes: a [0,20) b [20,40) c [40,64).
  std::string info = MultiInfo("t", 16, {FileEntry(20, {"a"}), FileEntry(20, {"b"}), FileEntry(24, {"c"})});
  {
    auto s = Make(info);
    ASSERT_FALSE(s.Open());
    // Written after Open, since a first Open refuses files that are already there.
    Write("t/a", 20);
    Write("t/b", 20);
    Write("t/c", 24);
    for (int p = 0; p < 4; ++p) ASSERT_FALSE(s.MarkComplete(p));
    ASSERT_FALSE(s.MarkNotComplete(3));
    s.Close();
    EXPECT_TRUE(base::Is(s.MarkComplete(3), ErrClosed));
  }
  // A new record over the same file, as at the next run.
  ASSERT_FALSE(pcs->Close());
  // A store takes its own pointer to the database, so pcs must be replaced before Make is called.
  pcs = *PieceCompletion::Open(dir.Join("pieces.db").string());
  auto s = Make(info);
  ASSERT_FALSE(s.Open());
  EXPECT_EQ(s.Have(), (std::vector<bool>{true, true, true, false}));

  // b cut to half: pieces from its byte 10 (piece 1) to its end (piece 2) are forgotten.
  ASSERT_EQ(::truncate((task + "/t/b").c_str(), 10), 0);
  // b starts at 20, so its byte 10 is stream byte 30, in piece 1, and its last byte 39 is in piece
  // 2. Piece 1 is answered as known and not complete although its record is now gone; piece 0
  // doesn't touch b and keeps its record.
  auto st = s.PieceState(1);
  EXPECT_TRUE(st.Known);
  EXPECT_FALSE(st.Complete);
  EXPECT_FALSE(pcs->Get(kHash, 1).Known);
  EXPECT_FALSE(pcs->Get(kHash, 2).Known);
  EXPECT_TRUE(pcs->Get(kHash, 0).Complete);

  // a deleted: every piece of a loses its record.
  ASSERT_FALSE(base::Remove(task + "/t/a"));
  // a covers bytes 0 to 19, so pieces 0 and 1; piece 2 lost its record above and piece 3 was
  // marked not complete.
  EXPECT_EQ(s.Have(), (std::vector<bool>{false, false, false, false}));
  EXPECT_FALSE(pcs->Get(kHash, 0).Known);
  EXPECT_FALSE(pcs->Get(kHash, 1).Known);
}

TEST_F(StoreTest, ClosedStoreOpensNothing) {
  auto s = Make(MultiInfo("t", 16, {FileEntry(0, {"a"})}));
  s.Close();
  EXPECT_TRUE(s.Closed());
  EXPECT_TRUE(base::Is(s.Open(), ErrClosed));
}

TEST(PieceCompletionTest, FileIsOwnerOnly) {
  testing::TempDir dir;
  std::string path = dir.Join("pieces.db").string();
  ::umask(0);
  // With the umask at 0 the mode found is what Open itself gives, not one narrowed by the process.
  // The umask is process-wide, so it is set again before an assertion can leave the test.
  auto pc = PieceCompletion::Open(path);
  ::umask(022);
  ASSERT_TRUE(pc);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace wendloft::filestore
