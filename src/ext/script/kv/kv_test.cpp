/*
 * Checks what the store accepts, the exact text and mode of the file it leaves, and what survives
 * a failure, mostly on real files in temporary directories. FaultyFiles makes chosen file
 * operations fail and Lines collects the log, so error paths run on a healthy disk. Several tests
 * open a second KV on the same path, because a fresh store shows what the file holds and not what
 * the first one keeps in memory. An error converts to true, so ASSERT_FALSE around a call means
 * that it succeeded.
 */
#include "ext/script/kv/kv.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"
#include "logx/text_handler.h"
#include "testing/temp_dir.h"

namespace wendloft::kv {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
  auto r = base::ReadFile(p.string(), 64u << 20);
  EXPECT_TRUE(r.has_value()) << p;
  return r ? *r : std::string();
}

// Drops the file type bits: 0100600 becomes 0600.
mode_t modeOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sorted because directory order is unspecified. Names starting with a dot are listed too, so a
// leftover temporary file shows up.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A failed Get fails the test, while an absent key just gives the marker, which is not JSON and so
// can never be a stored value.
std::string getOr(KV& kv, std::string_view key, std::string missing = "<missing>") {
  auto r = kv.Get(key);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
  if (!r || !*r) return missing;
  return **r;
}

// Real files, with the operations that a test switches on failing.
struct FaultyFiles : Files {
  // All off, this behaves as Files. Tests keep a shared pointer to it and flip the flags while the
  // store is using it.
  bool fail_read = false, fail_write = false, fail_rename = false;
  base::Result<std::string> Read(const std::string& path, std::size_t max) override {
    if (fail_read) return std::unexpected(base::New("read " + path + ": input/output error"));
    return Files::Read(path, max);
  }
  base::Error WriteNew(const std::string& path, std::string_view bytes, mode_t mode) override {
    if (fail_write) {
      // Leaves a partial file behind, as a full disk would.
      (void)Files::WriteNew(path, bytes.substr(0, 1), mode);
      return base::New("write " + path + ": no space left on device");
    }
    return Files::WriteNew(path, bytes, mode);
  }
  // Fails before touching either file, so the temporary file is complete and the target still old.
  base::Error Rename(const std::string& from, const std::string& to) override {
    if (fail_rename) return base::New("rename " + from + " " + to + ": device or resource busy");
    return Files::Rename(from, to);
  }
};

