#include "engine/bt/filestore/filestore.h"

#include <gtest/gtest.h>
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
struct B {
  std::variant<std::int64_t, std::string, BList, BDict> v;
  B(std::int64_t i) : v(i) {}
  B(int i) : v(std::int64_t(i)) {}
  B(const char* s) : v(std::string(s)) {}
  B(std::string s) : v(std::move(s)) {}
  B(BList l) : v(std::move(l)) {}
  B(BDict d) : v(std::move(d)) {}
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
  ASSERT_TRUE(v2) << v2.error().Text();
  ASSERT_EQ(v2->Files.size(), 2u);
  EXPECT_EQ(v2->Files[0].Parts, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(v2->Files[1].Offset, 32);

  for (std::string bad : {std::string("i3e"), std::string("d4:name1:xe"), std::string("not bencode"),
                          B(BDict{{"name", "x"}, {"piece length", 16}}).Encode(),
                          MultiInfo("x", 16, {BDict{{"length", 3}}}),
                          MultiInfo("x", 16, {FileEntry(3, {})})}) {
    EXPECT_FALSE(ParseInfo(bad)) << bad;
  }
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pc = PieceCompletion::Open(dir.Join("pieces.db").string());
    ASSERT_TRUE(pc) << pc.error().Text();
    pcs = *pc;
    task = dir.Join("task").string();
    ASSERT_FALSE(base::MakeDirs(task, 0755));
  }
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
  auto s = Make(MultiInfo("-", 16, {FileEntry(0, {"out", "x"})}));
  EXPECT_TRUE(s.Open());
  EXPECT_FALSE(*base::Exists(dir.Join("x").string()));
}

TEST_F(StoreTest, FilesItDidNotMakeAreNeverTakenOver) {
  Write("x/b", 3);  // someone else's file, where the torrent would put its empty file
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
  pcs = *PieceCompletion::Open(dir.Join("pieces.db").string());
  auto s = Make(info);
  ASSERT_FALSE(s.Open());
  EXPECT_EQ(s.Have(), (std::vector<bool>{true, true, true, false}));

  // b cut to half: pieces from its byte 10 (piece 1) to its end (piece 2) are forgotten.
  ASSERT_EQ(::truncate((task + "/t/b").c_str(), 10), 0);
  auto st = s.PieceState(1);
  EXPECT_TRUE(st.Known);
  EXPECT_FALSE(st.Complete);
  EXPECT_FALSE(pcs->Get(kHash, 1).Known);
  EXPECT_FALSE(pcs->Get(kHash, 2).Known);
  EXPECT_TRUE(pcs->Get(kHash, 0).Complete);

  // a deleted: every piece of a loses its record.
  ASSERT_FALSE(base::Remove(task + "/t/a"));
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
  auto pc = PieceCompletion::Open(path);
  ::umask(022);
  ASSERT_TRUE(pc);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace wendloft::filestore
