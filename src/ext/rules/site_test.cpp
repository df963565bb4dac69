// One rules file over a small album site: pages followed by their next links, values taken
// by css, xpath, regex and jsonpath, a loop over what the pages gave, items and options.
#include <gtest/gtest.h>

#include <future>

#include "ext/rules/test_support.h"

namespace wendloft::rules::test {
namespace {

// The lists links, names, sizes and sums are matched up by position in the output, so they must
// stay equally long; optional on sizes leaves a blank for a track without one. The album is
// selected before paginating and therefore comes from the starting page alone. The brackets around
// option.quality make the regex yield "[]" when the option is empty, which the tests can tell from
// a missing value.
const char* kAlbumRules = R"(    steps:
      - select: {site: {regex: '^https?://[^/]+', from: '{{input.url}}'}}
      - fetch: {url: '{{site}}/formats', as: json}
      - select: {formats: {jsonpath: '$.formats[*].id', all: true}}
      - fetch: '{{input.url}}'
      - select:
          album: {css: h1.album}
          quality_seen: {regex: '.*', from: '[{{option.quality}}]'}
      - paginate:
          next: {css: a.next, attr: href}
          max: 10
          steps:
            - select:
                links: {css: li.track a.file, attr: href, all: true}
                names: {xpath: '//li[@class="track"]/a', all: true}
                sizes: {css: li.track, attr: data-size, all: true, optional: true}
                sums: {regex: '<span class="sum">(?P<value>[0-9A-Fa-f]+)</span>', all: true}
      - foreach:
          in: names
          steps:
            - select: {titles: {regex: '.+', from: '{{item}}', template: '{{index}}: {{value}}'}}
    options:
      - key: format
        label: ' Format '
        kind: multi
        values: {value: '{{formats}}', label: '{{formats | upper}}', detail: 'from {{album}}'}
        default: '{{formats}}'
      - key: first
        label: First
        kind: multi
        values: '{{formats}}'
        default: '{{formats | first}}'
      - key: quality
        label: Quality
        values: [high, low]
        default: high
    output:
      url: '{{links}}'
      filename: '{{names}}.mp3'
      size: '{{sizes}}'
      checksum: {algo: sha256, value: '{{sums}}'}
      meta: {album: '{{album}}', title: '{{titles}}', quality: '{{option.quality}}', seen: '{{quality_seen}}', formats: '{{option.format | join}}'}
)";

class SiteTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    for (int p = 1; p <= 3; p++) {
      std::string page = "<html><head><title>Album</title></head><body>\n<h1 class=album>Album " + std::to_string(p) + "</h1>\n<ul>\n";
      for (int i = 0; i < 10; i++) {
        std::string id = std::to_string(p) + "-" + std::to_string(i);
        // Track 2-4, item 14 overall, has no size. If its place were lost, the sizes of the later
        // tracks would all move up by one.
        bool noSize = p == 2 && i == 4;
        // Sizes and sums encode the page and track, so a value attached to the wrong item shows.
        // The line breaks inside the link text check that whitespace is collapsed: the name is
        // expected as "Track 2-4". The sum for 2-4 is ABCDEF024 and is expected in lower case.
        page += "  <li class=track" + (noSize ? std::string() : " data-size=" + std::to_string(p * 100 + i)) + ">\n" +
                "    <a class=file href=\"files/t" + id + ".mp3\">\n      Track\n        " + id + "\n    </a>\n" +
                "    <span class=\"sum\">ABCDEF0" + id.substr(0, 1) + id.substr(2) + "</span>\n  </li>\n";
      }
      // The next links form a ring, 1 to 2, 2 to 3 and 3 back to 1, so paging has to stop at a
      // page already visited and not at the end of the links or at max.
      page += "</ul>\n<a class=next href=\"/album/p" + std::to_string(p % 3 + 1) + "\">next</a>\n</body></html>\n";
      ServePage(srv_, "/album/p" + std::to_string(p), page);
    }
    // The third id is two spaces, to follow a blank value through the option's values, its default
    // and the joined metadata.
    ServePage(srv_, "/formats", R"({"formats": [{"id": "mp3"}, {"id": "flac"}, {"id": "  "}, {"id": "ogg"}, {"id": "wav"}]})",
              "application/json");
  }
};

