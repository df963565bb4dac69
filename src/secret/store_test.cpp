// What every backend does the same way: the key and value checks and the map semantics.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "secret/fake_credentials.h"
#include "secret/secret.h"
#include "testing/temp_dir.h"

namespace wendloft::secret {
namespace {

// One backend under test, with a way to see that a refused call touched nothing.
struct Backing {
  // Set for the file backend alone. As the first member it is destroyed last, so when a Backing
  // ends, its store goes before the folder it works in.
  std::unique_ptr<wendloft::testing::TempDir> dir;
  std::shared_ptr<FakeCredentials> creds;
  std::unique_ptr<Store> store;

  // The file store is given the path "s" in dir, so a missing "s" means that nothing was written.
  // The fake records its calls, so an empty record means that none came through. The memory kind
  // leaves both pointers null, has nothing to look at and passes. The answer is useful only on a
  // Backing whose store has accepted no call yet.
  bool Untouched() const {
    if (dir) return !std::filesystem::exists(dir->Join("s"));
    if (creds) return creds->Calls().empty();
    return true;
  }
};

// make is a function and not a ready Backing, so that a test can ask for an empty backend as often
// as it needs one.
struct BackendKind {
  const char* name;
  std::function<Backing()> make;
};
// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter; without it
// a failure would print the raw bytes of the struct.
void PrintTo(const BackendKind& k, std::ostream* os) { *os << k.name; }

const BackendKind kKinds[] = {
    {"memory", [] { return Backing{nullptr, nullptr, NewMemory()}; }},
    {"file",
     [] {
       // The folder comes first because the store's path is built from it; the path is a finished
       // string by the time dir is moved into the Backing.
       auto dir = std::make_unique<wendloft::testing::TempDir>();
       auto store = NewFile(dir->Join("s").string());
       return Backing{std::move(dir), nullptr, std::move(store)};
     }},
    {"keyring",
     [] {
       // The Backing and the Keyring share one fake, which is how Untouched sees the calls that
       // the Keyring makes.
       auto creds = std::make_shared<FakeCredentials>();
       return Backing{nullptr, creds, std::make_unique<Keyring>("com.brisel.wendloft.test", creds)};
     }},
};

class StoreTest : public ::testing::TestWithParam<BackendKind> {
 protected:
  // GoogleTest makes a new fixture for each test and each kind, so no test finds keys that another
  // one left.
  void SetUp() override { b_ = GetParam().make(); }
  Store& store() { return *b_.store; }
  Backing b_;
};

struct CheckCase {
  const char* name;
  std::string key;
  std::string value;
  std::string want;  // the error text of Set; "" when accepted
  bool keyFault;     // Get and Delete fail the same way
};

// Both limits are tested on their two sides: 256 and 257 bytes for a key, 2560 and 2561 for a
// value. The key of 150 + 1 + 149 = 300 bytes breaks two rules and must report its length, which
// fixes the order of the checks. Strings that hold a NUL are built with an explicit length, since
// a plain literal would end at the NUL. A NUL is refused in a key but allowed in a value.
const CheckCase kChecks[] = {
    {"empty_key", "", "v", "secret: empty key", true},
    {"key_256_bytes", std::string(256, 'k'), "v", "", false},
    {"key_257_bytes", std::string(257, 'k'), "v", "secret: key has 257 bytes, more than 256", true},
    {"long_key_with_nul_is_too_long", std::string(150, 'k') + '\0' + std::string(149, 'k'), "v",
     "secret: key has 300 bytes, more than 256", true},
    {"key_with_nul", std::string("a\0b", 3), "v", R"(secret: key "a\x00b" contains NUL)", true},
    {"key_not_utf8", "k\xff", "v", R"(secret: key "k\xff" is not valid UTF-8)", true},
    {"value_2560_bytes", "k", std::string(2560, 'v'), "", false},
    {"value_2561_bytes", "k", std::string(2561, 'v'), R"(secret: value of "k" has 2561 bytes, more than 2560)",
     false},
    {"value_not_utf8", "k", "caf\xe9", R"(secret: value of "k" is not valid UTF-8)", false},
    {"empty_value", "k", "", "", false},
    {"value_with_nul_and_non_ascii", "k", std::string("a\0\xe4\xb8\xad", 5), "", false},
};

TEST_P(StoreTest, KeyAndValueChecks) {
  for (const auto& c : kChecks) {
    SCOPED_TRACE(c.name);
    // A new backend for each case: the accepted ones leave a key behind, and Untouched would then
    // fail for the refused case after them.
    b_ = GetParam().make();
    auto err = store().Set(c.key, c.value);
    if (c.want.empty()) {
      ASSERT_FALSE(err) << err.Text();
      auto got = store().Get(c.key);
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      // The value must come back byte for byte, including the empty one and the one with a NUL
      // inside.
      EXPECT_EQ(*got, c.value);
      continue;
    }
    EXPECT_EQ(err.Text(), c.want);
    // Get and Delete take no value, so only a fault of the key can be repeated through them.
    if (c.keyFault) {
      auto got = store().Get(c.key);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want);
      EXPECT_EQ(store().Delete(c.key).Text(), c.want);
    }
    // This comes after Get and Delete, so for a bad key it covers all three calls, not just Set.
    EXPECT_TRUE(b_.Untouched()) << "a refused call reached the backend";
  }
}

TEST_P(StoreTest, MapSemantics) {
  auto missing = store().Get("task/1/secrets");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), ErrNotFound));
  EXPECT_EQ(missing.error().Text(), "secret: not found");
  EXPECT_FALSE(store().Delete("task/1/secrets")) << "deleting a missing key is no error";

  ASSERT_FALSE(store().Set("task/1/secrets", "one"));
  // The second Set of the same key replaces the value; the read below expects "two".
  ASSERT_FALSE(store().Set("task/1/secrets", "two"));
  // Keys that differ in bytes the credential store encodes stay apart.
  ASSERT_FALSE(store().Set("a b", "space"));
  ASSERT_FALSE(store().Set("a_b", "underscore"));
  // A key that already looks like an encoded one must be kept as a key of its own.
  ASSERT_FALSE(store().Set("~b64:YSBi", "looks encoded"));

  // The reads wait until all the keys are set, so two keys sharing one place would show up as an
  // overwritten value.
  EXPECT_EQ(store().Get("task/1/secrets").value_or("?"), "two");
  EXPECT_EQ(store().Get("a b").value_or("?"), "space");
  EXPECT_EQ(store().Get("a_b").value_or("?"), "underscore");
  EXPECT_EQ(store().Get("~b64:YSBi").value_or("?"), "looks encoded");

  ASSERT_FALSE(store().Delete("a b"));
  EXPECT_TRUE(base::Is(store().Get("a b").error(), ErrNotFound));
  // Deleting "a b" must not take its near twin "a_b" along.
  EXPECT_EQ(store().Get("a_b").value_or("?"), "underscore");
}

