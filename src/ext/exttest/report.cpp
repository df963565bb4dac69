// The report of a run: its counts, its JSON form and the lines of its text form.
#include <nlohmann/json.hpp>

#include <cctype>

#include "base/format.h"
#include "ext/exttest/exttest.h"

namespace wendloft::exttest {
namespace {

using Json = nlohmann::ordered_json;

// Newlines at the end are dropped first, so "a\n\nb\n" gives "a", "" and "b": blank lines inside
// stay. An empty text still gives one empty line, because the loop appends before it tests for the
// end.
std::vector<std::string> lines(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    out.emplace_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace

// A status other than "fail" or "pass" counts as skipped.
Report MakeReport(const Plugin& p, bool live, std::vector<Result> results) {
  Report r{.Plugin = p.Manifest->ID, .Version = p.Manifest->Version, .Live = live};
  for (const auto& res : results) {
    if (res.Status == "fail") {
      ++r.Failed;
    } else if (res.Status == "pass") {
      ++r.Passed;
    } else {
      ++r.Skipped;
    }
  }
  // Moved only after the loop above has read the statuses.
  r.Results = std::move(results);
  return r;
}

// Route problems belong to no handler, so they become failed results under "-"; one of them is
// enough to make ExitCode return 1.
Report TestAll(const base::Context& ctx, const Plugin& p, const Options& opt) {
  std::vector<Result> results = p.RunAll(ctx, opt);
  for (auto& problem : p.CheckRoutes()) {
    Result r{.Handler = "-", .Name = "routes"};
    r.Fail(std::move(problem));
    results.push_back(std::move(r));
  }
  return MakeReport(p, opt.Live, std::move(results));
}

// Skips do not count against a run: one with nothing but skips gives 0.
int ExitCode(const Report& r) { return r.Failed > 0 ? 1 : 0; }

std::string ReportJSON(const Report& r) {
  Json j;
  j["plugin"] = r.Plugin;
  j["version"] = r.Version;
  j["live"] = r.Live;
  j["passed"] = r.Passed;
  j["failed"] = r.Failed;
  j["skipped"] = r.Skipped;
  j["results"] = Json::array();
  for (const auto& res : r.Results) {
    Json o;
    o["handler"] = res.Handler;
    o["name"] = res.Name;
    o["status"] = res.Status;
    // Failures, note and logs are left out when empty; the other keys are written for all results.
    if (!res.Failures.empty()) o["failures"] = res.Failures;
    if (!res.Note.empty()) o["note"] = res.Note;
    o["ms"] = res.Millis;
    if (!res.Logs.empty()) o["logs"] = res.Logs;
    j["results"].push_back(std::move(o));
  }
  // The replace handler swaps invalid UTF-8 for the replacement character; the default handler
  // would throw and lose the whole report.
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string ReportLines(const Report& r) {
  std::string out;
  for (const auto& res : r.Results) {
    std::string status = res.Status;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& ch : status) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    out += base::Sprintf("%-5s %s / %s", status, res.Handler, res.Name);
    if (res.Status != "skip") out += base::Sprintf("  (%d ms)", res.Millis);
    out += "\n";
    if (!res.Note.empty()) out += "      " + res.Note + "\n";
    for (const auto& f : res.Failures) {
      // A failure can span lines, as judgeFull's got/want text does, so it is split to indent them
      // alike.
      for (const auto& l : lines(f)) out += "      " + l + "\n";
    }
    // Logs appear here for failures only, while the JSON form carries them for passed and skipped
    // results too.
    if (res.Status == "fail") {
      for (const auto& l : res.Logs) out += "      log " + l + "\n";
    }
  }
  return out;
}

}  // namespace wendloft::exttest
