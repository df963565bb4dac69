// Shared by the store's tests: a database in a temporary folder and a second, raw
// connection to look at (or damage) what the store wrote.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logx/log.h"
#include "logx/text_handler.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace wendloft::store {

class StoreTest : public ::testing::Test {
 protected:
  // The store on the test's database file; the test fails (and returns null) when it does not open.
  std::unique_ptr<Store> OpenStore(base::Clock& clock = base::RealClock()) {
    auto st = Open(path_, clock);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().Text());
    return st ? std::move(*st) : nullptr;
  }

  // A connection of its own to the same file.
  sql::Conn Raw() {
    auto c = sql::Conn::Open(path_);
    EXPECT_TRUE(c.has_value());
    return c ? std::move(*c) : sql::Conn();
  }

  void Exec(const sql::Conn& c, std::string_view q) {
    auto err = c.Exec(q);
    ASSERT_FALSE(err) << err.Text() << "\n" << q;
  }
  std::int64_t QueryInt(const sql::Conn& c, std::string_view q) {
    auto v = c.QueryInt(q);
    EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().Text());
    return v.value_or(-1);
  }
  std::string QueryText(const sql::Conn& c, std::string_view q) {
    auto v = c.QueryText(q);
    EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().Text());
    return v.value_or("<error>");
  }

  testing::TempDir dir_;
  std::string path_ = dir_.Join("wendloft.db").string();
  base::Context ctx_;
};


}  // namespace wendloft::store
