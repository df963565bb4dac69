// The demo client on a fake clock with a fixed seed, and a count of its notifications.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string_view>

#include "base/context.h"
#include "client/demo/demo.h"
#include "model/error.h"
#include "testing/fake_clock.h"

namespace wendloft::demo {

inline constexpr std::int64_t kMiB = 1'048'576;

// The failure of a result; none when it holds a value.
template <class T>
base::Error errOf(const base::Result<T>& r) {
  return r ? base::Error{} : r.error();
}

// A parameter of a coded error, or a note of what is missing.
inline std::string param(const base::Error& err, std::string_view name) {
  auto e = model::ErrorOf(err);
  if (!e) return "<no coded error>";
  auto it = e->Params.find(std::string(name));
  return it == e->Params.end() ? "<none>" : it->second.Text();
}

class DemoTest : public ::testing::Test {
 protected:
  ~DemoTest() override { cancel_(); }

  model::Task task(std::string_view id) {
    auto t = c->Task(id);
    EXPECT_TRUE(t.has_value()) << id;
    return t.value_or(model::Task{});
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& t : c->Tasks()) out.push_back(t.ID);
    return out;
  }
  void tick(std::chrono::seconds d = std::chrono::seconds(1)) {
    clock.Advance(d);
    c->Tick(clock.Now());
  }

  testing::FakeClock clock;
  std::unique_ptr<Client> c = New(clock, 42);
  base::Context ctx = base::Background();
  std::atomic<int> told{0};

 private:
  client::Cancel cancel_ = c->Subscribe([this] { ++told; });
};

}  // namespace wendloft::demo
