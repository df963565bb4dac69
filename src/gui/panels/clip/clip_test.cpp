// The banner's sentence for one link and for several.
#include "gui/panels/clip/clip.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"

namespace wendloft::clip {
namespace {

// One link is quoted, while two and twelve give one- and two-digit counts. The single letters work
// as links because Sentence does not parse them.
TEST(Sentence, NamesOneLinkElseCountsThem) {
  i18n::SetLanguage("en");
  struct Case {
    std::vector<std::string> links;
    std::string sentence;
  } cases[] = {
      {{"https://example.com/a.zip"}, "A link to download on the clipboard: https://example.com/a.zip"},
      {{"https://example.com/a.zip", "https://example.com/b.zip"}, "2 links on the clipboard, to add together"},
      {{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}, "12 links on the clipboard, to add together"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sentence({.Links = c.links}), c.sentence);
  // The second language shows that the text is looked up on each call.
  i18n::SetLanguage("zh-CN");
  EXPECT_EQ(Sentence({.Links = {"x", "y"}}), "剪贴板中有 2 个链接，可一起添加");
  // T takes no language argument, so the setting would otherwise carry over into later tests.
  i18n::SetLanguage("");
}

}  // namespace
}  // namespace wendloft::clip
