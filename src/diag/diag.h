// The diagnostics archive a user sends when asking for help: a zip with a plain-text
// summary of the node's state and the tails of the log files, with secrets, tokens,
// credentials in links and headers, and the user's home folder scrubbed out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/time.h"
#include "config/settings.h"
#include "model/batch.h"
#include "model/node.h"
#include "model/push.h"
#include "model/task.h"

namespace wendloft::diag {

// The most each log file gives to the archive, read from its end.
inline constexpr std::size_t kTailLimit = 8 * 1024 * 1024;
// Known secrets shorter than this are left alone (shorter texts would shred the logs).
inline constexpr std::size_t kMinSecretBytes = 4;

// What the export reads of the node; the node's service interface answers it.
class Node {
 public:
  virtual ~Node() = default;
  // Every task, each with its status, download method and error.
  virtual std::vector<model::Task> Tasks() = 0;
  virtual std::vector<model::Batch> Batches() = 0;
  // Running count, speed, speed limit and the kind of secret store.
  virtual model::Overview Overview() = 0;
  // The push channels with their credentials masked.
  virtual std::vector<model::PushChannel> PushChannels() = 0;
  virtual std::vector<model::Tool> Tools() = 0;
  // The settings with proxy passwords masked.
  virtual config::Settings Settings() = 0;
};

// What to remove besides the fixed patterns.
struct Scrubber {
  std::vector<std::string> Secrets{};  // values known to the program, removed wherever they occur
  std::string Home{};                  // the user's home folder, replaced by "~"

  // The text with known secrets, credentials in links, credential headers, authorization
  // credentials, secret-named values, long tokens and the home folder replaced.
  std::string Scrub(std::string_view text) const;
  // A log's text scrubbed as above, with every link and every absolute file path then
  // replaced by "[link]" and "[path]": the logs tell of tasks by their links and files,
  // which the archive leaves out.
  std::string ScrubLog(std::string_view text) const;
};

// The summary text (not scrubbed) as of the time now, written in the local zone.
std::string Summary(std::string_view version, std::string_view system, std::string_view language,
                    Node& node, base::Time now);

// The last kTailLimit bytes of a log file, beginning with a whole line: when the file is
// longer, what precedes the first line that starts inside the limit is dropped (a tail
// without any line feed stays whole). An error when the file cannot be opened or read.
base::Result<std::string> Tail(const std::string& path, std::size_t limit = kTailLimit);

// Writes the archive at path: "summary.txt" and "logs/<name>" for every "*.log" file of
// logs_dir in name order, each scrubbed (the logs by ScrubLog), deflated and stamped with the clock's time. The
// archive is built beside the target and renamed over it, owner-only (0600), so a failure
// leaves no partial archive and any older file of that name as it was. Log files that cannot
// be read, or a logs folder that cannot be listed, are left out without error.
base::Error Export(const std::string& path, const std::string& logs_dir, Node& node,
                   std::string_view version, std::string_view system, std::string_view language,
                   const Scrubber& scrubber, const base::Clock& clock = base::RealClock());

}  // namespace wendloft::diag
