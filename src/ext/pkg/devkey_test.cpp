// Key files made and read from disk, folders packed and package files checked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/file.h"
#include "ext/pkg/pkg.h"
#include "ext/pkg/test_support.h"
#include "testing/temp_dir.h"

namespace wendloft::pkg {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string slurp(const fs::path& p) { return testing::ReadFile(p).value_or("<unreadable>"); }

// Makes a key file, checks its text and mode, then loads it to show that the stored seed alone
// brings back the same public key.
TEST(KeyFile, MadeOwnerOnlyWithTheSeedLine) {
  TempDir dir;
  const std::string path = dir.Join("k").string();
  auto pub = GenerateKeyFile(path);
  ASSERT_TRUE(pub) << pub.error().Text();
  const std::string text = slurp(path);
  // 32 bytes encode to 44 characters, and the newline makes 45.
  ASSERT_EQ(text.size(), 45u);
  EXPECT_EQ(text.back(), '\n');
  // 32 bytes are ten groups of three and two bytes over, so the last group ends in a single '='.
  EXPECT_EQ(text[43], '=');
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  // The file reads back into a signer whose public half is the one given.
  auto s = LoadSigner(path, "");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->Class, "author");
  EXPECT_EQ(test::PublicOf(*s), *pub);

  // A second key differs in seed and fingerprint.
  const std::string path2 = dir.Join("k2").string();
  auto pub2 = GenerateKeyFile(path2);
  ASSERT_TRUE(pub2);
  EXPECT_NE(slurp(path), slurp(path2));
  EXPECT_NE(Fingerprint(*pub), Fingerprint(*pub2));
}

// The content and the mode must both survive the refused call; 0644 differs from the 0600 that
// GenerateKeyFile would set, so a change of either would show.
TEST(KeyFile, AnExistingFileIsLeftAlone) {
  TempDir dir;
  const auto path = dir.WriteFile("k", "mine\n");
  ::chmod(path.c_str(), 0644);
  auto pub = GenerateKeyFile(path.string());
  ASSERT_FALSE(pub);
  EXPECT_TRUE(base::Is(pub.error(), base::ErrExist)) << pub.error().Text();
  EXPECT_EQ(slurp(path), "mine\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644);
}

// Drives the path in GenerateKeyFile that removes a file it created but could not fill.
TEST(KeyFile, AFailedWriteLeavesNoFile) {
  TempDir dir;
  const std::string path = dir.Join("k").string();
  // A file-size limit below the key's 45 bytes makes the write fail part-way.
  struct sigaction ignore {}, old {};
  // Going over the limit raises SIGXFSZ, which by default ends the process. Once it is ignored,
  // write returns an error instead.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  struct rlimit was {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  struct rlimit small = was;
  // Only the soft limit is lowered, so the process may raise it again afterwards. The first write
  // can store 10 of the 45 bytes and the next one fails, which leaves a partial file to remove.
  small.rlim_cur = 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto pub = GenerateKeyFile(path);
  ::setrlimit(RLIMIT_FSIZE, &was);
  ::sigaction(SIGXFSZ, &old, nullptr);
  // The limit and the signal handler are already restored here, so a failed assertion does not
  // carry them into later tests.
  ASSERT_FALSE(pub);
  EXPECT_NE(pub.error().Text().find("write"), std::string::npos) << pub.error().Text();
  EXPECT_FALSE(fs::exists(path));
  // Nothing blocks a retry.
  EXPECT_TRUE(GenerateKeyFile(path));
}

// Runs LoadSigner over key texts and classes; every case writes to the same file name, so each one
// replaces the text before it.
TEST(KeyFile, Reading) {
  TempDir dir;
  auto key = NewPrivateKey();
  ASSERT_TRUE(key);
  // The seed half alone, which is what a key file holds.
  const std::string seed = EncodeBase64(std::string_view(*key).substr(0, 32));
  struct Case {
    std::string name, text, cls;
    std::string err;  // empty: loads
  };
  // Seeds of 31, 32 and 33 bytes all encode to 44 characters, so only the decoded length can tell
  // the wrong ones apart. The class case uses a good key, so that the class is the only thing left
  // to refuse.
  const Case cases[] = {
      {"between blank lines", "\n\n  " + seed + "  \n\n", "", ""},
      {"reviewed", seed + "\n", "reviewed", ""},
      {"official", seed + "\n", "official", ""},
      {"31 bytes", EncodeBase64(std::string(31, 'a')) + "\n", "", std::string(kNotAPrivateKey)},
      {"33 bytes", EncodeBase64(std::string(33, 'a')) + "\n", "", std::string(kNotAPrivateKey)},
      {"not base64", "!!!!" + seed.substr(4) + "\n", "", std::string(kNotAPrivateKey)},
      {"empty", "", "", std::string(kNotAPrivateKey)},
      {"class x", seed + "\n", "x", "the class \"x\" is not author, reviewed or official"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.WriteFile("key", c.text).string();
    auto s = LoadSigner(path, c.cls);
    if (c.err.empty()) {
      ASSERT_TRUE(s) << s.error().Text();
      EXPECT_EQ(s->Key, *key);
      // An empty class in the table stands for the default, author.
      EXPECT_EQ(s->Class, c.cls.empty() ? "author" : c.cls);
      continue;
    }
    ASSERT_FALSE(s);
    const bool keyFault = c.err == kNotAPrivateKey;
    // LoadSigner puts the path before a key fault but not before a class fault.
    EXPECT_EQ(s.error().Text(), keyFault ? path + ": " + c.err : c.err);
    // An error may end up in a log, so it must not quote the seed.
    EXPECT_EQ(s.error().Text().find(seed), std::string::npos);
  }
  auto missing = LoadSigner(dir.Join("none").string(), "");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist));
}

