/*
 * Drives a DownloadGate through its public calls alone. The first two tests pass in a fake clock
 * and move it by hand, so a gesture's age is exact and nothing waits. The third leaves the default
 * clock, as holding downloads here needs no gesture; it names the shown page with Navigated first,
 * since Hold compares the Referer with that site.
 */
#include "browser/gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_clock.h"

namespace wendloft::browser {
namespace {

constexpr const char* kPage = "https://files.example/list.html";

// Without a second argument the download claims to come from kPage, the page the list test shows;
// another page makes it a stray one.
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
  // The limit itself is outside: with a life of 10 s, a download at 9.999 s goes and one at
  // exactly 10 s does not.
  clock.Advance(kGestureLife - std::chrono::milliseconds(1));
  EXPECT_TRUE(gate.Take());
  gate.Gesture();
  clock.Advance(kGestureLife);
  EXPECT_FALSE(gate.Take()) << "too long after it";
  EXPECT_FALSE(gate.Take());
}

TEST(DownloadGate, TheAddressTheUserEnteredIsTheirsAndNoOtherDownloadOfItsPage) {
  testing::FakeClock clock;
  DownloadGate gate(clock);
  gate.Entered("https://files.example/report.bin");
  // A refused address must leave the entered one unused, or the next Take would fail.
  EXPECT_FALSE(gate.Take("https://files.example/other.bin")) << "what the page then starts itself";
  EXPECT_TRUE(gate.Take("https://files.example/report.bin"));
  EXPECT_FALSE(gate.Take("https://files.example/report.bin")) << "once";
  gate.Entered("https://files.example/late.bin");
  clock.Advance(kGestureLife);
  EXPECT_FALSE(gate.Take("https://files.example/late.bin")) << "too long after it";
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

  // Allow emptied the list, so 69 new addresses are offered and the last 5 find it full.
  for (std::size_t i = 0; i < kMaxHeldDownloads + 5; i++) gate.Hold(from("https://files.example/n" + std::to_string(i)));
  EXPECT_EQ(gate.Held(), kMaxHeldDownloads);
  // Host case, path and fragment do not make another site.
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
