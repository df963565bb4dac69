// The Keyring over a fake credential store, and over the real Secret Service in
// child processes of this binary whose environment the tests set up: a D-Bus
// session with an unlocked gnome-keyring, a bus that never answers, no bus.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "base/format.h"
#include "secret/fake_credentials.h"
#include "secret/open_internal.h"
#include "secret/secret.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace wendloft::secret {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wendloft::testing::TempDir;

// Plain characters, so it stands unchanged in targets.
constexpr std::string_view kService = "com.brisel.wendloft.test";

struct AccountCase {
  const char* name;
  std::string key;
  std::string account;
};
void PrintTo(const AccountCase& c, std::ostream* os) { *os << c.name; }

class AccountTable : public ::testing::TestWithParam<AccountCase> {};

TEST_P(AccountTable, TargetAndUserName) {
  const auto& c = GetParam();
  auto creds = std::make_shared<FakeCredentials>();
  Keyring k{std::string(kService), creds};
  ASSERT_FALSE(k.Set(c.key, "v"));
  // Items shows what reached the fake, so the stored name is checked directly and not only through
  // Get, which maps the key the same way.
  const auto items = creds->Items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items.begin()->first, std::string(kService) + ":" + c.account);
  EXPECT_EQ(items.begin()->second.user, c.account);
  EXPECT_EQ(items.begin()->second.secret, "v");
  EXPECT_EQ(k.Get(c.key).value_or("?"), "v");
  ASSERT_FALSE(k.Delete(c.key));
  EXPECT_TRUE(creds->Items().empty());
}

// "a b" is three bytes and gives four characters with no padding; the non-ASCII row is five bytes
// and loses one "=". The url_safe rows would have "/" and "+" in ordinary base64, which become "_"
// and "-". "~b64:x" has plain characters but starts with the prefix, so it is encoded too.
INSTANTIATE_TEST_SUITE_P(
    Keys, AccountTable,
    ::testing::Values(AccountCase{"letters_digits_slashes", "task/T1/secrets/0", "task/T1/secrets/0"},
                      AccountCase{"all_plain_characters", "a.b/c_d-e:f@g+h=i,j~k", "a.b/c_d-e:f@g+h=i,j~k"},
                      AccountCase{"space", "a b", "~b64:YSBi"},
                      AccountCase{"non_ascii_letter", "caf\xc3\xa9", "~b64:Y2Fmw6k"},
                      AccountCase{"looks_encoded", "~b64:x", "~b64:fmI2NDp4"},
                      AccountCase{"url_safe_alphabet", "\xc3\xbc?>~", "~b64:w7w_Pn4"},
                      AccountCase{"url_safe_dash", "  ~~~?", "~b64:ICB-fn4_"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Keyring, ServiceMustBeAPlainIdentifier) {
  // A space, nothing at all, the encoded prefix and a non-ASCII letter: each breaks the rule in
  // its own way.
  for (const std::string service : {"com.brisel wendloft", "", "~b64:abc", "caf\xc3\xa9"}) {
    SCOPED_TRACE(service);
    auto creds = std::make_shared<FakeCredentials>();
    Keyring k{service, creds};
    const std::string want = base::Sprintf("secret: service %q is not a plain identifier", service);
    EXPECT_EQ(k.Set("k", "v").Text(), want);
    EXPECT_EQ(k.Get("k").error().Text(), want);
    EXPECT_EQ(k.Delete("k").Text(), want);
    EXPECT_EQ(k.Set("", "v").Text(), want) << "the service is checked before the key";
    EXPECT_TRUE(creds->Calls().empty());
  }
}

TEST(Keyring, StoreFailuresAreWrapped) {
  const base::Error boom = base::New("the service refused");
  auto creds = std::make_shared<FakeCredentials>();
  Keyring k{std::string(kService), creds};
  // The credential exists before the failures start, so ErrNotFound could not come from a missing
  // entry.
  ASSERT_FALSE(k.Set("k", "v"));
  // While this hook is set, the fake's calls end with the error it returns.
  creds->fail = [&](const std::string&, const std::string&) { return boom; };
  for (const base::Error& err : {k.Set("k", "w"), k.Get("k").error(), k.Delete("k")}) {
    EXPECT_EQ(err.Text(), "secret: keyring: the service refused");
    EXPECT_TRUE(base::Is(err, boom));
    EXPECT_FALSE(base::Is(err, ErrNotFound));
  }
  // A missing credential is ErrNotFound for Get and success for Delete, never a store failure.
  creds->fail = [](const std::string&, const std::string&) { return ErrCredentialMissing; };
  EXPECT_TRUE(base::Is(k.Get("k").error(), ErrNotFound));
  // Without the "keyring:" part, as Get returns ErrNotFound itself.
  EXPECT_EQ(k.Get("k").error().Text(), "secret: not found");
  EXPECT_FALSE(k.Delete("k"));
}

TEST(Keyring, ContextEndsAWaitingCall) {
  auto creds = std::make_shared<FakeCredentials>();
  // The fake then waits until the context ends, so the deadline is what ends Get.
  creds->hang = true;
  Keyring k{std::string(kService), creds};
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 50ms);
  auto got = k.Get(ctx, "k");
  // Called after Get has returned: the result must come from the deadline, not from a cancel.
  cancel();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), base::ErrDeadlineExceeded)) << got.error().Text();
}