// A plugin folder with the files given (relative path -> bytes).
void writePlugin(const TempDir& dir, const test::Files& files) {
  for (const auto& [name, data] : files) dir.WriteFile(name, data);
}

TEST(Pack, KeepsTheFilesAndLeavesOutTheRest) {
  TempDir dir;
  auto files = test::PluginFiles("a.b", "1.0.0");
  files["lib/util.js"] = "export const x = 1";
  files["lib/.DS_Store"] = "junk";
  files[".DS_Store"] = "junk";
  files["testdata/cases.json"] = "{}";
  files["README.dev.md"] = "notes";
  writePlugin(dir, files);
  // Folders without files add nothing to the packed map, so these must not show up in the list
  // below.
  fs::create_directories(dir.Join("empty/deeper"));
  fs::create_directories(dir.Join(".git"));
  fs::create_symlink("/etc/hostname", dir.Join(".git/link"));  // a link in a dev-only folder is passed over

  auto bytes = PackWith(dir.Path().string(), nullptr, DevOnly);
  ASSERT_TRUE(bytes) << bytes.error().Text();
  auto p = OpenBytes(*bytes);
  ASSERT_TRUE(p);
  // The names come back in byte order, without the development files, the .DS_Store files and the
  // empty folders.
  EXPECT_EQ(p->Files(), (std::vector<std::string>{"lib/util.js", "main.js", "manifest.json"}));
  EXPECT_EQ(*p->Read("lib/util.js"), "export const x = 1");
  EXPECT_FALSE(p->Signature());

  // Without a filter the development files are packed too.
  fs::remove_all(dir.Join(".git"));
  // The .git folder had to go first: with no filter the walk would reach the link inside it and
  // fail.
  auto all = PackWith(dir.Path().string(), nullptr, nullptr);
  ASSERT_TRUE(all) << all.error().Text();
  auto q = OpenBytes(*all);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->Files(), (std::vector<std::string>{"README.dev.md", "lib/util.js", "main.js", "manifest.json",
                                                  "testdata/cases.json"}));
  // The same folder packs into the same bytes.
  EXPECT_EQ(*PackWith(dir.Path().string(), nullptr, DevOnly), *bytes);
}

