// Times the add panel's reading of a pasted 10,000-line text: parse alone, then the whole
// rebuild of the batch draft (parse, one handler lookup per link, grouping), cold and after
// an edit of one line, which looks up only the new link. Over the demo node and over a real
// node on a temporary data folder.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "client/demo/demo.h"
#include "core/node.h"
#include "gui/viewmodel/viewmodel.h"
#include "secret/secret.h"

namespace {

using namespace wendloft;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 10000;
constexpr int kRuns = 5;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Files on fifty hosts, a video link every tenth line, a comment and a blank line every
// hundredth, and every fiftieth link repeated.
std::string draft() {
  std::string out;
  for (int i = 0; i < kLines; ++i) {
    if (i % 100 == 0) {
      out += "# part " + std::to_string(i / 100) + "\n\n";
    } else if (i % 50 == 0) {
      out += "https://files" + std::to_string((i - 1) % 50) + ".example/f" + std::to_string(i - 1) + ".zip\n";
    } else if (i % 10 == 0) {
      out += "https://www.youtube.com/watch?v=v" + std::to_string(i) + "\n";
    } else {
      out += "https://files" + std::to_string(i % 50) + ".example/f" + std::to_string(i) + ".zip\n";
    }
  }
  return out;
}

void measure(const char* over, const std::shared_ptr<client::Client>& node, const std::string& text) {
  std::vector<double> parsed, cold, warm;
  std::size_t groups = 0, links = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto t0 = Clock::now();
    viewmodel::Parsed p = viewmodel::parse(text);
    parsed.push_back(ms(Clock::now() - t0));
    links = p.links.size();

    viewmodel::Model m;
    m.Client = node;
    m.Refresh();
    m.Draft = text;
    t0 = Clock::now();
    m.DraftChanged();
    cold.push_back(ms(Clock::now() - t0));
    groups = m.Batch ? m.Batch->Groups.size() : 0;

    m.Draft = text + "https://files1.example/new-" + std::to_string(run) + ".zip\n";
    t0 = Clock::now();
    m.DraftChanged();
    warm.push_back(ms(Clock::now() - t0));
  }
  std::printf("%-5s %zu links in %zu groups: parse %.1f ms, first rebuild %.1f ms, rebuild after an edit %.1f ms\n",
              over, links, groups, median(parsed), median(cold), median(warm));
}

// A fresh temporary folder, or empty.
std::string tempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "viewmodel-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return {};
  }
  return tmpl;
}

}  // namespace

int main() {
  const std::string text = draft();
  std::printf("median of %d runs over a %d-line draft\n", kRuns, kLines);

  std::shared_ptr<client::Client> demo = demo::New(base::RealClock(), 7);
  measure("demo", demo, text);

  const std::string dir = tempDir();
  if (dir.empty()) return 1;
  auto opened = core::Open(core::NodeOptions{.Dir = dir + "/data",
                                             .SaveDir = dir + "/downloads",
                                             .Secrets = secret::NewMemory(),
                                             .NodeName = "bench",
                                             .NoBT = true});
  if (!opened) {
    std::fprintf(stderr, "open: %s\n", opened.error().Text().c_str());
    std::filesystem::remove_all(dir);
    return 1;
  }
  std::shared_ptr<core::Core> node = std::move(*opened);
  measure("core", node, text);
  (void)node->Close();
  std::filesystem::remove_all(dir);
  return 0;
}
