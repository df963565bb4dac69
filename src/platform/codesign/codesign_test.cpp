/*
 * Tests the file filter, the mapping of trust answers to verdicts and the handling of an ended
 * context. Scripted verifiers stand in for the operating system, which makes every outcome
 * reachable and lets a test see how often, and with which revocation flag, the verifier was asked.
 * One test uses the system's own verifier and expects it to report that it cannot verify.
 */
#include "platform/codesign/codesign.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "base/context.h"
#include "testing/temp_dir.h"

namespace wendloft::codesign {
namespace {

TEST(Extension, LastDotOfTheLastName) {
  // Extension keeps the case of the path while IsInstallerName ignores it. Only the last extension
  // counts, so "setup.exe.zip" is no installer, and a bare ".exe" is all extension.
  struct Case {
    const char* path;
    const char* ext;
    bool installer;
  } cases[] = {
      {"setup.exe", ".exe", true},
      {"setup.EXE", ".EXE", true},
      {"/dl/Tool.Msi", ".Msi", true},
      {"C:\\dl\\app.MSIXBUNDLE", ".MSIXBUNDLE", true},
      {"pkg.appx", ".appx", true},
      {"pkg.appxbundle", ".appxbundle", true},
      {"pkg.msix", ".msix", true},
      {"setup.exe.zip", ".zip", false},
      {"setup.exe/readme", "", false},
      {"dir.exe\\readme", "", false},
      {"setup", "", false},
      {".exe", ".exe", true},
      {"setup.", ".", false},
      {"setup.ex", ".ex", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Extension(c.path), c.ext) << c.path;
    EXPECT_EQ(IsInstallerName(c.path), c.installer) << c.path;
  }
}

// A verifier that answers from a script and records what it was asked.
class ScriptedVerifier final : public TrustVerifier {
 public:
  std::vector<Trust> answers;  // one per Verify call, in order
  std::string signer;
  std::vector<bool> revocation_asked;