TEST_F(SiteTest, ItemsInOrder) {
  Rules r = Load(kAlbumRules);
  auto res = Run(r, "/album/p1");
  ASSERT_TRUE(res) << res.error().Text() << " " << Param(res.error(), "Detail");
  ASSERT_EQ(res->Items.size(), 30u);
  for (int p = 1; p <= 3; p++) {
    for (int i = 0; i < 10; i++) {
      SCOPED_TRACE(std::to_string(p) + "-" + std::to_string(i));
      const std::string id = std::to_string(p) + "-" + std::to_string(i);
      // The position in the whole run, counted from zero across pages: track 4 of page 2 is 10 + 4
      // = 14. The title's index follows the same count.
      const size_t k = static_cast<size_t>((p - 1) * 10 + i);
      const auto& it = res->Items[k];
      EXPECT_EQ(it.Resource.URL, srv_.URL("/album/files/t" + id + ".mp3"));
      EXPECT_EQ(it.Resource.Protocol, "http");
      EXPECT_EQ(it.Resource.Filename, "Track " + id + ".mp3");
      EXPECT_EQ(it.Resource.Size, p == 2 && i == 4 ? 0 : p * 100 + i);
      ASSERT_TRUE(it.Resource.Checksum);
      EXPECT_EQ(it.Resource.Checksum->Algo, "sha256");
      EXPECT_EQ(it.Resource.Checksum->Value, "abcdef0" + std::to_string(p) + std::to_string(i));
      EXPECT_EQ(it.Meta.at("album"), "Album 1");
      EXPECT_EQ(it.Meta.at("title"), std::to_string(k) + ": Track " + id);
      EXPECT_EQ(it.Meta.at("quality"), "high") << "an unpicked option reads its default in the output";
      EXPECT_EQ(it.Meta.at("seen"), "[]") << "and is empty in the steps";
      EXPECT_EQ(it.Meta.at("formats"), "mp3,flac,,ogg,wav");
      EXPECT_TRUE(it.Resource.Header.empty());
    }
  }
  // One request per page shows that the ring is walked once, and that paginate starts on the page
  // already fetched by the step before it.
  for (int p = 1; p <= 3; p++) EXPECT_EQ(srv_.RequestCount("/album/p" + std::to_string(p)), 1u) << p;
  EXPECT_EQ(srv_.RequestCount("/formats"), 1u);

  ASSERT_EQ(res->Options.size(), 3u);
  const model::Option& format = res->Options[0];
  EXPECT_EQ(format.Key, "format");
  EXPECT_EQ(format.Label, "Format");
  EXPECT_EQ(format.Kind, "multi");
  EXPECT_TRUE(format.Reresolve);
  ASSERT_EQ(format.Values.size(), 4u) << "the blank format renders empty and is left out";
  EXPECT_EQ(format.Values[1].Value, "flac");
  EXPECT_EQ(format.Values[1].Label, "FLAC");
  EXPECT_EQ(format.Values[1].Detail, "from Album 1");
  EXPECT_EQ(format.Values[2].Value, "ogg");
  // The default keeps the blank entry that Values leaves out, so the two lists differ in length, 5
  // against 4.
  EXPECT_EQ(format.Default, (std::vector<std::string>{"mp3", "flac", "", "ogg", "wav"}));
  EXPECT_EQ(res->Options[1].Default, std::vector<std::string>{"mp3"});
  EXPECT_EQ(res->Options[2].Default, std::vector<std::string>{"high"});
}

TEST_F(SiteTest, PicksReachTheSteps) {
  Rules r = Load(kAlbumRules);
  // A pick is visible to the steps as well as the output, so seen becomes "[low]"; with no pick
  // the steps get an empty value and only the output reads the default.
  auto picked = Run(r, "/album/p1", {}, Input{.Options = {{"quality", {"low"}}, {"format", {"ogg", "wav"}}}});
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->Items[0].Meta.at("quality"), "low");
  EXPECT_EQ(picked->Items[0].Meta.at("seen"), "[low]");
  EXPECT_EQ(picked->Items[0].Meta.at("formats"), "ogg,wav");
  // Picked with nothing: the seeded empty values stay, and empty metadata is not stored.
  auto empty = Run(r, "/album/p1", {}, Input{.Options = {{"quality", {}}, {"format", {}}}});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->Items[0].Meta.contains("quality"));
  EXPECT_FALSE(empty->Items[0].Meta.contains("formats"));
  EXPECT_EQ(empty->Items[0].Meta.at("seen"), "[]");

  // ResolveItems and Resolve run the same.
  auto items = r.ResolveItems(base::Background(), "h", Input{.URL = srv_.URL("/album/p1")}, PlainClient(), Env{});
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 30u);
  auto resources = r.Resolve(base::Background(), "h", Input{.URL = srv_.URL("/album/p1")}, PlainClient(), Env{});
  ASSERT_TRUE(resources);
  // Index 29 is the last track of page 3. The metadata from the output belongs to the items, so
  // the bare resource has none.
  EXPECT_EQ((*resources)[29].URL, srv_.URL("/album/files/t3-9.mp3"));
  EXPECT_TRUE((*resources)[29].Meta.empty());
}

TEST_F(SiteTest, RunsAtOnceShareTheRules) {
  const Rules r = Load(kAlbumRules);
  auto want = Run(r, "/album/p1");
  ASSERT_TRUE(want);
  std::vector<std::future<bool>> runs;
  for (int t = 0; t < 4; t++) {
    // t is captured by copy because the loop changes it while the threads run. The rest is
    // captured by reference and outlives them, as the futures are waited for before the test ends.
    runs.push_back(std::async(std::launch::async, [&, t] {
      auto got = Run(r, "/album/p" + std::to_string(t % 3 + 1));
      if (!got || got->Items.size() != 30) return false;
      // Each run starts on its own page and goes round the album.
      const size_t shift = static_cast<size_t>(t % 3) * 10;
      for (size_t k = 0; k < 30; k++) {
        // A run that starts on page 2 has shift 10, so its item 0 equals item 10 of the reference
        // run and its item 25 wraps round to (25 + 10) % 30 = 5.
        if (got->Items[k].Resource.URL != want->Items[(k + shift) % 30].Resource.URL) return false;
      }
      return true;
    }));
  }
  for (auto& f : runs) EXPECT_TRUE(f.get());
}

}  // namespace
}  // namespace wendloft::rules::test
