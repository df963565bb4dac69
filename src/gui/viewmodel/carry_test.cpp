// The add dialog's data that came with a link (its header and cookies), and resolutions
// that come back after the draft moved on.
#include <gtest/gtest.h>

#include "gui/viewmodel/fixture_test.h"

namespace wendloft::viewmodel {
namespace {
namespace carried_data {  // apart from the names of the other files built with it

using Header = std::map<std::string, std::string>;

constexpr std::string_view kMagnet = "magnet:?xt=urn:btih:43519d14444904f6015e1a0d92018068fb0a49fa";
constexpr std::string_view kOtherMagnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";

const model::Cookie kSession{.Name = "sid", .Value = "s3cr3t", .Domain = "example.com", .Path = "/"};
const Header kAuth = {{"Authorization", "Bearer t0k"}};

class CarryTest : public ::testing::Test, public Dialog {};

// What came with a link goes only with a link of the same known host: two links of which
// no host is known are not one host, and neither is a link without one.
TEST_F(CarryTest, CarriedDataGoesOnlyToALinkOfTheSameKnownHost) {
  struct Case {
    const char* what;
    std::string_view carried_with;
    std::string_view submitted;  // empty: the link it came with
    bool carried;
  } cases[] = {
      {"the link it came with", "https://example.com/a.zip", "", true},
      {"another link of its host", "https://example.com/a.zip", "https://Example.com/b.zip", true},
      {"a link of another host", "https://example.com/a.zip", "https://other.org/a.zip", false},
      {"a link without a host, unchanged", kMagnet, "", false},
      {"two links without a host", kMagnet, kOtherMagnet, false},
      {"from a link with a host to one without", "https://example.com/a.zip", kMagnet, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m.OpenAddCarrying(c.carried_with, kAuth, {kSession});
    if (!c.submitted.empty()) type(c.submitted);
    const std::string link(c.submitted.empty() ? c.carried_with : c.submitted);
    rec->Clear();
    Submitted r = m.Submit(base::Background());
    ASSERT_FALSE(r.Err) << r.Err.Text();
    auto calls = rec->Calls();
    std::erase_if(calls, [](const Recording::Call& call) { return call.op == "SetSettings"; });
    ASSERT_EQ(calls.size(), 1u);
    if (!c.carried) {
      // Nothing to send besides the link: the plain way.
      EXPECT_EQ(calls[0].op, "Add");
      EXPECT_EQ(calls[0].input, link);
      continue;
    }
    ASSERT_EQ(calls[0].op, "Submit");
    EXPECT_EQ(calls[0].sub.Input, link);
    EXPECT_EQ(calls[0].sub.Header, kAuth);
    ASSERT_EQ(calls[0].sub.Cookies.size(), 1u);
    EXPECT_EQ(calls[0].sub.Cookies[0].Name, "sid");
  }
}

// A resolution that comes back after the link was edited is dropped, also when the same
// method was chosen again for the new link: only the new link's resolution lands.
TEST_F(CarryTest, AResolutionOfAnEditedLinkIsDroppedUnderTheSameMethod) {
  const std::string first(kVideo), second = "https://www.youtube.com/watch?v=other";
  UIThread ui{};
  m.Post = ui.Post();
  m.OpenAddWith(first);
  ASSERT_TRUE(select(kVideoMethod));
  m.Choose();
  ASSERT_TRUE(ui.Await(1)) << "the first resolution never came back";

  type(second);
  ASSERT_TRUE(select(kVideoMethod));
  m.Choose();
  ASSERT_TRUE(m.Resolving);
  ASSERT_TRUE(ui.Await(2)) << "the second resolution never came back";

  ASSERT_TRUE(ui.RunNext());  // the first link's
  EXPECT_FALSE(m.Resolved) << "landed on the edited draft: " << m.Resolved->URL;
  EXPECT_TRUE(m.Resolving);
  EXPECT_TRUE(m.Options.empty());
  EXPECT_EQ(m.Draft, second);

  ASSERT_TRUE(ui.RunNext());  // the second link's
  EXPECT_FALSE(m.Resolving);
  ASSERT_TRUE(m.Resolved) << m.ResolveErr.Text();
  EXPECT_EQ(m.Resolved->URL, second);
  m.Post = nullptr;
}

}  // namespace carried_data
}  // namespace
}  // namespace wendloft::viewmodel