  Trust Verify(const std::string&, bool check_revocation) override {
    revocation_asked.push_back(check_revocation);
    // The call just recorded picks its answer, so the first call gets index 0. A call beyond the
    // script makes at() throw, which fails the test instead of inventing an answer.
    Trust t = answers.at(revocation_asked.size() - 1);
    return t;
  }
  std::string SignerName(const std::string&) override { return signer; }
};

class CheckTest : public ::testing::Test {
 protected:
  // The content plays no part in the filter, which goes by file type and name alone.
  std::string File(const char* name) { return dir.WriteFile(name, "MZ").string(); }
  wendloft::testing::TempDir dir;
};

TEST_F(CheckTest, WhichFilesAreExamined) {
  std::filesystem::create_directories(dir.Join("x.exe"));
  // The link is followed to a regular file and passes. Its own name must carry the extension,
  // because the target's name is not looked at.
  std::filesystem::create_symlink(File("real.exe"), dir.Join("link.exe"));
  std::filesystem::create_symlink(dir.Join("gone.exe"), dir.Join("dangling.exe"));
  // File() creates each file while the table is being built. The row with the embedded NUL relies
  // on that: "setup.EXE" already exists, and the full string ends in ".exe", so only the NUL test
  // can turn it down.
  struct Case {
    std::string path;
    bool checked;
  } cases[] = {
      {File("setup.EXE"), true},
      {File("tool.msi"), true},
      {dir.Join("link.exe").string(), true},
      {File("setup.exe.zip"), false},
      {File("readme.txt"), false},
      {dir.Join("x.exe").string(), false},
      {dir.Join("missing.exe").string(), false},
      {dir.Join("dangling.exe").string(), false},
      {dir.Join("setup.EXE").string() + std::string("\0.exe", 5), false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Checks(c.path), c.checked) << c.path;
    ScriptedVerifier v;
    v.answers = {Trust{.outcome = Trust::Outcome::kNoSignature}};
    auto verdict = Check(base::Background(), c.path, v);
    EXPECT_EQ(verdict.has_value(), c.checked) << c.path;
    // A file that is filtered out must not reach the verifier at all.
    EXPECT_EQ(v.revocation_asked.size(), c.checked ? 1u : 0u) << c.path;
  }
}

TEST_F(CheckTest, ThisSystemGivesUnknownWithItsReason) {
  auto verdict = Check(base::Background(), File("setup.exe"));
  ASSERT_TRUE(verdict.has_value());
  EXPECT_EQ(verdict->Status, kUnknown);
  // The reason of an unavailable verifier is handed on as it came, without trimming.
  EXPECT_EQ(verdict->Reason, ErrNoTrustVerification.Text());
  EXPECT_EQ(verdict->Signer, "");
  EXPECT_FALSE(Check(base::Background(), File("setup.exe.zip")).has_value());
}

TEST_F(CheckTest, AnswersMapToVerdicts) {
  using O = Trust::Outcome;
  // Each row scripts the answers in call order and lists the revocation flags expected. {true,
  // false} means that the fallback ran; {true} means that the first answer was final, even when it
  // was a failure.
  struct Case {
    const char* name;
    std::vector<Trust> answers;
    Signature want;
    std::vector<bool> revocation_asked;
  } cases[] = {
      {"valid", {{O::kTrusted, ""}}, {.Status = "valid", .Signer = "Example Corp"}, {true}},
      {"offline revocation falls back",
       {{O::kRevocationUnknown, "offline"}, {O::kTrusted, ""}},
       {.Status = "valid", .Signer = "Example Corp"},
       {true, false}},
      {"fallback finds a fault",
       {{O::kRevocationUnknown, "offline"}, {O::kFailed, " The digital signature is invalid.\r\n"}},
       {.Status = "invalid", .Reason = "The digital signature is invalid."},
       {true, false}},
      {"unsigned", {{O::kNoSignature, ""}}, {.Status = "unsigned"}, {true}},
      {"altered", {{O::kFailed, "  hash mismatch \n"}}, {.Status = "invalid", .Reason = "hash mismatch"}, {true}},
      {"cannot be handed over", {{O::kUnavailable, "bad path"}}, {.Status = "unknown", .Reason = "bad path"}, {true}},
  };
  const std::string path = File("setup.exe");
  for (const Case& c : cases) {
    ScriptedVerifier v;
    v.answers = c.answers;
    // The signer is scripted for every row but expected only in the valid ones: the other verdicts
    // must leave it empty, and the comparison of whole signatures checks that.
    v.signer = "Example Corp";
    auto verdict = Check(base::Background(), path, v);
    ASSERT_TRUE(verdict.has_value()) << c.name;
    EXPECT_EQ(*verdict, c.want) << c.name << ": " << verdict->Status << " " << verdict->Reason;
    EXPECT_EQ(v.revocation_asked, c.revocation_asked) << c.name;
  }
}

// Ends the context while it verifies, as a cancellation during the system's
// verification would.
class CancellingVerifier final : public TrustVerifier {
 public:
  explicit CancellingVerifier(base::CancelFunc cancel) : cancel_(std::move(cancel)) {}
  Trust Verify(const std::string&, bool) override {
    // Ending the context and still answering kTrusted shows that the late check of the context,
    // not the answer, decides.
    cancel_();
    return Trust{.outcome = Trust::Outcome::kTrusted};
  }
  std::string SignerName(const std::string&) override { return "Example Corp"; }

 private:
  base::CancelFunc cancel_;
};

TEST_F(CheckTest, ContextEndedDuringVerificationGivesNone) {
  const std::string path = File("setup.exe");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  CancellingVerifier v(cancel);
  EXPECT_FALSE(Check(ctx, path, v).has_value());
  // The context has already ended before this call, and the file would otherwise get an unknown
  // verdict, as the system's verifier gives one.
  EXPECT_FALSE(Check(ctx, path).has_value());
}

}  // namespace
}  // namespace wendloft::codesign