// --- Children of this binary -------------------------------------------------------------

// Tests that only the child with WL_SECRET_CHILD=mode registers.
class FnTest : public ::testing::Test {
 public:
  // Wraps a plain function as a test, so it can be registered at run time instead of by the TEST
  // macro.
  explicit FnTest(void (*body)()) : body_(body) {}
  void TestBody() override { body_(); }

 private:
  void (*body_)();
};

// Runs while static objects are initialised, before main starts the tests, as GoogleTest needs for
// RegisterTest. In a normal run the variable is not set, so the child tests do not exist there and
// cannot run in the wrong environment.
bool registerChild(const char* mode, const char* suite, const char* name, void (*body)()) {
  const char* m = std::getenv("WL_SECRET_CHILD");
  if (m == nullptr || std::string_view(m) != mode) return false;
  ::testing::RegisterTest(suite, name, nullptr, nullptr, __FILE__, __LINE__,
                          [body]() -> ::testing::Test* { return new FnTest(body); });
  return true;
}

struct ChildResult {
  // Stays -1 when the child could not be started; expectPassed then fails and shows the reason
  // from output.
  int exit = -1;
  std::string output;
};

// Runs this binary, limited to the tests of suite, under env(1) with the given
// settings and then the wrapper command (if any).
ChildResult runChild(const std::vector<std::string>& env, const std::vector<std::string>& wrapper,
                     const std::string& suite) {
  TempDir out;
  // glib hands work between its own threads in ways a thread-sanitized build cannot see.
  const auto supp = out.WriteFile("tsan.supp", "race:libglib-2.0.so\nrace:libgio-2.0.so\nrace:libsecret-1.so\n");
  // The command line reads: env, its settings, TSAN_OPTIONS, the wrapper, this binary, the filter.
  // The wrapper has to stand before the binary because it starts whatever follows it.
  std::vector<std::string> argv{"env"};
  argv.insert(argv.end(), env.begin(), env.end());
  const char* tsan = std::getenv("TSAN_OPTIONS");
  // Options already set are kept in front, joined by a colon, so the child does not lose them.
  argv.push_back("TSAN_OPTIONS=" + (tsan != nullptr ? std::string(tsan) + ":" : "") + "suppressions=" + supp.string());
  argv.insert(argv.end(), wrapper.begin(), wrapper.end());
  // Resolved here, because in the child /proc/self/exe would name env or the wrapper.
  argv.push_back(fs::read_symlink("/proc/self/exe").string());
  argv.push_back("--gtest_filter=" + suite + ".*");
  ChildResult r;
  auto proc = wendloft::testing::Process::Spawn(argv, {.output = out.Join("log")});
  if (!proc) {
    r.output = proc.error().Text();
    return r;
  }
  auto code = (*proc)->Wait(60s);
  // After 60 seconds the child is stopped, and the note added below tells that from a normal
  // failure.
  r.exit = code ? *code : (*proc)->Stop();
  r.output = wendloft::testing::ReadFile(out.Join("log")).value_or("");
  if (!code) r.output += "\n(killed after 60s)";
  return r;
}

void expectPassed(const ChildResult& r, int tests) {
  EXPECT_EQ(r.exit, 0) << r.output;
  // The count matters: a filter that matches no test also exits with 0. The text without the
  // plural ending fits both "1 test" and "3 tests".
  EXPECT_NE(r.output.find(base::Sprintf("[  PASSED  ] %d test", tests)), std::string::npos) << r.output;
}

bool installed(const char* program) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    if (::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Reads the store with another program, so names and values are checked independently of Keyring.
// Failure to run comes back in angle brackets; a lookup that finds nothing gives an empty string.
std::string secretTool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"secret-tool"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = wendloft::testing::RunProgram(argv, 20s);
  if (!r) return "<" + r.error().Text() + ">";
  return r->out;
}

