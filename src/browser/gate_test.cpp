#include "browser/gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_clock.h"

namespace wendloft::browser {
namespace {

constexpr const char* kPage = "https://files.example/list.html";

Capture from(const std::string& url, const std::string& page = kPage) { return {.URL = url, .Referer = page}; }

std::vector<std::string> urls(const std::vector<Capture>& cs) {
  std::vector<std::string> out;
  for (const Capture& c : cs) out.push_back(c.URL);
  return out;
}

TEST(DownloadGate, AGestureLetsTheDownloadThatFollowsItGo) {
  testing::FakeClock clock;
  DownloadGate gate(clock);
  EXPECT_FALSE(gate.Take()) << "a page's own download";
  gate.Gesture();
  EXPECT_TRUE(gate.Take());
  EXPECT_FALSE(gate.Take()) << "one download a gesture";

  gate.Gesture();
  clock.Advance(kGestureLife - std::chrono::milliseconds(1));
  EXPECT_TRUE(gate.Take());
  gate.Gesture();
  clock.Advance(kGestureLife);
  EXPECT_FALSE(gate.Take()) << "too long after it";
  EXPECT_FALSE(gate.Take());
}

TEST(DownloadGate, AnAddressIsAGestureForItsOwnDownloadOnly) {
  testing::FakeClock clock;
  DownloadGate gate(clock);
  struct Case {
    const char* entered;
    const char* download;
    bool goes;
  };
  for (const Case& c : std::vector<Case>{{"https://files.example/a.zip", "https://files.example/a.zip", true},
                                         {"https://files.example", "https://files.example/", true},
                                         {"https://files.example/a.zip#part", "https://files.example/a.zip", true},
                                         {"https://files.example/list.html", "https://files.example/a.zip", false},
                                         {"https://files.example/a.zip", "https://other.example/a.zip", false},
                                         {"https://files.example/a.zip", "https://files.example/a.zip?v=2", false}}) {
    gate.AddressGesture(c.entered);
    EXPECT_EQ(gate.Take(c.download), c.goes) << c.entered << " " << c.download;
    EXPECT_FALSE(gate.Take(c.entered)) << "spent either way";
  }

  // The address was a page: a download it starts later waits, even of the same address.
  gate.AddressGesture("https://files.example/a.zip");
  gate.PageLoaded();
  EXPECT_FALSE(gate.Take("https://files.example/a.zip"));

  // A press after the address is the user's own, whatever the page does.
  gate.AddressGesture("https://files.example/list.html");
  gate.Gesture();
  gate.PageLoaded();
  EXPECT_TRUE(gate.Take("https://files.example/a.zip"));
  gate.Gesture();
  gate.PageLoaded();
  EXPECT_TRUE(gate.Take());
}

TEST(DownloadGate, HoldsOneBoundedListForTheSiteShown) {
  DownloadGate gate;
  gate.Navigated(kPage);
  for (int i = 0; i < 3; i++) EXPECT_TRUE(gate.Hold(from("https://files.example/" + std::to_string(i))));
  EXPECT_FALSE(gate.Hold(from("https://files.example/1"))) << "a repeat";
  EXPECT_FALSE(gate.Hold(from("https://files.example/9", "https://other.example/"))) << "asked by a page that went";
  EXPECT_EQ(gate.Held(), 3u);
  EXPECT_EQ(urls(gate.Allow()),
            (std::vector<std::string>{"https://files.example/0", "https://files.example/1", "https://files.example/2"}));
  EXPECT_EQ(gate.Held(), 0u);

  for (std::size_t i = 0; i < kMaxHeldDownloads + 5; i++) gate.Hold(from("https://files.example/n" + std::to_string(i)));
  EXPECT_EQ(gate.Held(), kMaxHeldDownloads);
  gate.Navigated("https://FILES.example/other-page.html#top");
  EXPECT_EQ(gate.Held(), kMaxHeldDownloads) << "the same site";
  gate.Dismiss();
  EXPECT_EQ(gate.Held(), 0u);

  gate.Hold(from("https://files.example/x"));
  gate.Navigated("https://other.example/");
  EXPECT_EQ(gate.Held(), 0u) << "another site drops the list";
  EXPECT_TRUE(gate.Allow().empty());
}

}  // namespace
}  // namespace wendloft::browser
