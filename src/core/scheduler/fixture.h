// Shared by the scheduler's tests: a real task store in a temporary folder, a vault
// over an in-memory secret store, a bus, a fake clock, and the scheduler over them,
// which can be closed and opened again on the same files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/scheduler/scheduler.h"
#include "core/vault/vault.h"
#include "core/event/bus.h"
#include "secret/secret.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "testing/deadline.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace wendloft::scheduler {

class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override { Shut(); }

  // The scheduler over a freshly opened store; tune changes the options first.
  // Held on a metered network unless hold is false; Restore runs unless restore is false.
  void Open(bool restore = true) {
    auto st = store::Open(path, clock);
    ASSERT_TRUE(st) << st.error().Text();
    db = std::move(*st);
    vlt = vault::New(secrets);
    Options o{.Store = db.get(), .Vault = vlt.get(), .Bus = &bus, .Clock = &clock};
    if (tune) tune(o);
    s = New(std::move(o));
    if (hold) s->Hold(HoldMetered);
    if (restore) {
      auto err = s->Restore(base::Background());
      ASSERT_FALSE(err) << err.Text();
    }
  }
  // Closes the scheduler (which writes everything queued) and the store.
  void Shut() {
    if (s) s->Close();
    s.reset();
    if (db) {
      EXPECT_FALSE(db->Close());
    }
    db.reset();
  }
  void Reopen() {
    Shut();
    Open();
  }

  // The stored records, read by a store of their own.
  std::vector<store::Record> Stored() {
    auto st = store::Open(path, clock);
    EXPECT_TRUE(st) << st.error().Text();
    if (!st) return {};
    auto recs = (*st)->Tasks(base::Background());
    EXPECT_TRUE(recs) << recs.error().Text();
    EXPECT_FALSE((*st)->Close());
    return recs ? std::move(*recs) : std::vector<store::Record>{};
  }

  // Writes records straight into the store, as an earlier run left them.
  void Seed(const std::vector<store::Record>& recs) {
    auto st = store::Open(path, clock);
    ASSERT_TRUE(st) << st.error().Text();
    for (const auto& r : recs) ASSERT_FALSE((*st)->SaveTask(base::Background(), r));
    ASSERT_FALSE((*st)->Close());
  }

  // A connection of its own to the database file.
  store::sql::Conn Raw() {
    auto c = store::sql::Conn::Open(path);
    EXPECT_TRUE(c) << c.error().Text();
    return c ? std::move(*c) : store::sql::Conn();
  }

  static model::Task NewTask(std::string id, std::string_view status = model::kStatusQueued) {
    model::Task t;
    t.ID = std::move(id);
    t.Input = "https://127.0.0.1/" + t.ID;
    t.Status = std::string(status);
    t.SaveDir = "/downloads";
    return t;
  }
  static model::Resource HTTP(std::string url) {
    return model::Resource{.URL = std::move(url), .Protocol = "http"};
  }
  static std::vector<model::Resource> Res(const model::Task& t) { return {HTTP(t.Input)}; }

  base::Result<model::Task> Add(model::Task t) {
    auto res = Res(t);
    return s->Add(std::move(t), std::move(res));
  }

  std::vector<std::string> IDs() {
    std::vector<std::string> out;
    for (const auto& t : s->Tasks()) out.push_back(t.ID);
    return out;
  }

  // Covers the whole test: every scheduler closes, joining its threads.
  testing::Deadline bound{std::chrono::seconds(120), "the scheduler's threads"};
  testing::TempDir dir;
  std::string path = dir.Join("wendloft.db").string();
  testing::FakeClock clock;
  std::shared_ptr<secret::Store> secrets = secret::NewMemory();
  event::Bus bus;
  std::function<void(Options&)> tune;
  // Tests of the queue alone hold the scheduler, so that nothing starts.
  bool hold = true;
  std::unique_ptr<store::Store> db;
  std::unique_ptr<vault::Vault> vlt;
  std::unique_ptr<Scheduler> s;
};

}  // namespace wendloft::scheduler
