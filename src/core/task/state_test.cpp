#include "core/task/state.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/codes.h"
#include "model/error.h"

namespace wendloft::task {
namespace {

const std::vector<std::string> kStatuses = {"pending_confirm", "queued", "downloading", "paused",
                                            "post_processing", "completed", "failed"};

// Every allowed move, written out apart from the code's table.
const std::set<std::pair<std::string, std::string>> kAllowed = {
    {"pending_confirm", "queued"},  {"pending_confirm", "failed"},
    {"queued", "downloading"},      {"queued", "paused"},
    {"queued", "failed"},           {"downloading", "paused"},
    {"downloading", "queued"},      {"downloading", "post_processing"},
    {"downloading", "completed"},   {"downloading", "failed"},
    {"paused", "queued"},           {"post_processing", "completed"},
    {"post_processing", "failed"},  {"post_processing", "queued"},
    {"failed", "queued"},           {"completed", "queued"},
};

void ExpectRefused(const std::string& from, const std::string& to) {
  base::Error err = Check(from, to);
  ASSERT_TRUE(err) << from << " -> " << to;
  auto rec = model::ErrorOf(err);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->Code, model::code::kTaskBadState);
  EXPECT_EQ(rec->Params.at("From").Text(), from);
  EXPECT_EQ(rec->Params.at("To").Text(), to);
}

TEST(TaskStateTest, EveryPairOfStatuses) {
  for (const auto& from : kStatuses) {
    for (const auto& to : kStatuses) {
      if (kAllowed.contains({from, to})) {
        EXPECT_FALSE(Check(from, to)) << from << " -> " << to;
      } else {
        ExpectRefused(from, to);
      }
    }
  }
}

TEST(TaskStateTest, UnknownStatusesRefuseEveryMove) {
  for (const auto& s : kStatuses) {
    ExpectRefused("", s);
    ExpectRefused("Queued", s);
    ExpectRefused(s, "");
    ExpectRefused(s, "QUEUED");
  }
  ExpectRefused("", "");
}

}  // namespace
}  // namespace wendloft::task