// Keys are listed by their own bytes, whatever form the backend keeps them in, and a prefix
// is a prefix of bytes, not of path parts.
TEST_P(StoreTest, KeysUnderAPrefix) {
  // Listing belongs to KeyLister and not to Store, so each backend under test must implement both;
  // a null here ends the test before it is used.
  auto* lister = dynamic_cast<KeyLister*>(b_.store.get());
  ASSERT_NE(lister, nullptr);
  // A prefix without keys gives an empty list, not an error like the one Get returns for a missing
  // key.
  auto none = lister->Keys("browser/auth/");
  ASSERT_TRUE(none.has_value()) << none.error().Text();
  EXPECT_TRUE(none->empty());
  for (const char* key : {"browser/auth/a1/https://x.test:443", "browser/auth/a1/proxy/p.test:0",
                          "browser/auth/a1/http://ü.test:80", "browser/auth/a10/http://y.test:80",
                          "browser/auth/b2/http://x.test:80", "browser/autha1", "proxy/a1"}) {
    ASSERT_FALSE(store().Set(key, "v")) << key;
  }
  auto got = lister->Keys("browser/auth/a1/");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // The vectors are compared in order, so the list must be sorted by bytes: "http:" comes before
  // "https" because ":" is below "s", although the https key was set first. The a10 key is left
  // out, since "0" follows its "a1" where the prefix has "/".
  EXPECT_EQ(*got, (std::vector<std::string>{"browser/auth/a1/http://ü.test:80", "browser/auth/a1/https://x.test:443",
                                            "browser/auth/a1/proxy/p.test:0"}));
  got = lister->Keys("browser/auth/a1");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 4u) << "a10's key begins with the prefix too";
  got = lister->Keys("");
  ASSERT_TRUE(got.has_value());
  // The empty prefix matches all seven keys set above.
  EXPECT_EQ(got->size(), 7u);
}

// The credential store's items of another service, or not written by a Keyring, are no keys.
TEST(KeyringKeys, OnlyTheServicesOwnCredentials) {
  // One fake serves both Keyrings, so the service name is all that keeps their keys apart.
  auto creds = std::make_shared<FakeCredentials>();
  Keyring ours("com.brisel.wendloft.test", creds);
  Keyring theirs("com.brisel.wendloft.other", creds);
  ASSERT_FALSE(ours.Set("k/1", "a"));
  ASSERT_FALSE(theirs.Set("k/2", "b"));
  // These two writes go straight to the credentials, under the first service's name but past its
  // Keyring. Listing must still succeed with them present.
  ASSERT_FALSE(creds->Write(base::Background(), "com.brisel.wendloft.test:~b64:!!", "u", "c"));
  ASSERT_FALSE(creds->Write(base::Background(), "com.brisel.wendloft.test:a b", "u", "d"));
  auto got = ours.Keys("k/");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, std::vector<std::string>{"k/1"});

  // Only the "list" operation fails; the empty Error lets the others through.
  creds->fail = [](const std::string& op, const std::string&) {
    return op == "list" ? base::New("the bus went away") : base::Error{};
  };
  got = ours.Keys("k/");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "secret: keyring: the bus went away");
}

// Runs each TEST_P once for each entry of kKinds. The entry's name becomes part of the test's
// name, so it must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BackendOf, Kinds) {
  EXPECT_EQ(BackendOf(NewKeyring("com.brisel.wendloft.test").get()), "keyring");
  EXPECT_EQ(BackendOf(NewFile("/nonexistent").get()), "file");
  // The memory store and a null pointer both give the empty name, so the name alone does not tell
  // them apart.
  EXPECT_EQ(BackendOf(NewMemory().get()), "");
  EXPECT_EQ(BackendOf(nullptr), "");
}

}  // namespace
}  // namespace wendloft::secret
