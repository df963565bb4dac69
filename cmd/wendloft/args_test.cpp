#include "args.h"

#include <gtest/gtest.h>

#include "inbox.h"

namespace wendloft::desktop {
namespace {

TEST(Args, CommandFromTheArguments) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> want;
  } cases[] = {
      {{}, std::nullopt},
      {{"--command=pause-all"}, "pause-all"},
      {{"--command=resume-all"}, "resume-all"},
      {{"--command=new"}, "new"},
      {{"--command=quit"}, std::nullopt},
      {{"--command="}, std::nullopt},
      {{"--command=bogus", "--command=new", "--command=pause-all"}, "new"},
      {{"magnet:?xt=urn:btih:abc", "--background", "--command=resume-all"}, "resume-all"},
      {{"--command", "pause-all"}, std::nullopt},
      {{"--command=PAUSE-ALL"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(FromArgs(c.args), c.want);
  }
}

TEST(Args, Background) {
  EXPECT_TRUE(background({"--background"}));
  EXPECT_TRUE(background({"https://a.example/f", "--background"}));
  EXPECT_FALSE(background({}));
  EXPECT_FALSE(background({"--background=1"}));
  EXPECT_FALSE(background({"--command=new"}));
}

TEST(Inbox, HoldsUntilReadyThenPassesOn) {
  Inbox in;
  std::vector<std::string> got;
  in.add("first");
  in.add("second");
  EXPECT_TRUE(got.empty());
  in.ready([&](const std::string& s) {
    got.push_back(s);
    // The consumer runs outside the lock: it may feed the inbox itself.
    if (s == "second") in.add("from the consumer");
  });
  in.add("third");
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "from the consumer", "third"}));
}

}  // namespace
}  // namespace wendloft::desktop
