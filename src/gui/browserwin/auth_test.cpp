// Sign-in requests over a secret store in memory and a fake clock: typed answers used once,
// remembered sign-ins used silently and forgotten when turned down, and the keys that keep
// one site's sign-in from reaching another.
#include "gui/browserwin/auth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/fake_clock.h"

namespace wendloft::browserwin {
namespace {

using namespace std::chrono_literals;

// The capital H is deliberate: the keys expected below hold "h.example", so the tests using this
// request also cover the lower-casing of hosts.
const Challenge kSite{.Host = "H.example", .Port = 443, .Realm = "office", .Scheme = "basic", .Protocol = "https"};
const Credentials kAnswer{.User = "ann", .Password = "s3cret"};
// The exact text a sign-in is stored as. ARefusedAnswerDeletesTheSignInJustRemembered compares it
// whole with what Submit wrote, so a change in field order or spacing fails there.
const std::string kSavedText = R"({"user":"ann","password":"s3cret"})";

// Wires one Auth to a store in memory, a fake clock and two counters in place of the window. The
// clock and the store are declared before auth and so outlive it; the callbacks capture the
// fixture itself.
class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    secrets = std::shared_ptr<secret::Store>(secret::NewMemory());
    auth.Secrets = secrets;
    auth.Clock = &clock;
    auth.Changed = [this] { changes++; };
    auth.Reload = [this] { reloads++; };
  }
  // What the store holds under the key; "" when nothing.
  std::string stored(const std::string& key) {
    // A missing entry, a failed read and an empty value all come back as "", so a comparison with
    // "" means only that no text could be read.
    auto v = secrets->Get(key);
    return v ? *v : std::string();
  }
  // A failed ASSERT in here ends this helper and not the calling test, which runs on with the
  // failure recorded.
  void remember(const std::string& identity, const Challenge& c) {
    ASSERT_FALSE(secrets->Set(SecretKey(identity, c), kSavedText));
  }
  // False both when no sheet is pending and when its flag differs, so a true result is the
  // stronger statement.
  bool sheetShown(bool failed) {
    auto s = auth.Sheet();
    return s && s->Failed == failed;
  }

  testing::FakeClock clock;
  std::shared_ptr<secret::Store> secrets;
  Auth auth;
  int changes = 0;
  int reloads = 0;
};

TEST(AuthKeys, ThePortIsAlwaysWrittenAndTheSchemeHostPortAndIdentityTellSitesApart) {
  struct Case {
    Challenge c;
    std::string identity;
    std::string secret;
    std::string memory;
  };
  // An unknown port becomes 443 for https, whatever the case of the scheme, and 80 for http, while
  // the proxy without a port keeps 0. The realm appears only in the memory key and the identity
  // only in the stored one.
  const std::vector<Case> cases = {
      {{.Host = "H.example", .Port = 443, .Realm = "r", .Protocol = "https"}, "default",
       "browser/auth/default/https://h.example:443", "https://h.example:443|r"},
      {{.Host = "h.example", .Port = 0, .Realm = "", .Protocol = "HTTPS"}, "default",
       "browser/auth/default/https://h.example:443", "https://h.example:443|"},
      {{.Host = "h.example", .Port = 0, .Protocol = "http"}, "default", "browser/auth/default/http://h.example:80",
       "http://h.example:80|"},
      {{.Host = "h.example", .Port = 8443, .Realm = "r", .Protocol = "https"}, "0123456789ab",
       "browser/auth/0123456789ab/https://h.example:8443", "https://h.example:8443|r"},
      {{.Host = "h.example", .Port = 3128, .Realm = "r", .Proxy = true, .Protocol = "https"}, "default",
       "browser/auth/default/proxy/h.example:3128", "proxy h.example:3128|r"},
      {{.Host = "h.example", .Port = 0, .Proxy = true}, "default", "browser/auth/default/proxy/h.example:0",
       "proxy h.example:0|"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SecretKey(c.identity, c.c), c.secret);
    EXPECT_EQ(challengeKey(c.c), c.memory);
  }
  // Two copies that differ in nothing but the authentication scheme, so equal keys prove that it
  // is left out.
  Challenge basic = cases[0].c, digest = cases[0].c;
  basic.Scheme = "basic";
  digest.Scheme = "digest";
  EXPECT_EQ(challengeKey(basic), challengeKey(digest)) << "the authentication scheme takes no part";
}

