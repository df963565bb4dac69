/*
 * Runs OpenWith against a fake credential store and checks which backend it picks, the reason it
 * gives and the calls the fake saw. The fixture holds a temporary directory and the fake; a test
 * first sets the fake to refuse, alter, hang or report not ready, then opens. A store that fails
 * the probe or stays silent must yield the File in that directory, an answering one the Keyring.
 * Probe threads sit in a process-wide list, so a test has to let its probes end before it
 * finishes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <re2/re2.h>

#include "secret/fake_credentials.h"
#include "secret/open_internal.h"
#include "secret/secret.h"
#include "testing/temp_dir.h"

namespace wendloft::secret {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wendloft::testing::TempDir;

constexpr std::string_view kService = "com.brisel.wendloft.test";

class OpenTest : public ::testing::Test {
 protected:
  // The list of probe threads outlives the fixture, so a probe left running here would also count
  // in the next test's wait.
  void TearDown() override { EXPECT_TRUE(detail::WaitProbes(5s)) << "a probe thread was left running"; }

  // Reads creds_ at the time of the call, so a test has to set up or replace the fake before it
  // opens.
  base::Result<Opened> open(std::chrono::nanoseconds timeout = 5s, bool fileOnly = false) {
    return detail::OpenWith(kService, dir(), fileOnly, timeout, creds_);
  }
  std::string dir() const { return tmp_.Join("data").string(); }

  void expectFile(const base::Result<Opened>& got) {
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->backend, "file");
    auto* f = dynamic_cast<File*>(got->store.get());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Dir(), dir());
  }

  TempDir tmp_;
  std::shared_ptr<FakeCredentials> creds_ = std::make_shared<FakeCredentials>();
};

TEST_F(OpenTest, RefusesMissingArguments) {
  auto noService = detail::OpenWith("", dir(), false, 1s, creds_);
  ASSERT_FALSE(noService.has_value());
  EXPECT_EQ(noService.error().Text(), "secret: no service");
  auto noDir = detail::OpenWith(kService, "", false, 1s, creds_);
  ASSERT_FALSE(noDir.has_value());
  EXPECT_EQ(noDir.error().Text(), "secret: no directory for the file");
  EXPECT_TRUE(creds_->Calls().empty());
}

TEST_F(OpenTest, FileOnlySkipsTheProbe) {
  auto got = open(5s, true);
  expectFile(got);
  EXPECT_FALSE(got->reason);
  EXPECT_TRUE(creds_->Calls().empty());
}

TEST_F(OpenTest, AnsweringStoreIsChosen) {
  auto got = open();
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->backend, "keyring");
  EXPECT_FALSE(got->reason);
  auto* k = dynamic_cast<Keyring*>(got->store.get());
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->Service(), kService);

  // Asked whether it takes credentials as it is; then stored, read back and deleted, under
  // one random key.
  const auto calls = creds_->Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], "ready ");
  ASSERT_TRUE(RE2::FullMatch(calls[1], R"(write com\.brisel\.wendloft\.test:_probe/[0-9a-f]{16})"))
      << calls[1];
  // Drops the six characters of "write ", leaving service:key, so the read and the remove are held
  // to the same random key.
  const std::string target = calls[1].substr(6);
  EXPECT_EQ(calls[2], "read " + target);
  EXPECT_EQ(calls[3], "remove " + target);
  EXPECT_TRUE(creds_->Items().empty());
  // OpenWith builds the File object even when the keyring wins; building it must not create the
  // directory.
  EXPECT_FALSE(fs::exists(dir()));
}

struct ProbeFault {
  const char* name;
  const char* op;  // the call that fails, or "" for a read that gives back another value
  std::string want;
  size_t calls;
};
void PrintTo(const ProbeFault& c, std::ostream* os) { *os << c.name; }

class ProbeFaultTest : public OpenTest, public ::testing::WithParamInterface<ProbeFault> {};

TEST_P(ProbeFaultTest, FallsBackToTheFileWithTheReason) {
  const auto& c = GetParam();
  if (std::string_view(c.op).empty()) {
    creds_->alter = [](std::string v) { return v + "!"; };
  } else {
    creds_->fail = [&c](const std::string& op, const std::string&) {
      return op == c.op ? base::New("the store refused") : base::Error{};
    };
  }
  auto got = open();
  expectFile(got);
  EXPECT_EQ(got->reason.Text(), c.want);
  EXPECT_EQ(creds_->Calls().size(), c.calls) << "every step runs once the store succeeded";
}

// A refused ready ends the probe after 1 call and a refused write after 2. A failed read still
// makes 4, because the probe deletes its key before it looks at the read's error.
INSTANTIATE_TEST_SUITE_P(
    Steps, ProbeFaultTest,
    ::testing::Values(ProbeFault{"not_asked", "ready", "secret: keyring: the store refused", 1},
                      ProbeFault{"store_fails", "write", "secret: keyring: the store refused", 2},
                      ProbeFault{"read_fails", "read", "secret: keyring: the store refused", 4},
                      ProbeFault{"delete_fails", "remove", "secret: keyring: the store refused", 4},
                      ProbeFault{"other_value", "", "secret: the credential store gave back another value", 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenTest, StoreThatWouldAskTheUserIsPassedOverWithoutAWrite) {
  for (const base::Error& why : {ErrNoDefaultCollection, ErrCollectionLocked}) {
    // A fresh fake for each round keeps the first round's "ready " out of the second round's call
    // list.
    creds_ = std::make_shared<FakeCredentials>();
    creds_->notReady = why;
    auto got = open();
    expectFile(got);
    EXPECT_TRUE(base::Is(got->reason, why)) << got->reason.Text();
    EXPECT_EQ(creds_->Calls(), std::vector<std::string>{"ready "});
  }
}

TEST_F(OpenTest, SilentStoreIsAbandonedAtTheProbeTime) {
  creds_->hang = true;
  const auto start = std::chrono::steady_clock::now();
  auto got = open(100ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  expectFile(got);
  EXPECT_EQ(got->reason.Text(), "secret: the credential store did not answer within 100ms");
  // Cancelled, the probe gives up its call and makes no other.
  EXPECT_TRUE(detail::WaitProbes(5s));
  // Counted only after the probe thread has ended, so the number is final: the hanging ready call
  // and nothing after it.
  EXPECT_EQ(creds_->Calls().size(), 1u);
}

TEST_F(OpenTest, ProbeThatIgnoresCancellationIsLeftToFinish) {
  creds_->hang = true;
  creds_->ignoreContext = true;
  auto first = open(50ms);
  expectFile(first);
  EXPECT_FALSE(detail::WaitProbes(20ms)) << "the probe is still waiting on its store";
  // The caller goes on with the file while the probe waits.
  ASSERT_FALSE(first->store->Set("k", "v"));
  // Starts a second probe, which hangs like the first, and gets a new File on the same directory;
  // reading "v" there shows the value went through the files.
  auto second = open(50ms);
  expectFile(second);
  EXPECT_EQ(second->store->Get("k").value_or("?"), "v");
  // Both probes ignore their cancelled contexts, so they must be released before the wait below
  // can succeed.
  creds_->Release();
  EXPECT_TRUE(detail::WaitProbes(5s));
}

}  // namespace
}  // namespace wendloft::secret