// The test holds this together with the logger and reads text afterwards.
struct Lines : logx::Writer {
  std::string text;
  base::Error Write(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
};

// Runs in memory, without a path. Lengths 256 and 257 sit on either side of the key limit, and the
// last case shows that outer spaces are kept.
TEST(KV, KeysAndValuesAreChecked) {
  KV kv;
  struct Case {
    std::string key, value, err;
  } cases[] = {
      {std::string(256, 'k'), "1", ""},
      {std::string(257, 'k'), "1", "storage: a key is 1 to 256 bytes"},
      {"", "1", "storage: a key is 1 to 256 bytes"},
      {"w", "hello", "storage: the value is not JSON"},
      {"w", "", "storage: the value is not JSON"},
      {"w", "1 2", "storage: the value is not JSON"},
      {"w", "{\"a\":}", "storage: the value is not JSON"},
      {"s", "\"hello\"", ""},
      {"n", "-1.5e3", ""},
      {"t", "true", ""},
      {"f", "false", ""},
      {"z", "null", ""},
      {"a", "[1, {\"b\": [null]}]", ""},
      {"o", " {\"x\" : 1} ", ""},
  };
  for (const auto& c : cases) {
    const auto err = kv.Set(c.key, c.value);
    EXPECT_EQ(err.Text(), c.err) << c.key.size() << " " << c.value;
    // A refused key must read back as absent; Get has no length check of its own, so even the long
    // key is simply not found.
    EXPECT_EQ(getOr(kv, c.key), c.err.empty() ? c.value : "<missing>") << c.value;
  }
}

TEST(KV, TotalSizeIsCappedAndAFullStoreIsUnchanged) {
  testing::TempDir dir;
  const auto path = dir.Join("p.json");
  KV kv(path.string());
  // One key byte plus a quoted string: exactly the limit.
  const std::string full = "\"" + std::string(1048576 - 3, 'x') + "\"";
  // The key takes 1 byte, the quotes 2 and the text 1048573, together 1048576; Set refuses only
  // what goes above the limit.
  ASSERT_FALSE(kv.Set("k", full));
  const std::string before = readAll(path);

  EXPECT_EQ(kv.Set("j", "1").Text(), "storage is full: a plugin may keep 1048576 bytes");
  // The old value is subtracted first, so this is over by the one added space, which counts
  // although the file would drop it.
  EXPECT_EQ(kv.Set("k", full + " ").Text(), "storage is full: a plugin may keep 1048576 bytes");
  EXPECT_EQ(getOr(kv, "j"), "<missing>");
  EXPECT_EQ(getOr(kv, "k"), full);
  EXPECT_EQ(readAll(path), before);

  // A smaller value fits even now, and frees room for another key.
  ASSERT_FALSE(kv.Set("k", "\"small\""));
  // The store is down to 1 + 7 = 8 bytes by now.
  ASSERT_FALSE(kv.Set("j", "1"));
  KV again(path.string());
  EXPECT_EQ(getOr(again, "k"), "\"small\"");
  EXPECT_EQ(getOr(again, "j"), "1");
}

TEST(KV, FileIsCompactSortedAndOwnerOnly) {
  testing::TempDir dir;
  // Neither folder exists yet, so the first Set has to create both.
  const auto path = dir.Join("data/nested/p.json");
  KV kv(path.string());
  ASSERT_FALSE(kv.Set("b", " [1, 2,\n 3] "));
  ASSERT_FALSE(kv.Set("B", "{ \"x y\" : \"a  b\" }"));
  // The escaped quotes must not end the string for Compact, or the space before its closing quote
  // would be lost.
  ASSERT_FALSE(kv.Set("a", "\"\\\"q\\\" \""));
  ASSERT_FALSE(kv.Set("ü", "null"));

  // Byte order puts B (0x42) before a and b (0x61, 0x62), and ü last, as its UTF-8 form starts
  // with 0xC3.
  EXPECT_EQ(readAll(path), R"({"B":{"x y":"a  b"},"a":"\"q\" ","b":[1,2,3],"ü":null})");
  EXPECT_EQ(modeOf(path), 0600);
  EXPECT_EQ(modeOf(dir.Join("data/nested")), 0700);
  EXPECT_EQ(modeOf(dir.Join("data")), 0700);

  // The text as given while loaded; compact once read back from the file.
  EXPECT_EQ(getOr(kv, "b"), " [1, 2,\n 3] ");
  KV again(path.string());
  EXPECT_EQ(getOr(again, "b"), "[1,2,3]");
  auto keys = again.Keys();
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(*keys, (std::vector<std::string>{"B", "a", "b", "ü"}));
  EXPECT_EQ(namesIn(dir.Join("data/nested")), (std::vector<std::string>{"p.json"}));
}

TEST(KV, DeletingAMissingKeyWritesNothing) {
  testing::TempDir dir;
  const auto path = dir.Join("p.json");
  auto files = std::make_shared<FaultyFiles>();
  KV kv(path.string(), {.Files = files});
  ASSERT_FALSE(kv.Set("a", "1"));
  ASSERT_FALSE(kv.Set("b", "2"));
  // From here a write of any kind fails, so a Delete that succeeds cannot have written.
  files->fail_write = true;
  EXPECT_FALSE(kv.Delete("missing"));

  // A delete that must write and cannot keeps the entry.
  const auto err = kv.Delete("a");
  EXPECT_NE(err.Text().find("no space left on device"), std::string::npos) << err.Text();
  EXPECT_EQ(getOr(kv, "a"), "1");
  EXPECT_EQ(readAll(path), R"({"a":1,"b":2})");
  // The failed write left a one-byte temporary file, which the store must have removed.
  EXPECT_EQ(namesIn(dir.Path()), (std::vector<std::string>{"p.json"}));

  files->fail_write = false;
  ASSERT_FALSE(kv.Delete("a"));
  EXPECT_EQ(readAll(path), R"({"b":2})");
  EXPECT_EQ(getOr(kv, "a"), "<missing>");
}