TEST_F(AuthTest, AFirstRequestCancelsAndShowsTheSheetAndTheTypedAnswerIsSentOnce) {
  EXPECT_TRUE(auth.Handle(kSite).empty());
  ASSERT_TRUE(sheetShown(false));
  EXPECT_EQ(auth.Sheet()->Challenge.Realm, "office");
  EXPECT_TRUE(auth.Sheet()->CanRemember);
  EXPECT_EQ(changes, 1);

  // Submit only raises the reload counter here; the test plays the reloaded page itself by calling
  // Handle again.
  auth.Submit(kAnswer, false);
  EXPECT_FALSE(auth.Sheet());
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(auth.Handle(kSite), kAnswer) << "the reloaded page gets exactly that answer";
  EXPECT_EQ(stored(SecretKey("default", kSite)), "") << "not remembered unless asked";

  // The server turned it down at once: the sheet again, with the failure line.
  clock.Advance(1s);
  // One second after the answer is within kAuthRepeat (20 s), so this request counts as a refusal
  // and the new sheet carries the failure flag.
  EXPECT_TRUE(auth.Handle(kSite).empty());
  EXPECT_TRUE(sheetShown(true));
}

TEST_F(AuthTest, ARefusedAnswerDeletesTheSignInJustRemembered) {
  (void)auth.Handle(kSite);
  // The entry is written at once, before the server has accepted the answer, which is why a
  // refusal has to take it out again.
  auth.Submit(kAnswer, true);
  EXPECT_EQ(stored(SecretKey("default", kSite)), kSavedText);
  EXPECT_EQ(auth.Handle(kSite), kAnswer);
  clock.Advance(2s);
  EXPECT_TRUE(auth.Handle(kSite).empty());
  EXPECT_TRUE(sheetShown(true));
  EXPECT_EQ(stored(SecretKey("default", kSite)), "");
}

TEST_F(AuthTest, ARememberedSignInIsUsedSilentlyOncePerTwentySeconds) {
  remember("default", kSite);
  struct Step {
    std::chrono::seconds after;
    bool answered;
    bool sheet;
  };
  // Used; 20 s later used again; a repeat 19 s after that is its refusal: deleted, sheet.
  for (const Step& s : {Step{0s, true, false}, Step{20s, true, false}, Step{19s, false, true}}) {
    // The clock moves before each request, so they fall at 0 s, 20 s and 39 s. A gap of exactly 20
    // s is no repeat, and the second answer starts a new span: 39 - 20 = 19 s is a refusal.
    clock.Advance(s.after);
    EXPECT_EQ(auth.Handle(kSite) == kAnswer, s.answered) << s.after.count();
    EXPECT_EQ(sheetShown(true), s.sheet) << s.after.count();
  }
  EXPECT_EQ(stored(SecretKey("default", kSite)), "");
  EXPECT_EQ(changes, 1) << "only the sheet asks for a redraw";
}

// A sign-in remembered for https://h.example in "default" reaches no other place.
TEST_F(AuthTest, ARememberedSignInStaysWithItsSchemeHostPortAndIdentity) {
  remember("default", kSite);
  struct Case {
    std::string name;
    Challenge c;
    std::string identity;
  };
  // Each copy leaves the place of kSite in one respect. The http copy needs its port changed as
  // well, because an explicit 443 would be kept.
  Challenge http = kSite, port = kSite, proxy = kSite;
  http.Protocol = "http";
  http.Port = 80;
  port.Port = 8443;
  // Host and port stay the same; only the "proxy/" form of the key separates this entry from the
  // site's.
  proxy.Proxy = true;
  const std::vector<Case> cases = {{"http", http, "default"},
                                   {"another port", port, "default"},
                                   {"a proxy at the host", proxy, "default"},
                                   {"another identity", kSite, "0123456789ab"},
                                   {"a private window", kSite, "incognito"}};
  for (const Case& c : cases) {
    // A new Auth for each case starts without typed answers or send times, so the shared store is
    // the only place an answer could come from.
    Auth other;
    other.Secrets = secrets;
    other.Clock = &clock;
    other.SetIdentity(c.identity);
    EXPECT_TRUE(other.Handle(c.c).empty()) << c.name;
    ASSERT_TRUE(other.Sheet()) << c.name;
    EXPECT_FALSE(other.Sheet()->Failed) << c.name;
  }
  EXPECT_EQ(stored(SecretKey("default", kSite)), kSavedText) << "refusing elsewhere deletes nothing";
  // Another realm of the same place shares the remembered entry.
  Challenge realm = kSite;
  // The stored key holds no realm, so the entry saved for "office" also answers "lab".
  realm.Realm = "lab";
  EXPECT_EQ(auth.Handle(realm), kAnswer);
}

