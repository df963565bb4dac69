// The post-processing pipeline that runs over a finished download: checksum
// check, archive extraction with password prompts, and sorting into kind folders.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "model/resource.h"
#include "model/task.h"

namespace wendloft::postproc {

inline constexpr std::string_view kVerify = "verify";
inline constexpr std::string_view kExtract = "extract";
inline constexpr std::string_view kClassify = "classify";

// The user's answer to a password prompt.
struct PasswordAnswer {
  std::string Password{};
  bool Skip = false;
};

// Progress and password channel from the steps to the scheduler.
class Reporter {
 public:
  virtual ~Reporter() = default;
  // Asks for the archive's password; wrong tells that the last one was refused.
  virtual base::Result<PasswordAnswer> Password(const base::Context& ctx, std::string_view step,
                                                std::string_view name, bool wrong) = 0;
  // Units done of total (0 and 0 when a unit of work starts). Returns at once.
  virtual void Progress(std::string_view step, std::string_view name, std::int64_t done,
                        std::int64_t total) = 0;
};

// What one run of the pipeline works on; steps change it in place.
struct Job {
  model::Task Task{};
  model::Resource Resource{};
  std::string Path{};        // a file, or a folder for a multi-file torrent
  Reporter* Report = nullptr;  // may be absent; not owned
  std::vector<std::string> Extracted{};
};

class Step {
 public:
  virtual ~Step() = default;
  virtual std::string_view Name() const = 0;
  virtual base::Error Run(const base::Context& ctx, Job& job) = 0;
};

using StepList = std::vector<std::shared_ptr<Step>>;

struct Pipeline {
  StepList Steps{};                        // used when there is no Resolve
  std::function<StepList()> Resolve{};     // called once per run

  // Runs the steps over a copy of the job and returns the copy as they left it.
  std::pair<Job, base::Error> Run(const base::Context& ctx, Job job) const;
};

// Compares the file with the resource's checksum.
class Verify final : public Step {
 public:
  std::string_view Name() const override { return kVerify; }
  base::Error Run(const base::Context& ctx, Job& job) override;
};

// Extracts the archive sets the download completes.
class Extract final : public Step {
 public:
  std::function<bool()> DeleteArchive{};  // none: archives are never deleted
  std::string_view Name() const override { return kExtract; }
  base::Error Run(const base::Context& ctx, Job& job) override;
};

// Moves the download into the folder of its file kind under the save folder.
class Classify final : public Step {
 public:
  // From file kind to folder name; none (or a function returning none) moves nothing.
  std::function<std::optional<std::map<std::string, std::string>>()> Folders{};
  std::string_view Name() const override { return kClassify; }
  base::Error Run(const base::Context& ctx, Job& job) override;
};

// Limits of the folder search for archive volumes.
inline constexpr int kMaxSearchDepth = 8;
inline constexpr size_t kMaxVolumePaths = 50000;
inline constexpr auto kMaxSearchTime = std::chrono::seconds(10);
// The claim map is emptied when it holds more keys than this at a new claim.
inline constexpr size_t kMaxClaims = 10000;

}  // namespace wendloft::postproc