// In a session with an unlocked gnome-keyring.

void sessionRoundTrip() {
  auto k = NewKeyring(std::string(kService));
  EXPECT_TRUE(base::Is(k->Get("task/T1/secrets").error(), ErrNotFound));
  EXPECT_FALSE(k->Delete("task/T1/secrets"));
  ASSERT_FALSE(k->Set("task/T1/secrets", "1:abc"));
  ASSERT_FALSE(k->Set("task/T1/secrets", "2:def"));
  EXPECT_EQ(k->Get("task/T1/secrets").value_or("?"), "2:def");

  // The length 5 is given because the literal holds a NUL. With the filler the value is 2,560
  // bytes, neither plain text nor short.
  const std::string odd = std::string("a\0\xe4\xb8\xad", 5) + std::string(2555, 'x');
  ASSERT_FALSE(k->Set("a b", odd));
  EXPECT_EQ(k->Get("a b").value_or("?"), odd);
  // Listed by their own bytes, the encoded one too.
  auto keys = k->Keys("");
  ASSERT_TRUE(keys.has_value()) << keys.error().Text();
  EXPECT_EQ(*keys, (std::vector<std::string>{"a b", "task/T1/secrets"}));

  // One credential per key, under the service and the account name.
  EXPECT_EQ(secretTool({"lookup", "target", std::string(kService) + ":task/T1/secrets"}), "2:def");
  EXPECT_EQ(secretTool({"lookup", "target", std::string(kService) + ":~b64:YSBi"}), odd);

  ASSERT_FALSE(k->Delete("task/T1/secrets"));
  EXPECT_TRUE(base::Is(k->Get("task/T1/secrets").error(), ErrNotFound));
  EXPECT_EQ(secretTool({"lookup", "target", std::string(kService) + ":task/T1/secrets"}), "");
}

void sessionServicesApart() {
  auto a = NewKeyring("com.brisel.wendloft");
  // This name starts with the first one, so matching a service by prefix alone would mix the two.
  auto b = NewKeyring("com.brisel.wendloft.dev");
  ASSERT_FALSE(a->Set("proxy/global/password", "release"));
  EXPECT_TRUE(base::Is(b->Get("proxy/global/password").error(), ErrNotFound));
  ASSERT_FALSE(b->Set("proxy/global/password", "dev"));
  EXPECT_EQ(a->Get("proxy/global/password").value_or("?"), "release");
  auto keys = b->Keys("proxy/");
  ASSERT_TRUE(keys.has_value()) << keys.error().Text();
  EXPECT_EQ(*keys, std::vector<std::string>{"proxy/global/password"});
}

void sessionOpenChoosesKeyring() {
  TempDir dir;
  auto opened = Open(kService, dir.Join("data").string(), false, 10s);
  ASSERT_TRUE(opened.has_value()) << opened.error().Text();
  EXPECT_EQ(opened->backend, "keyring");
  EXPECT_FALSE(opened->reason) << opened->reason.Text();
  EXPECT_EQ(BackendOf(opened->store.get()), "keyring");
  EXPECT_FALSE(fs::exists(dir.Join("data")));
  // The probe took its key away again.
  const std::string all = secretTool({"search", "--all", "xdg:schema", "com.brisel.wendloft.Credential"});
  EXPECT_EQ(all.find("_probe/"), std::string::npos) << all;
  EXPECT_TRUE(detail::WaitProbes(5s));
}

// registerChild returns true on a match, so the chain goes on through the tests; in another mode
// it stops at the first.
[[maybe_unused]] const bool kSessionTests = registerChild("session", "KeyringSession", "RoundTrip", sessionRoundTrip) &&
                           registerChild("session", "KeyringSession", "ServicesApart", sessionServicesApart) &&
                           registerChild("session", "KeyringSession", "OpenChoosesKeyring", sessionOpenChoosesKeyring);