TEST(KV, FailedWriteOrRenameKeepsMemoryAndFile) {
  // One round fails while writing the temporary file, the other when renaming it.
  for (const bool rename : {false, true}) {
    testing::TempDir dir;
    const auto path = dir.Join("p.json");
    auto files = std::make_shared<FaultyFiles>();
    KV kv(path.string(), {.Limits = {.MaxKey = 256, .MaxSize = 20}, .Files = files});
    ASSERT_FALSE(kv.Set("k", "\"old\""));
    const std::string before = readAll(path);

    (rename ? files->fail_rename : files->fail_write) = true;
    EXPECT_TRUE(kv.Set("k", "\"new\"")) << rename;
    // The line above tests undoing a replacement; this one tests undoing an insertion.
    EXPECT_TRUE(kv.Set("other", "1")) << rename;
    EXPECT_EQ(getOr(kv, "k"), "\"old\"");
    EXPECT_EQ(getOr(kv, "other"), "<missing>");
    EXPECT_EQ(readAll(path), before);
    EXPECT_EQ(namesIn(dir.Path()), (std::vector<std::string>{"p.json"})) << rename;

    // The failed calls left the size as it was: a value that fills the store exactly still fits.
    files->fail_rename = files->fail_write = false;
    // The value has 19 bytes, so 6 - 5 + 19 = 20 is just allowed. Had the failed key other been
    // counted, the size would be 12 and the sum 26, which is refused.
    ASSERT_FALSE(kv.Set("k", "\"" + std::string(17, 'v') + "\"")) << rename;
  }
}

TEST(KV, DamagedFileIsSetAsideAndTheStoreStartsEmpty) {
  struct Case {
    std::string content;
  } cases[] = {{"[1,2]"}, {"{\"a\":"}, {""}, {"\"text\""}, {"{\"a\":1} x"}};
  // The cases are valid JSON that is no object, a cut-off object, an empty file and an object with
  // text after it.
  for (const auto& c : cases) {
    testing::TempDir dir;
    const auto path = dir.Join("p.json");
    // Written with 0644, so the 0600 seen below must come from setting the file aside.
    ASSERT_FALSE(base::WriteFile(path.string(), c.content, 0644));
    auto lines = std::make_shared<Lines>();
    KV kv(path.string(), {.Log = logx::Logger(logx::NewTextHandler(lines))});
    // The first call on the store is what loads it and moves the file.
    auto keys = kv.Keys();
    ASSERT_TRUE(keys.has_value()) << c.content;
    EXPECT_TRUE(keys->empty());
    const auto aside = dir.Join("p.json.damaged");
    EXPECT_EQ(readAll(aside), c.content);
    EXPECT_EQ(modeOf(aside), 0600);
    EXPECT_NE(lines->text.find("level=WARN"), std::string::npos) << lines->text;
    EXPECT_NE(lines->text.find(aside.string()), std::string::npos) << lines->text;
    ASSERT_FALSE(kv.Set("new", "1"));
    EXPECT_EQ(readAll(path), R"({"new":1})");
  }
}

