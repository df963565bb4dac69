/*
 * Drives the store through real files in a temporary folder. store() builds a new object at each
 * call, so what one writes another must read back from disk. openFile and sealFile repeat the file
 * format with their own OpenSSL calls and fixed numbers, which lets the tests check the bytes on
 * disk and make broken documents that still authenticate. The damage table runs one set of checks
 * over many kinds of broken pairs. The last two tests cover threads sharing one object and a
 * writer process killed at work.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "secret/secret.h"
#include "testing/seed.h"
#include "testing/temp_dir.h"

namespace wendloft::secret {
namespace {

namespace fs = std::filesystem;
using wendloft::testing::TempDir;

const std::string kMagic("WDSEC1\n", 7);

std::string readAll(const fs::path& p) {
  auto got = wendloft::testing::ReadFile(p);
  return got ? *got : std::string("<unreadable>");
}

// Permission bits without the file type; 0 when stat fails, which matches no mode the tests
// expect.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The plaintext of a secrets file under a key, or "" when it does not open.
std::string openFile(const std::string& data, const std::string& key) {
  // 35 = 7 magic + 12 nonce + 16 tag, the rest being ciphertext. The nonce starts at byte 7 and
  // the ciphertext at 19. The store writes at least "{}", so "" can stand for failure.
  if (data.size() < 35) return "";
  auto* ctx = EVP_CIPHER_CTX_new();
  const auto* u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }(data);
  const size_t bodyLen = data.size() - 35;
  std::string out(bodyLen + 1, '\0');
  std::string tag = data.substr(data.size() - 16);
  int len = 0, fin = 0, n = 0;
  // The nonce length is not set because 12 bytes is OpenSSL's default for GCM. The chain keeps the
  // order: additional data, ciphertext, tag, then the final step that compares it.
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               u + 7) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &n, u, 7) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, u + 19,
                              static_cast<int>(bodyLen)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &fin) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return "";
  out.resize(static_cast<size_t>(len + fin));
  return out;
}

// A secrets file holding plaintext sealed under the key, as the store writes one.
std::string sealFile(const std::string& plain, const std::string& key) {
  const std::string nonce(12, '\x42');
  auto* ctx = EVP_CIPHER_CTX_new();
  std::string out(plain.size() + 16, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, fin = 0, n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(nonce.data()));
  EVP_EncryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(kMagic.data()), 7);
  EVP_EncryptUpdate(ctx, o, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, o + len, &fin);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, o + len + fin);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(len + fin) + 16);
  return kMagic + nonce + out;
}

// Leaves the data folder unmade, so a test can see whether the store makes it. Objects from
// store() have their own mutex and no memory of earlier ones.
class FileStoreTest : public ::testing::Test {
 protected:
  fs::path dir() const { return tmp_.Join("data"); }
  fs::path data() const { return dir() / "secrets.enc"; }
  fs::path key() const { return dir() / "secrets.key"; }
  std::unique_ptr<File> store() const { return NewFile(dir().string()); }

  TempDir tmp_;
};

TEST_F(FileStoreTest, EmptyFolderReadsEmptyAndDeleteWritesNothing) {
  auto got = store()->Get("k");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrNotFound));
  // A base::Error is true when it holds a failure, so EXPECT_FALSE on one means success.
  EXPECT_FALSE(store()->Delete("k"));
  EXPECT_FALSE(fs::exists(dir()));

  // A key file alone is not looked at while there is no secrets file.
  tmp_.WriteFile("data/secrets.key", std::string(31, 'x'));
  // 31 bytes would be refused as a key, so ErrNotFound shows that load stopped at the missing data
  // file.
  EXPECT_TRUE(base::Is(store()->Get("k").error(), ErrNotFound));
  EXPECT_FALSE(store()->Delete("k"));
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(FileStoreTest, FirstWriteMakesOwnerOnlyFolderKeyAndFile) {
  // Written in reverse order, so the sorted output below comes from the map and not from the order
  // of calls.
  ASSERT_FALSE(store()->Set("b", "2"));
  ASSERT_FALSE(store()->Set("a", "1"));
  EXPECT_EQ(modeOf(dir()), 0700u);
  EXPECT_EQ(modeOf(key()), 0600u);
  EXPECT_EQ(modeOf(data()), 0600u);

  const std::string k = readAll(key());
  const std::string d = readAll(data());
  ASSERT_EQ(k.size(), 32u);
  EXPECT_TRUE(d.starts_with(kMagic));
  // The document is a JSON object of strings, members in key order.
  EXPECT_EQ(openFile(d, k), R"({"a":"1","b":"2"})");
  // 7 + 12 + 17 + 16 = 52 bytes: the sealing adds 35 to the JSON.
  EXPECT_EQ(d.size(), 7 + 12 + std::string(R"({"a":"1","b":"2"})").size() + 16);

  // The key is never replaced while it exists; the other store sees the writes.
  ASSERT_FALSE(store()->Delete("a"));
  EXPECT_EQ(readAll(key()), k);
  EXPECT_EQ(openFile(readAll(data()), k), R"({"b":"2"})");
  ASSERT_FALSE(store()->Delete("b"));
  EXPECT_EQ(openFile(readAll(data()), k), "{}");
  EXPECT_TRUE(base::Is(store()->Get("b").error(), ErrNotFound));
}

TEST_F(FileStoreTest, EveryWriteTakesANewNonce) {
  ASSERT_FALSE(store()->Set("a", "1"));
  const std::string first = readAll(data());
  // The same value again, so the nonce is what makes the two files differ while their plaintexts
  // agree.
  ASSERT_FALSE(store()->Set("a", "1"));
  const std::string second = readAll(data());
  EXPECT_NE(first, second);
  EXPECT_EQ(openFile(first, readAll(key())), openFile(second, readAll(key())));
}

// A damaged pair: every operation fails with ErrFileDamaged and the files stay as they are.
struct DamageCase {
  const char* name;
  std::function<void(const fs::path& data, const fs::path& key)> damage;
  // Empty where the message comes from the JSON parser, and then not compared.
  std::string want;  // the text after the sentinel's
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// A negative offset counts from the end. In the 44-byte file of {"a":"1"}, -1 becomes 43, the last
// byte of the tag.
void flipByte(const fs::path& p, long offset) {
  std::string b = readAll(p);
  const size_t at = offset < 0 ? b.size() + static_cast<size_t>(offset) : static_cast<size_t>(offset);
  b[at] = static_cast<char>(b[at] ^ 0x01);
  std::ofstream(p, std::ios::binary | std::ios::trunc) << b;
}
void writeBytes(const fs::path& p, const std::string& b) { std::ofstream(p, std::ios::binary | std::ios::trunc) << b; }

// The offsets follow the format: byte 0 is magic, 7 nonce, 19 ciphertext and -1 tag, and 34 bytes
// is one short of the smallest file. The document cases are sealed under the real key, so they
// pass authentication and fail in decoding.
const DamageCase kDamage[] = {
    {"key_file_missing", [](const fs::path&, const fs::path& k) { fs::remove(k); },
     "the key file secrets.key is missing"},
    {"key_file_short", [](const fs::path&, const fs::path& k) { writeBytes(k, readAll(k).substr(0, 31)); },
     "the key file secrets.key has 31 bytes, not 32"},
    {"key_file_long", [](const fs::path&, const fs::path& k) { writeBytes(k, readAll(k) + "x"); },
     "the key file secrets.key has 33 bytes, not 32"},
    {"file_34_bytes", [](const fs::path& d, const fs::path&) { writeBytes(d, readAll(d).substr(0, 34)); },
     "not a secrets file"},
    {"magic_changed", [](const fs::path& d, const fs::path&) { flipByte(d, 0); }, "not a secrets file"},
    {"nonce_flipped", [](const fs::path& d, const fs::path&) { flipByte(d, 7); },
     "cipher: message authentication failed"},
    {"ciphertext_flipped", [](const fs::path& d, const fs::path&) { flipByte(d, 19); },
     "cipher: message authentication failed"},
    {"tag_flipped", [](const fs::path& d, const fs::path&) { flipByte(d, -1); },
     "cipher: message authentication failed"},
    {"other_key", [](const fs::path&, const fs::path& k) { writeBytes(k, std::string(32, 'z')); },
     "cipher: message authentication failed"},
    {"document_not_json",
     [](const fs::path& d, const fs::path& k) { writeBytes(d, sealFile("{\"a\":", readAll(k))); }, ""},
    {"document_not_an_object",
     [](const fs::path& d, const fs::path& k) { writeBytes(d, sealFile("[\"a\"]", readAll(k))); },
     "json: the document is not an object"},
    {"member_not_a_string",
     [](const fs::path& d, const fs::path& k) { writeBytes(d, sealFile(R"({"a":"1","b":2})", readAll(k))); },
     R"(json: the value of "b" is not a string)"},
};

class FileDamageTest : public FileStoreTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(FileDamageTest, EveryOperationFailsAndNothingChanges) {
  const auto& c = GetParam();
  ASSERT_FALSE(store()->Set("a", "1"));
  c.damage(data(), key());
  const bool hadKey = fs::exists(key());
  const std::string before = readAll(data()) + "|" + (hadKey ? readAll(key()) : "");

  const std::string prefix = "secret: the secrets file is damaged or not under its key: ";
  auto got = store()->Get("a");
  ASSERT_FALSE(got.has_value());
  // "zz" is not in the document: on a good file deleting it succeeds, so its failure here shows
  // that the load error comes first.
  const base::Error errs[] = {got.error(), store()->Set("b", "2"), store()->Delete("a"), store()->Delete("zz")};
  for (const auto& err : errs) {
    EXPECT_TRUE(base::Is(err, ErrFileDamaged)) << err.Text();
    EXPECT_TRUE(err.Text().starts_with(prefix)) << err.Text();
    if (!c.want.empty()) {
      EXPECT_EQ(err.Text(), prefix + c.want);
    }
  }
  EXPECT_EQ(fs::exists(key()), hadKey) << "a lost key file must not be made anew";
  EXPECT_EQ(readAll(data()) + "|" + (hadKey ? readAll(key()) : ""), before);

  // Reset starts over.
  ASSERT_FALSE(store()->Reset());
  EXPECT_FALSE(fs::exists(data()));
  EXPECT_FALSE(fs::exists(key()));
  ASSERT_FALSE(store()->Set("a", "again"));
  EXPECT_EQ(store()->Get("a").value_or("?"), "again");
}

// Case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FileDamageTest, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileStoreTest, ShortKeyWithoutSecretsFileFailsOnWrite) {
  tmp_.WriteFile("data/secrets.key", std::string(31, 'x'));
  // With no data file, load succeeds without reading the key; the refusal comes from keyForSave.
  auto err = store()->Set("a", "1");
  EXPECT_TRUE(base::Is(err, ErrFileDamaged));
  EXPECT_EQ(err.Text(),
            "secret: the secrets file is damaged or not under its key: the key file secrets.key has 31 bytes, not 32");
  EXPECT_FALSE(fs::exists(data()));
}

// The data file is removed first, so its absence must not stop Reset before it gets to the key.
TEST_F(FileStoreTest, ResetWithOnlyTheKeyFile) {
  tmp_.WriteFile("data/secrets.key", std::string(32, 'x'));
  ASSERT_FALSE(store()->Reset());
  EXPECT_FALSE(fs::exists(key()));
  EXPECT_FALSE(store()->Reset()) << "nothing left to remove is no failure";
}

TEST_F(FileStoreTest, ConcurrentWritesOfOneStoreAreSerialised) {
  // One object for all four threads, as the mutex belongs to the object. Without it two writers
  // could load the same document, and the later save would lose the other's key.
  auto s = store();
  std::vector<std::jthread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&s, t] {
      for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(s->Set("k" + std::to_string(t) + "-" + std::to_string(i), std::to_string(i)));
      }
    });
  }
  // Destroying the jthreads joins them, so the 40 keys are read after the last write.
  writers.clear();
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(s->Get("k" + std::to_string(t) + "-" + std::to_string(i)).value_or("lost"), std::to_string(i));
    }
  }
}

// A child rewrites the file 1,000 times and is killed at a random moment: what is
// on disk still opens and holds at least the last write the child reported.
TEST_F(FileStoreTest, KilledWriterLeavesAFileThatOpens) {
  std::mt19937 rng(testing::Seed());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_FALSE(store()->Reset());
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, which runs no destructors and no test teardown on its copy
    // of the parent's state.
    if (pid == 0) {
      ::close(pipefd[0]);
      auto s = NewFile(dir().string());
      // Seven bulk keys of 2,000 bytes bring the document to about 14 kB, which gives the kill
      // longer writes to land in.
      const std::string bulk(2000, 'b');
      for (int i = 1; i <= 1000; ++i) {
        if (s->Set("count", std::to_string(i)) || s->Set("bulk/" + std::to_string(i % 7), bulk)) ::_exit(1);
        // Reported only after both calls returned, so a number read from the pipe stands for a
        // finished write.
        if (::write(pipefd[1], &i, sizeof i) != static_cast<ssize_t>(sizeof i)) ::_exit(2);
      }
      ::_exit(0);
    }
    ::close(pipefd[1]);
    // Kill it after a random number of reported writes, a random few microseconds later.
    const int killAfter = std::uniform_int_distribution<int>(1, 60)(rng);
    int acked = 0;
    while (acked < killAfter) {
      // Ten seconds of silence fail the test instead of blocking it in read.
      pollfd p{pipefd[0], POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the writer stopped reporting";
      int n = 0;
      ASSERT_EQ(::read(pipefd[0], &n, sizeof n), static_cast<ssize_t>(sizeof n));
      acked = n;
    }
    ::usleep(std::uniform_int_distribution<int>(0, 3000)(rng));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(pipefd[0]);
    // A child that ended by itself was not interrupted, and the round would prove nothing.
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended before the kill";

    auto got = store()->Get("count");
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    // At least, not equal: the child may have finished further writes whose reports are still in
    // the pipe.
    EXPECT_GE(std::stoi(*got), acked);
    EXPECT_FALSE(store()->Set("after", "kill"));
    EXPECT_EQ(store()->Get("after").value_or("?"), "kill");
  }
}

}  // namespace
}  // namespace wendloft::secret