TEST(Pack, Refusals) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> add;
    std::string want;  // a part of the error text
  };
  // The first three are refused by the walk for their file type. SIGNATURE is a regular file that
  // the walk accepts, so its refusal comes from Build.
  const Case cases[] = {
      {"a link to a file", [](const TempDir& d) { fs::create_symlink(d.Join("main.js"), d.Join("lib/alias.js")); },
       "lib/alias.js: only files and folders can be packed"},
      {"a link to a folder", [](const TempDir& d) { fs::create_symlink(d.Join("lib"), d.Join("more")); },
       "more: only files and folders can be packed"},
      {"a pipe", [](const TempDir& d) { ASSERT_EQ(::mkfifo(d.Join("pipe").c_str(), 0600), 0); },
       "pipe: only files and folders can be packed"},
      {"a SIGNATURE", [](const TempDir& d) { d.WriteFile("SIGNATURE", "{}"); }, "SIGNATURE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writePlugin(dir, test::PluginFiles("a.b", "1.0.0"));
    // Creates the lib folder, which one case puts its link in and another links to.
    dir.WriteFile("lib/x.js", "x");
    c.add(dir);
    auto bytes = PackWith(dir.Path().string(), nullptr, DevOnly);
    ASSERT_FALSE(bytes);
    EXPECT_NE(bytes.error().Text().find(c.want), std::string::npos) << bytes.error().Text();
    // Only errors of the walk carry the folder prefix, so the SIGNATURE case is left out of this
    // check.
    if (c.name != "a SIGNATURE") {
      EXPECT_TRUE(bytes.error().Text().starts_with("pack " + dir.Path().string() + ": "));
    }
  }
  auto none = PackWith("/nonexistent/folder", nullptr, DevOnly);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Text().starts_with("pack /nonexistent/folder: ")) << none.error().Text();
}

TEST(Verify, DescribesTheSigner) {
  TempDir dir;
  writePlugin(dir, test::PluginFiles("a.b", "1.0.0"));
  // The key and the finished package go to a folder of their own; inside the plugin folder they
  // would be packed along with it.
  TempDir keys;
  const std::string kp = keys.Join("k").string();
  auto pub = GenerateKeyFile(kp);
  ASSERT_TRUE(pub);
  const std::string fp = Fingerprint(*pub);

  struct Case {
    std::string name, cls;
    bool signed_;
    std::string want;  // the description, or a part of the error
    bool ok;
  };
  // One new key signs all the signed cases. As author it is accepted and described as community,
  // but under the official or reviewed class the same key is refused.
  const Case cases[] = {
      {"unsigned", "", false, "a.b 1.0.0: unsigned (key -)", true},
      {"author", "author", true, "a.b 1.0.0: community (key " + fp + ")", true},
      {"official claim", "official", true, "ext.bad_signature", false},
      {"reviewed claim", "reviewed", true, "ext.bad_signature", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Signer> s;
    if (c.signed_) {
      auto loaded = LoadSigner(kp, c.cls);
      ASSERT_TRUE(loaded);
      s = *loaded;
    }
    // A null signer leaves the package unsigned.
    auto bytes = PackWith(dir.Path().string(), s ? &*s : nullptr, DevOnly);
    ASSERT_TRUE(bytes) << bytes.error().Text();
    const std::string out = keys.WriteFile("p.wendext", *bytes).string();
    auto v = VerifyFile(out);
    if (c.ok) {
      ASSERT_TRUE(v) << v.error().Text();
      EXPECT_EQ(Describe(*v), c.want);
    } else {
      ASSERT_FALSE(v);
      auto e = model::ErrorOf(v.error());
      ASSERT_TRUE(e);
      // For the failing cases the table holds the error code, not a description.
      EXPECT_EQ(e->Code, c.want);
    }
  }
  auto missing = VerifyFile(keys.Join("none.wendext").string());
  ASSERT_FALSE(missing);
  // Junk bytes fail at the zip directory, and Open reports that under the same code as its other
  // refusals.
  const std::string junk = keys.WriteFile("junk.wendext", "not a zip").string();
  auto bad = VerifyFile(junk);
  ASSERT_FALSE(bad);
  EXPECT_EQ(model::ErrorOf(bad.error())->Code, "ext.bad_package");
}

}  // namespace
}  // namespace wendloft::pkg