TEST_F(AuthTest, APrivateWindowNeitherReadsNorWritesRememberedSignIns) {
  auth.SetIdentity("incognito");
  // Planted under the private identity's own key, so that a read would find something; with an
  // empty store the test would pass even if Auth did read.
  remember("incognito", kSite);
  EXPECT_TRUE(auth.Handle(kSite).empty());
  ASSERT_TRUE(auth.Sheet());
  EXPECT_FALSE(auth.Sheet()->CanRemember) << "no remember box";
  // Remembering is requested although the sheet offers no box, and with another name than the
  // planted entry, so a write would show as changed text.
  auth.Submit({.User = "bob", .Password = "pw"}, true);
  EXPECT_EQ(stored(SecretKey("incognito", kSite)), kSavedText) << "untouched";
  EXPECT_EQ(auth.Handle(kSite), (Credentials{.User = "bob", .Password = "pw"})) << "the typed answer still serves once";
}

TEST_F(AuthTest, WhatCannotBeReadOrStoredCountsAsNothingRemembered) {
  struct Case {
    std::string name;
    std::string value;  // stored under the site's key first
  };
  // Each value is stored without trouble but yields no usable sign-in: text that does not parse, a
  // pair that equals "no answer", a field of the wrong type, and JSON that is no object.
  for (const Case& c : std::vector<Case>{{"not JSON", "ann:s3cret"},
                                         {"both empty", R"({"user":"","password":""})"},
                                         {"a number", R"({"user":1,"password":"x"})"},
                                         {"an array", "[]"}}) {
    // A new Auth each time, so the send times of one case cannot make the next look like a
    // refusal.
    Auth fresh;
    fresh.Secrets = secrets;
    ASSERT_FALSE(secrets->Set(SecretKey("default", kSite), c.value));
    EXPECT_TRUE(fresh.Handle(kSite).empty()) << c.name;
    EXPECT_TRUE(fresh.Sheet()) << c.name;
  }
  // A key the store refuses (too long) remembers nothing; the typed answer is used once.
  Challenge longHost = kSite;
  // The host is 308 characters long, 300 plus the 8 of ".example". Submit returns nothing, so the
  // refused write shows only in the later requests.
  longHost.Host = std::string(300, 'a') + ".example";
  (void)auth.Handle(longHost);
  auth.Submit(kAnswer, true);
  EXPECT_EQ(auth.Handle(longHost), kAnswer);
  // 30 s is past the 20 s limit, so the next request is a new one and not a refusal. Its empty
  // answer also shows that nothing was stored, as a remembered sign-in would have been sent.
  clock.Advance(30s);
  EXPECT_TRUE(auth.Handle(longHost).empty());
  EXPECT_FALSE(auth.Sheet()->Failed);
  // Without a store the answer is used once too, and ticking the box does nothing.
  Auth bare;
  (void)bare.Handle(kSite);
  // The remember box depends on the identity and not on whether there is a store.
  EXPECT_TRUE(bare.Sheet()->CanRemember);
  bare.Submit(kAnswer, true);
  EXPECT_EQ(bare.Handle(kSite), kAnswer);
}

TEST_F(AuthTest, AnEmptyAnswerOrCancelClosesTheSheetWithoutAReload) {
  for (bool cancel : {false, true}) {
    (void)auth.Handle(kSite);
    if (cancel) {
      auth.Cancel();
    } else {
      // The remember flag is set on purpose: the check after the loop shows that an empty answer
      // is not stored either.
      auth.Submit({}, true);
    }
    EXPECT_FALSE(auth.Sheet()) << cancel;
    EXPECT_EQ(reloads, 0) << cancel;
  }
  EXPECT_EQ(stored(SecretKey("default", kSite)), "");
  // Both passes have closed their sheet, so this answer belongs to no request and must not reload
  // the page.
  auth.Submit(kAnswer, false);
  EXPECT_EQ(reloads, 0) << "no sheet: nothing to answer";
}

