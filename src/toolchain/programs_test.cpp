/*
 * Exercises the program checks, the verification record and the store, the last against a loopback
 * server and a temporary folder. The store tests serve some bytes, declare a program with their
 * digest, call Ensure and then judge the result by the files on disk, their modes, the request
 * counts and the causes of errors. Where timing matters, a gate in the server's handler keeps a
 * download open while the test polls a counter, so that each step starts from a known state.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "base/ascii.h"
#include "toolchain/programs.h"
#include "toolchain/test_support.h"

namespace wendloft::toolchain {
namespace {

TEST(Program, Checks) {
  const std::string d(64, 'a');
  struct Case {
    Program p;
    std::string want;
  };
  // The last two cases fix the order of the checks: with both the URL missing and the archive kind
  // unknown, the URL is reported. Kinds are compared with their letter case, so "ZIP" is unknown,
  // while a digest may use either case.
  const std::vector<Case> cases = {
      {{.Name = "yt-dlp", .URL = "u", .SHA256 = d}, ""},
      {{.Name = "a", .URL = "u", .SHA256 = std::string(64, 'F')}, ""},
      {{.Name = "a", .URL = "u", .SHA256 = d, .Archive = "tar.xz"}, ""},
      {{.Name = "A", .URL = "u", .SHA256 = d}, R"("A" is not a program name)"},
      {{.Name = "a--b", .URL = "u", .SHA256 = d}, R"("a--b" is not a program name)"},
      {{.Name = "-a", .URL = "u", .SHA256 = d}, R"("-a" is not a program name)"},
      {{.Name = "a-", .URL = "u", .SHA256 = d}, R"("a-" is not a program name)"},
      {{.Name = std::string(41, 'a'), .URL = "u", .SHA256 = d}, "\"" + std::string(41, 'a') + "\" is not a program name"},
      {{.Name = "x", .URL = "u", .SHA256 = d.substr(1)}, "x: the digest is not a SHA-256"},
      {{.Name = "x", .URL = "u", .SHA256 = std::string(63, 'a') + "g"}, "x: the digest is not a SHA-256"},
      {{.Name = "x", .SHA256 = d, .Archive = "ZIP"}, "x: no URL"},
      {{.Name = "x", .URL = "u", .SHA256 = d, .Archive = "ZIP"}, R"(x: unknown archive "ZIP")"},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.p).Text(), c.want) << c.p.Name;
  // The key is the name, a slash and the first 16 digits of the digest in lower case. Both
  // spellings must give one key, or the same version would be installed twice.
  Program upper{.Name = "a", .SHA256 = "ABCDEF0123456789" + std::string(48, 'A')};
  Program lower = upper;
  lower.SHA256 = base::ToLowerASCII(upper.SHA256);
  EXPECT_EQ(Key(upper), "a/abcdef0123456789");
  EXPECT_EQ(Key(upper), Key(lower));
  // The path inside the archive is normalised, "./bin//tool" becoming "bin/tool". An archive
  // without a path gives ".", and a plain download is stored under the program's name.
  EXPECT_EQ(rel(Program{.Name = "t", .Archive = "zip", .PathInArchive = "./bin//tool"}), "bin/tool");
  EXPECT_EQ(rel(Program{.Name = "t", .Archive = "zip"}), ".");
  EXPECT_EQ(rel(Program{.Name = "t"}), "t");
}

TEST(Program, Records) {
  // The nested object repeats "size" and "file" with types that would be refused at the top level.
  // The record still parses, so members of inner objects must not be taken for the record's own.
  auto r = parseRecord(R"({"SHA256":"AB","o":{"size":"x","file":[2]},"File":"bin/t","SIZE":3,"modtime":12,"other":[1]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sha256, "AB");
  EXPECT_EQ(r->file, "bin/t");
  EXPECT_EQ(r->size, 3);
  EXPECT_EQ(r->modTime, 12);
  // 18446744073709551615 is 2^64 - 1, above the 9223372036854775807 that modTime can hold, so it
  // must fail rather than wrap to a negative time. The last text is a valid object followed by
  // more, which is refused too.
  for (const char* bad : {"", "[]", "null", R"({"size":"3"})", R"({"file":1})", "{", R"({"size":1.5})",
                          R"({"modTime":18446744073709551615})", R"({"file":{}})", R"({} x)"}) EXPECT_FALSE(parseRecord(bad)) << bad;
  EXPECT_EQ(recordText({.sha256 = "ab", .file = "t", .size = 1, .modTime = 2}),
            R"({"sha256":"ab","file":"t","size":1,"modTime":2})");
}

class StoreTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    // The manager gets an empty source table, because a program brings its own URL and digest.
    m = Manager::New(Base({}));
    store = m->Programs(root.string());
  }

  // Serves the bytes and declares a program whose digest matches them. It isn't official, so only
  // the declared URL is asked. The name is "tool" for each call; tests that need separate name
  // folders change it afterwards.
  Program Plain(const std::string& bytes, std::string path = "/dl/tool") {
    Serve(path, bytes);
    return Program{.Name = "tool", .Version = "1.0", .URL = srv.URL(path), .SHA256 = Sha256(bytes)};
  }

  std::shared_ptr<Manager> m;
  fs::path root = tmp.Path() / "extensions-bin";
  // Declared last and so destroyed first: the store's destructor ends its downloads while the
  // manager, and the fixture's server and folder, still exist.
  std::unique_ptr<Programs> store;
};

TEST_F(StoreTest, InstallsAndFindsByTheRecord) {
  const std::string bytes = "#!/bin/sh\necho tool\n";
  Program p = Plain(bytes);
  EXPECT_FALSE(store->Path(p));
  auto path = store->Ensure(base::Background(), p);
  ASSERT_TRUE(path) << path.error().Text();
  // The folder is named by the first 16 digits of the digest, while the record inside holds all
  // 64.
  const fs::path version = root / "tool" / Sha256(bytes).substr(0, 16);
  EXPECT_EQ(*path, (version / "tool").string());
  EXPECT_EQ(ModeOf(*path), 0755u);
  EXPECT_EQ(ModeOf(version / ".verified.json"), 0644u);
  auto record = parseRecord(Slurp(version / ".verified.json"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->sha256, Sha256(bytes));
  EXPECT_EQ(record->file, "tool");
  EXPECT_EQ(record->size, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(store->Path(p), *path);
  // Nothing of the work folder is left.
  for (const auto& e : fs::directory_iterator(root / "tool")) EXPECT_FALSE(e.path().filename().string().starts_with(".tmp-"));

  // An upper-case digest names the same version.
  Program upper = p;
  upper.SHA256 = base::ToUpperASCII(p.SHA256);
  EXPECT_EQ(store->Path(upper), *path);

  // A touched program is no longer trusted; Ensure replaces the folder.
  const auto requests = srv.RequestCount("/dl/tool");
  // The same bytes are written back, so the digest would still match. Only the modification time,
  // set to second 1000 below, differs from the record, which shows that the lookup compares times
  // and doesn't hash again.
  tmp.WriteFile(fs::path(*path).lexically_relative(tmp.Path()).string(), bytes);
  struct timespec times[2] = {{.tv_sec = 1000, .tv_nsec = 0}, {.tv_sec = 1000, .tv_nsec = 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path->c_str(), times, 0), 0);
  // Marks the old folder: the file would survive if Ensure replaced the program alone.
  tmp.WriteFile(fs::path(version / "stray").lexically_relative(tmp.Path()).string(), "x");
  EXPECT_FALSE(store->Path(p));
  ASSERT_TRUE(store->Ensure(base::Background(), p));
  EXPECT_EQ(srv.RequestCount("/dl/tool"), requests + 1);
  EXPECT_FALSE(fs::exists(version / "stray"));
  EXPECT_TRUE(store->Path(p));
}

TEST_F(StoreTest, ADigestThatPinsNothingIsNeverDownloaded) {
  Program p = Plain("#!/bin/sh\necho tool\n");
  p.SHA256 = std::string(64, '0');
  // The cause is compared as well as the code, since other failed downloads carry tool.unavailable
  // too. Being official makes no difference to the refusal.
  for (bool official : {false, true}) {
    p.Official = official;
    auto path = store->Ensure(base::Background(), p);
    ASSERT_FALSE(path) << official;
    EXPECT_TRUE(base::Is(path.error(), ErrUnpinned)) << path.error().Text();
    EXPECT_EQ(model::CodeOf(path.error()), "tool.unavailable");
  }
  EXPECT_EQ(srv.RequestCount("/dl/tool"), 0u);
  EXPECT_FALSE(fs::exists(root / "tool"));
}

TEST_F(StoreTest, ArchivesAndWhatTheyHold) {
  struct Case {
    const char* what;
    std::string kind;
    std::vector<Member> members;
    std::string pathInArchive;
    std::string cause;  // a prefix; empty: installs
  };
  // The link gives the same cause as a missing member, so unpacking must not have put it on disk.
  // The zip's program is stored with mode 0700 and must still end up as 0755.
  const std::vector<Case> cases = {
      {"zip", "zip", {{.name = "pkg/bin/tool", .data = "p", .mode = 0700}}, "./pkg/bin/tool", ""},
      {"tar.xz", "tar.xz", {{.name = "tool", .data = "p"}}, "tool", ""},
      {"a link as the program", "tar.gz", {{.name = "bin/tool", .data = "/bin/sh", .type = AE_IFLNK}}, "bin/tool",
       "bin/tool: lstat "},
      {"no such member", "zip", {{.name = "other", .data = "p"}}, "bin/tool", "bin/tool: lstat "},
      {"a folder", "zip", {{.name = "bin/tool/", .type = AE_IFDIR}, {.name = "bin/tool/x", .data = "p"}}, "bin/tool",
       "bin/tool is not a file"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Numbered names give each archive a URL of its own on the server.
    const fs::path a = tmp.Path() / ("a" + std::to_string(n++));
    WriteArchive(a, c.members, c.kind);
    const std::string bytes = Slurp(a);
    Program p = Plain(bytes, "/dl/" + a.filename().string());
    p.Archive = c.kind;
    p.PathInArchive = c.pathInArchive;
    auto r = store->Ensure(base::Background(), p);
    if (c.cause.empty()) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(Slurp(*r), "p");
      EXPECT_EQ(ModeOf(*r), 0755u);
      EXPECT_EQ(store->Path(p), *r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(Code(r.error()), "tool.unavailable");
      const std::string cause = model::ErrorOf(r.error())->Err.Text();
      EXPECT_TRUE(cause.starts_with(c.cause)) << cause;
      // A failure after unpacking must leave no version folder, or a later lookup could meet a
      // half-checked one.
      EXPECT_FALSE(fs::exists(root / "tool" / Sha256(bytes).substr(0, 16)));
    }
  }
}

TEST_F(StoreTest, OneDownloadPerVersion) {
  const std::string bytes = testing::Body::Generated(9, 300 * 1024).Bytes();
  Gate gate;
  std::atomic<int> upstream{0};
  // The count rises before the wait, so upstream == 1 means that the request has arrived and its
  // answer is still held back.
  srv.Handle("/dl/tool", [&, pass = gate.Waiter(), bytes](const testing::Request&) {
    upstream++;
    pass();
    return testing::Reply{.body = bytes};
  });
  // The mirror's copy is damaged: its bytes come first, then the upstream's.
  Program p{.Name = "tool", .Version = "1", .URL = srv.URL("/dl/tool"), .SHA256 = Sha256(bytes), .Official = true};
  Serve("/mirror/programs/tool/" + Sha256(bytes), std::string(200 * 1024, 'm'));

  // Declared before the threads that write to them. On an early return the threads are joined
  // first, while these variables still exist.
  std::mutex mu;
  std::vector<std::int64_t> firstSeen, lateSeen;
  base::Result<std::string> first, late;
  std::jthread a([&] {
    first = store->Ensure(base::Background(), p, [&](std::int64_t d, std::int64_t) {
      std::lock_guard lock(mu);
      firstSeen.push_back(d);
    });
  });
  // Once the upstream is asked, the mirror's attempt is over, and the closed gate keeps upstream
  // bytes from arriving.
  for (auto end = std::chrono::steady_clock::now() + kWait; upstream == 0 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(upstream, 1);
  std::size_t beforeJoin;
  {
    std::lock_guard lock(mu);
    // Splits the first caller's reports: those up to this index belong to the mirror, the later
    // ones to the upstream.
    beforeJoin = firstSeen.size();
  }
  EXPECT_GT(beforeJoin, 0u);  // the mirror's bytes
  std::jthread b([&] {
    late = store->Ensure(base::Background(), p, [&](std::int64_t d, std::int64_t) {
      std::lock_guard lock(mu);
      lateSeen.push_back(d);
    });
  });
  // The second caller must have joined before the gate opens, otherwise it could miss reports and
  // the comparison of both lists would fail.
  for (auto end = std::chrono::steady_clock::now() + kWait; store->waiters(p) < 2 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(store->waiters(p), 2);

  // A waiter that gives up gets its cause; the download goes on.
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  const base::Error gaveUp = base::New("gave up");
  cancel(gaveUp);
  auto r = store->Ensure(ctx, p);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), gaveUp));
  EXPECT_FALSE(model::ErrorOf(r.error()));

  gate.Open();
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_TRUE(late) << late.error().Text();
  EXPECT_EQ(*first, *late);
  EXPECT_EQ(upstream, 1);
  // The late caller saw the upstream download only, as the first did after the join.
  const std::vector<std::int64_t> tail(firstSeen.begin() + static_cast<std::ptrdiff_t>(beforeJoin), firstSeen.end());
  // With three reports before the join, for example, the first list from index 3 on must equal the
  // whole late list. The last entry is the full size, 300 * 1024 = 307200.
  EXPECT_EQ(lateSeen, tail);
  ASSERT_FALSE(lateSeen.empty());
  EXPECT_EQ(lateSeen.back(), static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(*store->Ensure(base::Background(), p), *first);
  EXPECT_EQ(upstream, 1);
}

TEST_F(StoreTest, OfficialProgramsTryTheMirrorFirst) {
  const std::string bytes = "prog";
  Program p = Plain(bytes);
  p.Official = true;
  const std::string mirrorURL = srv.URL("/mirror/programs/tool/" + Sha256(bytes));
  auto r = store->Ensure(base::Background(), p);
  ASSERT_TRUE(r) << r.error().Text();
  // Nothing is served at the mirror's path, so this one request fails and the install succeeds
  // from the declared URL. The mirror's path uses the full digest, not the 16 digits of the
  // folder.
  EXPECT_EQ(srv.RequestCount("/mirror/programs/tool/" + Sha256(bytes)), 1u);

  Program q{.Name = "other", .URL = srv.URL("/gone"), .SHA256 = std::string(64, 'b'), .Official = true};
  r = store->Ensure(base::Background(), q);
  ASSERT_FALSE(r);
  // The causes are joined by a line break in the order of the attempts, mirror first.
  EXPECT_EQ(model::ErrorOf(r.error())->Err.Text(), srv.URL("/mirror/programs/other/" + std::string(64, 'b')) +
                                                       ": 404 Not Found\n" + srv.URL("/gone") + ": 404 Not Found");
  // Not official: the declared URL only.
  q.Official = false;
  // The same version is tried again after its failure, so a failed download must not be remembered
  // as the answer.
  r = store->Ensure(base::Background(), q);
  ASSERT_FALSE(r);
  EXPECT_EQ(model::ErrorOf(r.error())->Err.Text(), srv.URL("/gone") + ": 404 Not Found");
  auto invalid = store->Ensure(base::Background(), Program{.Name = "A"});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(Code(invalid.error()), "tool.unavailable");
  EXPECT_EQ(model::ErrorOf(invalid.error())->Params.at("Tool").Text(), "A");
}

TEST_F(StoreTest, PruneAndHolds) {
  Program a = Plain("a-prog", "/dl/a"), b = Plain("b-prog", "/dl/b");
  a.Name = "a";
  b.Name = "b";
  const std::string pa = *store->Ensure(base::Background(), a);
  const std::string pb = *store->Ensure(base::Background(), b);
  // Same name, other bytes: a second version folder beside the first under "a".
  Program a2 = Plain("a2-prog", "/dl/a2");
  a2.Name = "a";
  const std::string pa2 = *store->Ensure(base::Background(), a2);
  tmp.WriteFile("extensions-bin/updates.json", "{}");
  tmp.WriteFile("extensions-bin/junk/x/y", "z");
  tmp.WriteFile("extensions-bin/a/.tmp-young/f", "z");
  tmp.WriteFile("extensions-bin/a/.tmp-old/f", "z");
  const auto old = std::chrono::system_clock::now() - 2h;
  struct timespec times[2];
  times[0] = times[1] = {.tv_sec = std::chrono::system_clock::to_time_t(old), .tv_nsec = 0};
  // Set after the file inside is written, because creating an entry renews the folder's time. Two
  // hours is past the one-hour limit of kWorkFolderAge.
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / "a/.tmp-old").c_str(), times, 0), 0);

  // Keeping a: a2 and b go, and the junk folder; the young work folder stays.
  EXPECT_EQ(store->Prune({a}), 3);
  EXPECT_TRUE(store->Path(a));
  EXPECT_FALSE(store->Path(a2));
  EXPECT_FALSE(fs::exists(root / "b"));
  EXPECT_FALSE(fs::exists(root / "junk"));
  EXPECT_TRUE(fs::exists(root / "a/.tmp-young"));
  EXPECT_FALSE(fs::exists(root / "a/.tmp-old"));
  EXPECT_TRUE(fs::exists(root / "updates.json"));

  // A held version outlives the prune and goes at its last release.
  auto release = store->Hold(pa);
  auto second = store->Hold(pa);
  // Nothing is deleted now, but the version is marked, and the last release deletes it without
  // another Prune.
  EXPECT_EQ(store->Prune({}), 0);
  EXPECT_TRUE(store->Path(a));
  release();
  release();  // a second call takes no second hold
  EXPECT_TRUE(store->Path(a));
  second();
  EXPECT_FALSE(store->Path(a));
  EXPECT_FALSE(fs::exists(root / "a" / fs::path(pa).parent_path().filename()));

  // An Ensure between the prune and the release keeps it.
  const std::string again = *store->Ensure(base::Background(), b);
  auto hold = store->Hold(again);
  EXPECT_EQ(store->Prune({}), 0);
  // Ensure finds the version on disk and takes back the pending deletion, so the release below
  // leaves it in place.
  ASSERT_TRUE(store->Ensure(base::Background(), b));
  hold();
  EXPECT_TRUE(store->Path(b));

  // Holds outside versions hold nothing.
  store->Hold((root / "b").string())();
  store->Hold(fs::path(again).parent_path().string())();
  store->Hold("/etc/passwd")();
  // Only b is left, as the last release already removed a.
  EXPECT_EQ(store->Prune({}), 1);
  EXPECT_FALSE(fs::exists(root / "b"));
  EXPECT_EQ(store->Prune({}), 0);
}

TEST_F(StoreTest, AfterClose) {
  Program p = Plain("prog");
  const std::string path = *store->Ensure(base::Background(), p);
  store->Close();
  // Close stops downloads, not lookups: an installed version is still answered from disk.
  EXPECT_EQ(*store->Ensure(base::Background(), p), path);
  Program q = Plain("other", "/dl/other");
  auto r = store->Ensure(base::Background(), q);
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), "tool.unavailable");
  EXPECT_EQ(model::ErrorOf(r.error())->Err.Text(), "the store is closed");
}

TEST_F(StoreTest, CloseCancelsDownloads) {
  Gate gate;
  std::atomic<int> requests{0};
  srv.Handle("/dl/slow", [&, pass = gate.Waiter()](const testing::Request&) {
    requests++;
    pass();
    return testing::Reply{.body = "late"};
  });
  Program p{.Name = "slow", .URL = srv.URL("/dl/slow"), .SHA256 = Sha256("late")};
  base::Result<std::string> r;
  std::jthread a([&] { r = store->Ensure(base::Background(), p); });
  for (auto end = std::chrono::steady_clock::now() + kWait; requests == 0 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(requests, 1);
  // The gate is still shut, so Close can only return by cancelling the request, not by waiting for
  // its answer.
  store->Close();
  a.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), "tool.unavailable");
  EXPECT_TRUE(base::Is(r.error(), ErrStoreClosed)) << r.error().Text();
  // Empty folders may remain, but no partial download or other file.
  for (const auto& e : fs::recursive_directory_iterator(root)) EXPECT_TRUE(e.is_directory()) << e.path();
  gate.Open();
}

}  // namespace
}  // namespace wendloft::toolchain
