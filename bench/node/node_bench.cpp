// Opens the node on an empty data folder and closes it, a few times, and prints how
// long each took (the goal: under 300 ms for the pair). Then opens it over 10,000
// stored tasks (or as many as the second argument says) and times the opening (goal:
// under 1 s) and the task list (goal: under 50 ms).
//
//   node_bench [ROUNDS] [STORED_TASKS]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/node.h"
#include "secret/secret.h"
#include "store/store.h"

namespace {

using namespace wendloft;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A fresh temporary folder, or empty.
std::string tempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "node-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return {};
  }
  return tmpl;
}

core::NodeOptions options(const std::string& dir, std::shared_ptr<secret::Store> secrets) {
  return core::NodeOptions{
      .Dir = dir + "/data",
      .SaveDir = dir + "/downloads",
      .Secrets = std::move(secrets),
      .NodeName = "bench",
      .NoBT = true,  // the BitTorrent engine would listen on every address and ask the router for its port
  };
}

// How many tasks the stored-task rounds open the node over.
int storedCount = 10000;

// Stores tasks as an earlier run leaves them: finished and waiting ones with their resource.
bool seed(const std::string& dir) {
  std::filesystem::create_directories(dir + "/data");
  auto st = store::Open(dir + "/data/wendloft.db");
  if (!st) {
    std::fprintf(stderr, "store: %s\n", st.error().Text().c_str());
    return false;
  }
  const base::Time created = std::chrono::system_clock::now() - std::chrono::hours(24 * 30);
  std::vector<store::Record> batch;
  for (int i = 0; i < storedCount; ++i) {
    const std::string id = "t" + std::to_string(i);
    store::Record r;
    r.Task.ID = id;
    r.Task.Input = "https://downloads.example/files/" + id + "/archive-" + std::to_string(i) + ".zip";
    r.Task.Name = "archive-" + std::to_string(i) + ".zip";
    r.Task.Kind = "archive";
    r.Task.Source = "downloads.example";
    r.Task.HandlerID = "builtin/direct";
    r.Task.Origin = "gui";
    r.Task.Status = i % 10 == 0 ? "queued" : (i % 10 == 1 ? "paused" : "completed");
    r.Task.Size = 50'000'000 + i;
    r.Task.Downloaded = r.Task.Status == "completed" ? r.Task.Size : i;
    r.Task.SaveDir = dir + "/downloads";
    r.Task.Path = r.Task.SaveDir + "/" + r.Task.Name;
    r.Task.CreatedAt = created + std::chrono::seconds(i);
    r.Seq = i + 1;
    r.Resources = {model::Resource{.URL = r.Task.Input, .Protocol = "http", .Filename = r.Task.Name,
                                   .Size = r.Task.Size, .Header = {{"Referer", "https://downloads.example/"}}}};
    batch.push_back(std::move(r));
    if (batch.size() < 1000 && i + 1 < storedCount) continue;
    for (const base::Error& err : (*st)->SaveTasks(base::Background(), batch)) {
      if (err) {
        std::fprintf(stderr, "store: %s\n", err.Text().c_str());
        return false;
      }
    }
    batch.clear();
  }
  return !(*st)->Close();
}

// Opens the node over the stored tasks a few times: the opening and the task list.
int storedTasks(int rounds) {
  const std::string dir = tempDir();
  if (dir.empty() || !seed(dir)) return 1;
  auto secrets = std::shared_ptr<secret::Store>(secret::NewMemory());
  std::vector<double> opens, lists;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    auto c = core::Open(options(dir, secrets));
    const auto t1 = Clock::now();
    if (!c) {
      std::fprintf(stderr, "open: %s\n", c.error().Text().c_str());
      return 1;
    }
    const auto tasks = (*c)->Tasks();
    const auto t2 = Clock::now();
    if (tasks.size() != static_cast<std::size_t>(storedCount)) {
      std::fprintf(stderr, "tasks: %zu, want %d\n", tasks.size(), storedCount);
      return 1;
    }
    (void)(*c)->Close();
    opens.push_back(ms(t1 - t0));
    lists.push_back(ms(t2 - t1));
    std::printf("%d stored tasks, round %d: open %.1f ms, Tasks() %.1f ms\n", storedCount, i + 1, opens.back(),
                lists.back());
  }
  std::filesystem::remove_all(dir);
  std::printf("median with %d stored tasks: open %.1f ms (goal: under 1000 ms), Tasks() %.1f ms (goal: under 50 ms)\n",
              storedCount, median(opens), median(lists));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (argc > 2) storedCount = std::max(1, std::atoi(argv[2]));
  std::vector<double> opens, closes;
  for (int i = 0; i < rounds; ++i) {
    const std::string tmpl = tempDir();
    if (tmpl.empty()) return 1;
    const core::NodeOptions opts = options(tmpl, secret::NewMemory());
    const auto t0 = Clock::now();
    auto c = core::Open(opts);
    const auto t1 = Clock::now();
    if (!c) {
      std::fprintf(stderr, "open: %s\n", c.error().Text().c_str());
      return 1;
    }
    if (auto err = (*c)->Close()) {
      std::fprintf(stderr, "close: %s\n", err.Text().c_str());
      return 1;
    }
    const auto t2 = Clock::now();
    c->reset();
    std::filesystem::remove_all(tmpl);
    opens.push_back(ms(t1 - t0));
    closes.push_back(ms(t2 - t1));
    std::printf("round %d: open %.1f ms, close %.1f ms\n", i + 1, opens.back(), closes.back());
  }
  const double open = median(opens), close = median(closes);
  std::printf("median: open %.1f ms, close %.1f ms, together %.1f ms (goal: under 300 ms)\n", open, close,
              open + close);
  return storedTasks(rounds);
}