TEST_F(AuthTest, ForgettingDropsTypedAnswersAndSendTimesButNotRememberedSignIns) {
  Challenge other = kSite;
  other.Host = "other.example";
  remember("default", other);
  // Gives this key a send time. The clock stands still throughout the test, so if Forget kept that
  // time, the last request would count as a refusal and delete the entry.
  EXPECT_EQ(auth.Handle(other), kAnswer);
  (void)auth.Handle(kSite);
  auth.Submit(kAnswer, false);
  auth.Forget();
  auth.SetIdentity("default");
  EXPECT_FALSE(auth.Sheet());
  EXPECT_TRUE(auth.Handle(kSite).empty()) << "the typed answer is gone";
  EXPECT_FALSE(auth.Sheet()->Failed);
  EXPECT_EQ(auth.Handle(other), kAnswer) << "no send time: not a repeat";
}

}  // namespace
}  // namespace wendloft::browserwin

namespace wendloft::browserwin {
namespace {

// A store in memory whose deletion of one key fails, and that may not list its keys.
class patchyStore final : public secret::Store, public secret::KeyLister {
 public:
  std::unique_ptr<secret::Memory> inner = secret::NewMemory();
  std::string stuck;  // Delete of this key fails

  base::Error Delete(std::string_view key) override {
    // Fails before reaching the inner store, so the entry really stays. An empty stuck lets the
    // deletions of the keys used here through.
    if (key == stuck) return base::New("secret: the store is read-only");
    return inner->Delete(key);
  }
  base::Result<std::string> Get(std::string_view key) override { return inner->Get(key); }
  base::Error Set(std::string_view key, std::string_view value) override { return inner->Set(key, value); }
  base::Result<std::vector<std::string>> Keys(std::string_view prefix) override { return inner->Keys(prefix); }
};

// Clearing or deleting an identity forgets its sign-ins, a proxy's too, and nobody else's.
TEST(ForgetSignIns, AllOfTheIdentitysAndNoOtherEntries) {
  patchyStore store;
  const Challenge proxy{.Host = "proxy.example", .Port = 0, .Proxy = true};
  const Challenge other{.Host = "other.example", .Port = 8443, .Protocol = "https"};
  // Three near misses: the same site under another identity, a key that ends at the identity
  // without the "/" and so falls outside the prefix, and a key outside "browser/auth/".
  const std::vector<std::string> kept = {SecretKey("0123456789ab", kSite), "browser/auth/a1b2c3d4e5f6",
                                         "proxy/global/password"};
  for (const std::string& key : {SecretKey("a1b2c3d4e5f6", kSite), SecretKey("a1b2c3d4e5f6", proxy),
                                 SecretKey("a1b2c3d4e5f6", other), kept[0], kept[1], kept[2]}) {
    ASSERT_FALSE(store.Set(key, kSavedText)) << key;
  }
  // One of the identity's three entries cannot be deleted; the call must report that and still
  // remove the other two.
  store.stuck = SecretKey("a1b2c3d4e5f6", proxy);
  base::Error err = ForgetSignIns(store, "a1b2c3d4e5f6");
  EXPECT_EQ(err.Text(), "browser: forgetting a remembered sign-in: secret: the store is read-only");
  auto left = store.Keys("");
  ASSERT_TRUE(left.has_value());
  // Six entries less the two deleted: the three to keep and the stuck one.
  EXPECT_EQ(left->size(), 4u) << "the others went all the same";

  // With the failure lifted, a second call finishes the job, so forgetting can be repeated after
  // an error.
  store.stuck.clear();
  EXPECT_FALSE(ForgetSignIns(store, "a1b2c3d4e5f6"));
  left = store.Keys("");
  ASSERT_TRUE(left.has_value());
  std::vector<std::string> want = kept;
  // The listing is compared as it comes, so the expected keys have to be in ascending order like
  // those of the store.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(*left, want);
  EXPECT_FALSE(ForgetSignIns(store, "a1b2c3d4e5f6")) << "nothing left to forget";
}

TEST(ForgetSignIns, AStoreThatCannotListIsAnError) {
  // Implements Store but not KeyLister. Its Delete succeeds, so the error can come only from the
  // lack of a listing.
  struct unlisted final : secret::Store {
    base::Error Delete(std::string_view) override { return {}; }
    base::Result<std::string> Get(std::string_view) override { return base::Fail(secret::ErrNotFound); }
    base::Error Set(std::string_view, std::string_view) override { return {}; }
  } store;
  EXPECT_EQ(ForgetSignIns(store, "default").Text(), "browser: the secret store cannot list the remembered sign-ins");
}

}  // namespace
}  // namespace wendloft::browserwin
