// The address bar's rules, the pop-up list, context entries and a capture's submission.
#include "browser/address.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace wendloft::browser {
namespace {

// Results are compared as exact strings, so the table also pins what must stay as typed:
// "LocalHost" and "NAS.Local" are recognised as local in any letter case, yet keep their capitals
// in the address.
TEST(Address, TextBecomesAnAddressOrASearch) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::string search(kWebSearch);
  const std::vector<Case> cases = {
      {"localhost:8080/a", "http://localhost:8080/a"},
      {"LocalHost", "http://LocalHost"},
      {"192.168.1.20/share", "http://192.168.1.20/share"},
      {"[::1]:9000/x", "http://[::1]:9000/x"},
      {"nas.local", "http://nas.local"},
      {"NAS.Local/files", "http://NAS.Local/files"},
      {"example.com/p?q=1", "https://example.com/p?q=1"},
      {"  example.com  ", "https://example.com"},
      {"https://example.com/a b", "https://example.com/ab"},
      {"http://exa\tmple.com/x", "http://example.com/x"},
      {"HTTPS://Example.com", "https://Example.com"},
      {"two words", search + "two+words"},
      {"word", search + "word"},
      {"a\tb.com", search + "a%09b.com"},
      {".com", search + ".com"},
      {"c++ & more?", search + "c%2B%2B+%26+more%3F"},
  };
  for (const Case& c : cases) {
    auto got = Address(c.text);
    // Stops the test here on a failure, since a failed result has no address for the next line to
    // read.
    ASSERT_TRUE(got) << c.text << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(Address, RefusesOtherSchemesAndEmptyText) {
  struct Case {
    std::string text;
    base::Error want;
  };
  const std::vector<Case> cases = {
      {"", ErrEmptyAddress},
      {" \t\n", ErrEmptyAddress},
      {"javascript:alert(1)", ErrSchemeNotAllowed},
      {"JavaScript :alert(1)", ErrSchemeNotAllowed},
      {"java\tscript:alert(1)", ErrSchemeNotAllowed},
      {"file:///etc/passwd", ErrSchemeNotAllowed},
      {"ftp://example.com/f.zip", ErrSchemeNotAllowed},
      {"data:text/html,hi", ErrSchemeNotAllowed},
      {"about:blank", ErrSchemeNotAllowed},
      {"mailto:a@b.com", ErrSchemeNotAllowed},
      {"view-source:example.com", ErrSchemeNotAllowed},
      {"http:///nohost", ErrSchemeNotAllowed},
  };
  for (const Case& c : cases) {
    auto got = Address(c.text);
    ASSERT_FALSE(got) << c.text << " gave " << *got;
    EXPECT_TRUE(base::Is(got.error(), c.want)) << c.text << ": " << got.error().Text();
  }
  // The loop checks which error comes back; these two lines pin the wording as well.
  EXPECT_EQ(ErrSchemeNotAllowed.Text(), "browser: scheme not allowed");
  EXPECT_EQ(ErrEmptyAddress.Text(), "browser: empty address");
}

TEST(Address, WhatMayBeOpenedAndWhatHandedToTheNode) {
  struct Case {
    std::string address;
    bool navigable;
    bool downloadable;
  };
  // The two policies differ in both directions: "about:blank" may be opened but not downloaded,
  // and ftp or ftps may be downloaded but not opened. The scheme counts in any letter case. A
  // "blob:" address is judged by its outer scheme, so the http address inside it does not help.
  const std::vector<Case> cases = {
      {"about:blank", true, false},
      {"about:config", false, false},
      {"http://example.com/", true, true},
      {"HTTPS://example.com/a", true, true},
      {"ftp://example.com/f.zip", false, true},
      {"FTPS://example.com/f.zip", false, true},
      {"http:///path", false, false},
      {"file:///x", false, false},
      {"javascript:void(0)", false, false},
      {"blob:http://example.com/1", false, false},
      {"%zz://bad", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Navigable(c.address), c.navigable) << c.address;
    EXPECT_EQ(Downloadable(c.address), c.downloadable) << c.address;
  }
}

TEST(Capture, SubmissionCarriesTheHeadersThatAreSet) {
  const std::vector<model::Cookie> cookies = {{.Name = "sid", .Value = "s3cr3t", .Domain = "example.com"}};
  model::Submission full = Capture{.URL = "https://example.com/f.zip",
                                   .Name = "f.zip",
                                   .Referer = "https://example.com/",
                                   .UserAgent = "Agent/1",
                                   .Cookies = cookies}
                               .Submission();
  EXPECT_EQ(full.Input, "https://example.com/f.zip");
  EXPECT_EQ(full.Name, "f.zip");
  EXPECT_EQ(full.Origin, "gui");
  // The map is compared whole, so an extra header would fail the test too.
  const std::map<std::string, std::string> both = {{"Referer", "https://example.com/"}, {"User-Agent", "Agent/1"}};
  EXPECT_EQ(full.Header, both);
  ASSERT_EQ(full.Cookies.size(), 1u);
  EXPECT_EQ(full.Cookies[0].Value, "s3cr3t");
  // What a capture knows nothing of must stay unset in the submission.
  EXPECT_TRUE(full.Handler.empty() && full.SaveDir.empty() && !full.Resource && !full.StartAt);

  // An empty field gives no header at all, rather than a header with an empty value: the address
  // alone gives an empty map, and a user agent alone gives one entry.
  const Capture bare{.URL = "https://example.com/f.zip"};
  EXPECT_TRUE(bare.Submission().Header.empty());
  const Capture agent{.URL = "u", .UserAgent = "A"};
  const std::map<std::string, std::string> agentOnly = {{"User-Agent", "A"}};
  EXPECT_EQ(agent.Submission().Header, agentOnly);
}

TEST(Popups, UserPopupsOpenOthersAreHeldBackNewestTaken) {
  Popups p;
  EXPECT_TRUE(p.Decide("https://example.com/ok", true));
  // Even with the user's gesture these two do not open. Neither they nor the script address below
  // are held back, which the count of 0 confirms.
  EXPECT_FALSE(p.Decide("about:blank", true));
  EXPECT_FALSE(p.Decide("data:text/html,x", true));
  EXPECT_FALSE(p.Decide("javascript:x", false));
  EXPECT_EQ(p.Blocked(), 0u);

  // Nine addresses meet a limit of eight, so adding 9 pushes out 1 and leaves 2 to 9.
  for (int i = 1; i <= 9; i++) EXPECT_FALSE(p.Decide("https://ads.example/" + std::to_string(i), false));
  EXPECT_EQ(p.Blocked(), 8u);  // the first dropped
  // Address 5 is still among 2 to 9. Offering it again neither adds it nor makes it the newest, so
  // Take below still returns 9.
  EXPECT_FALSE(p.Decide("https://ads.example/5", false));
  EXPECT_EQ(p.Blocked(), 8u);  // a repeat does not grow the list
  EXPECT_EQ(p.Take(), "https://ads.example/9");
  EXPECT_EQ(p.Blocked(), 0u);
  EXPECT_EQ(p.Take(), "");

  // The first is gone: it is held back anew rather than being a repeat.
  for (int i = 1; i <= 9; i++) p.Decide("https://ads.example/" + std::to_string(i), false);
  p.Decide("https://ads.example/1", false);
  // The list held 2 to 9; adding 1 pushed out 2, so the count stays 8 and 1 is now the newest.
  EXPECT_EQ(p.Blocked(), 8u);
  EXPECT_EQ(p.Take(), "https://ads.example/1");

  p.Decide("https://ads.example/x", false);
  p.Dismiss();
  EXPECT_EQ(p.Blocked(), 0u);
}

// Four threads offer 50 addresses each, 200 in all. Which eight remain depends on timing, so only
// the count is checked.
TEST(Popups, UsedFromSeveralThreads) {
  Popups p;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&p, t] {
      for (int i = 0; i < 50; i++) {
        // The thread's number in the path keeps the addresses distinct, so none is dropped as a
        // repeat.
        p.Decide("https://ads.example/" + std::to_string(t) + "/" + std::to_string(i), false);
        (void)p.Blocked();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(p.Blocked(), 8u);
}

TEST(ContextEntries, OffersDownloadableAddressesInOrder) {
  struct Case {
    std::string name;
    std::string link, image, media, page;
    bool editable;
    std::vector<Entry> want;
  };
  const std::string page = "https://example.com/gallery";
  // Entries come in the order link, image, media, page. When two addresses are equal the earlier
  // kind wins, so the linked picture appears once, as "link". An editable target yields nothing,
  // not even the page, and addresses that are not downloadable are left out one by one.
  const std::vector<Case> cases = {
      {"an image link with equal addresses", "https://example.com/a.jpg", "https://example.com/a.jpg", "", page, false,
       {{"link", "https://example.com/a.jpg"}, {"page", page}}},
      {"an image inside a link", "https://example.com/view", "https://example.com/a.jpg", "", page, false,
       {{"link", "https://example.com/view"}, {"image", "https://example.com/a.jpg"}, {"page", page}}},
      {"a video", "", "", "ftp://example.com/v.mp4", page, false, {{"media", "ftp://example.com/v.mp4"}, {"page", page}}},
      {"an editable field", "https://example.com/a", "", "", page, true, {}},
      {"the blank page", "", "", "", "about:blank", false, {}},
      {"addresses of other schemes", "javascript:void(0)", "data:image/png;base64,AA", "blob:https://example.com/1",
       "file:///x", false, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ContextEntries(c.link, c.image, c.media, c.page, c.editable), c.want) << c.name;
}

}  // namespace
}  // namespace wendloft::browser