TEST(KV, UnreadableOrUnmovableFileIsReportedAndKept) {
  // The first round has a good file that cannot be read, the second a damaged one that cannot be
  // set aside.
  for (const bool damaged : {false, true}) {
    testing::TempDir dir;
    const auto path = dir.Join("p.json");
    const std::string content = damaged ? "[1,2]" : R"({"keep":"me"})";
    ASSERT_FALSE(base::WriteFile(path.string(), content, 0600));
    auto files = std::make_shared<FaultyFiles>();
    (damaged ? files->fail_rename : files->fail_read) = true;
    KV kv(path.string(), {.Files = files});
    EXPECT_FALSE(kv.Keys().has_value());
    EXPECT_FALSE(kv.Get("keep").has_value());
    // Changes must fail as well, because a rewrite would lose the content that was not loaded.
    EXPECT_TRUE(kv.Set("x", "1"));
    EXPECT_TRUE(kv.Delete("keep"));
    EXPECT_EQ(readAll(path), content);

    // The store is read again once the file can be.
    files->fail_read = files->fail_rename = false;
    // The same store object recovers, since a failed load leaves it unloaded. The damaged file is
    // now moved away, so nothing is found.
    EXPECT_EQ(getOr(kv, "keep"), damaged ? "<missing>" : "\"me\"");
  }
}

TEST(KV, RemoveEmptiesAndDeletesTheFile) {
  testing::TempDir dir;
  const auto path = dir.Join("p.json");
  KV kv(path.string());
  EXPECT_FALSE(kv.Remove());  // no file yet
  ASSERT_FALSE(kv.Set("a", "1"));
  ASSERT_FALSE(kv.Remove());
  EXPECT_FALSE(fs::exists(path));
  auto keys = kv.Keys();
  ASSERT_TRUE(keys.has_value());
  EXPECT_TRUE(keys->empty());
  // A removed store must accept new entries and create its file again.
  ASSERT_FALSE(kv.Set("b", "2"));
  EXPECT_EQ(readAll(path), R"({"b":2})");
}

TEST(KV, FileContentDecodes) {
  // The second case hides a bracket and an escaped quote inside a string; a scan that counted them
  // would cut the value short. The last one is not valid UTF-8 and is refused.
  struct Case {
    std::string content;
    std::optional<Entries> want;
  } cases[] = {
      {R"({})", Entries{}},
      {" {\n \"a\" : [ 1 , \"x \\\" ]\" ] ,\"b\":{\"c\" :{}} } ", Entries{{"a", R"([1,"x \" ]"])"}, {"b", R"({"c":{}})"}}},
      {R"({"a":1,"a":2})", Entries{{"a", "2"}}},
      {R"({"\u00fc\n":true})", Entries{{"ü\n", "true"}}},
      {R"([{"a":1}])", std::nullopt},
      {"{\"a\":\"\xff\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeFile(c.content), c.want) << c.content;
    if (c.want) {
      // Encoding the wanted entries and decoding them again must lose nothing.
      EXPECT_EQ(DecodeFile(EncodeFile(*c.want)), c.want) << c.content;
    }
  }
}

TEST(KV, DeeplyNestedValueIsStoredAndReadBack) {
  testing::TempDir dir;
  const auto path = dir.Join("p.json");
  // At 400000 bytes this is well under the size limit, but a parser that recursed once per level
  // could run out of stack.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  KV kv(path.string());
  ASSERT_FALSE(kv.Set("deep", deep));
  KV again(path.string());
  EXPECT_EQ(getOr(again, "deep"), deep);
}

TEST(KV, ConcurrentCallsAllLand) {
  testing::TempDir dir;
  const auto path = dir.Join("p.json");
  KV kv(path.string());
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&kv, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_FALSE(kv.Set(key, std::to_string(i)));
        // Deletes i = 0, 5, 10, 15 and 20, leaving 20 keys per thread. Keys carry the thread
        // number, so no two threads touch the same one.
        if (i % 5 == 0) {
          EXPECT_FALSE(kv.Delete(key));
        }
        EXPECT_TRUE(kv.Keys().has_value());
      }
    });
  }
  // Destroying a jthread joins it, so all writes are done before the file is read.
  threads.clear();
  // A fresh store reads the file, where a change overwritten by another thread would be missing.
  KV again(path.string());
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 25; ++i) {
      const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
      EXPECT_EQ(getOr(again, key), i % 5 == 0 ? "<missing>" : std::to_string(i)) << key;
    }
  }
}

}  // namespace
}  // namespace wendloft::kv
