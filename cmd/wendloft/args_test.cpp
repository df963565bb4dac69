/*
 * Checks the flag search and the inbox's order of delivery, including a text added while the
 * consumer runs.
 */
#include "args.h"

#include <gtest/gtest.h>

#include "inbox.h"

namespace wendloft::desktop {
namespace {

TEST(Args, Background) {
  EXPECT_TRUE(background({"--background"}));
  EXPECT_TRUE(background({"https://a.example/f", "--background"}));
  EXPECT_FALSE(background({}));
  // The whole argument must match, so a flag with a value does not count.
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
  // The waiting texts are already delivered, so this one comes last.
  in.add("third");
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "from the consumer", "third"}));
}

}  // namespace
}  // namespace wendloft::desktop