TEST(KeyringSecretService, WorksInAKeyringSession) {
  if (!installed("dbus-run-session") || !installed("gnome-keyring-daemon") || !installed("secret-tool")) {
    GTEST_SKIP() << "dbus-run-session, gnome-keyring-daemon or secret-tool is not installed";
  }
  // Temporary home and runtime folders keep the session's keyring apart from the user's own.
  TempDir home, runtime;
  // bash unlocks the keyring with a password from stdin, takes over the settings the daemon
  // prints, and then becomes the test binary through exec. The last "bash" is $0, so "$@" starts
  // with the binary that runChild appends.
  auto r = runChild({"-u", "DISPLAY", "-u", "DBUS_SESSION_BUS_ADDRESS", "HOME=" + home.Path().string(),
                     "XDG_RUNTIME_DIR=" + runtime.Path().string(), "WL_SECRET_CHILD=session"},
                    {"dbus-run-session", "--", "bash", "-c",
                     R"sh(eval "$(printf ci-pw | gnome-keyring-daemon --unlock --components=secrets)"; exec "$@")sh",
                     "bash"},
                    "KeyringSession");
  // Three, one for each registerChild call of the session mode; a new one changes this number.
  expectPassed(r, 3);
}

// On a bus that accepts the connection and never says a word.

constexpr auto kShortProbe = 300ms;

void silentOpenFallsBack() {
  TempDir dir;
  const auto start = std::chrono::steady_clock::now();
  auto opened = Open(kService, dir.Join("data").string(), false, kShortProbe);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(opened.has_value()) << opened.error().Text();
  EXPECT_EQ(opened->backend, "file");
  EXPECT_EQ(BackendOf(opened->store.get()), "file");
  // The 300ms in the text is kShortProbe, so the two change together.
  EXPECT_EQ(opened->reason.Text(), "secret: the credential store did not answer within 300ms");
  // Open has to give the store its whole probe time; the upper bound is wide so that a slow
  // machine does not fail the test.
  EXPECT_GE(took, kShortProbe);
  EXPECT_LT(took, kShortProbe + 20s) << "Open waited for the store beyond its probe time";
  // The abandoned probe was cancelled: its call on the silent bus gave up.
  EXPECT_TRUE(detail::WaitProbes(10s));
  // The file it fell back to works.
  ASSERT_FALSE(opened->store->Set("k", "v"));
  EXPECT_EQ(opened->store->Get("k").value_or("?"), "v");
}

void silentCallEndsWithContext() {
  auto k = NewKeyring(std::string(kService));
  // Same promise as in ContextEndsAWaitingCall, here with the real store behind it and a D-Bus
  // call that gets no reply.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 200ms);
  auto got = k->Get(ctx, "k");
  cancel();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), base::ErrDeadlineExceeded)) << got.error().Text();
}

[[maybe_unused]] const bool kSilentTests = registerChild("silent", "SilentBus", "OpenFallsBack", silentOpenFallsBack) &&
                          registerChild("silent", "SilentBus", "CallEndsWithContext", silentCallEndsWithContext);

TEST(KeyringSecretService, BusThatNeverAnswers) {
  TempDir tmp;
  const std::string path = tmp.Join("bus").string();
  // Connecting to a listening socket succeeds without accept, so the child waits for a reply that
  // does not come.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Less, not equal: sun_path has a fixed size and the path needs room for the NUL, which the
  // zeroed addr supplies.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::copy(path.begin(), path.end(), addr.sun_path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 16), 0);  // connections wait in the backlog, never accepted
  // The socket stays open until the child is done; closing it earlier would turn the silence into
  // an error.
  auto r = runChild({"-u", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + path, "WL_SECRET_CHILD=silent"}, {},
                    "SilentBus");
  ::close(fd);
  expectPassed(r, 2);
}

// Without any bus.

void noBusOpenFallsBack() {
  TempDir dir;
  auto opened = Open(kService, dir.Join("data").string(), false, 20s);
  ASSERT_TRUE(opened.has_value()) << opened.error().Text();
  EXPECT_EQ(opened->backend, "file");
  // This prefix marks the store's own failure, as opposed to the message for a probe that ran out
  // of time.
  EXPECT_TRUE(opened->reason.Text().starts_with("secret: keyring: ")) << opened->reason.Text();
  EXPECT_TRUE(detail::WaitProbes(5s));

  auto got = NewKeyring(std::string(kService))->Get("k");
  ASSERT_FALSE(got.has_value());
  EXPECT_FALSE(base::Is(got.error(), ErrNotFound)) << "an unreachable store is not an empty one";
}

[[maybe_unused]] const bool kNoBusTests = registerChild("nobus", "NoBus", "OpenFallsBack", noBusOpenFallsBack);

TEST(KeyringSecretService, NoBus) {
  TempDir tmp;
  // No socket is made at this path, so connecting fails, unlike on the silent bus.
  auto r = runChild({"-u", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + tmp.Join("none").string(),
                     "WL_SECRET_CHILD=nobus"},
                    {}, "NoBus");
  expectPassed(r, 1);
}

}  // namespace
}  // namespace wendloft::secret
