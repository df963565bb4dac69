// Loaded fields are shared by every run of a plugin; runs on several threads evaluate the
// same compiled selectors and templates on pages of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ext/rules/field.h"

namespace wendloft::rules {
namespace {

// compile returns an error that is empty on success, hence EXPECT_FALSE.
field Compiled(std::string_view kind, std::string_view expr) {
  field f{.kind = std::string(kind), .all = true};
  EXPECT_FALSE(f.compile(expr));
  return f;
}

TEST(SharedFields, EvaluateOnSeveralThreads) {
  const field css = Compiled("css", "li.a:nth-child(odd)");
  const field xp = Compiled("xpath", "//li[contains(@class, 'a') and position() mod 2 = 1]/text()");
  // Not const, so that groupIdx can be set; that happens before the threads start, so no write
  // races with their reads.
  field re = Compiled("regex", R"(item(\d))");
  re.groupIdx = 1;
  const field jp = Compiled("jsonpath", "$.a[?(@ > 1)]");
  // With v = "a2", upper gives "A2" and replace turns the A into b, so thread 2 expects "b2".
  const Template t = parseTemplate("{{ v | upper | replace:A,b }}").value();

  std::atomic<int> wrong{0};
  {
    // The jthread destructors join at the end of this block, so the count below is read after the
    // last worker has finished.
    std::vector<std::jthread> threads;
    for (int k = 0; k < 4; k++) {
      // k is copied because the loop goes on changing it; the rest is captured by reference and
      // outlives the threads.
      threads.emplace_back([&, k] {
        for (int i = 0; i < 20; i++) {
          std::string page = "<ul>";
          for (int j = 0; j < 5; j++) page += "<li class=a>item" + std::to_string(j) + "</li>";
          page += "<li>" + std::to_string(k) + "</li></ul>";
          auto tree = parseHTML(page).value();
          auto doc = parseJSON(R"({"a":[1,2,3]})").value();
          val v = scalar("a" + std::to_string(k));
          // The five class=a items come first, so the odd positions give item0, item2 and item4;
          // the sixth li has no class.
          bool ok = htmlValues(base::Background(), css, *tree, 10).value() ==
                        std::vector<std::string>{"item0", "item2", "item4"} &&
                    htmlValues(base::Background(), xp, *tree, 10).value() ==
                        std::vector<std::string>{"item0", "item2", "item4"} &&
                    regexValues(re, page, 10).values.size() == 5 &&
                    jsonFieldValues(base::Background(), jp, doc, 10).value() ==
                        std::vector<std::string>{"2", "3"} &&
                    t.renderWith([&](std::string_view) { return &v; }).value() == "b" + std::to_string(k);
          if (!ok) wrong++;
        }
      });
    }
  }
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace wendloft::rules
