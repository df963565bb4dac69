// The tool manager: keeps yt-dlp and ffmpeg available to the node. It finds a
// copy it installed earlier or one on the search path, else downloads the build
// its sources table names (the maker's mirror first, then upstream), checks its
// SHA-256 and installs it in a folder of its own per version, with a marker
// "current" naming the version in force.
//
// Every operation may be called from any thread. Downloads run on threads the
// manager owns, one per tool at a time; Close cancels and joins them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/sync.h"

namespace wendloft::httpdl {
class Client;
}

namespace wendloft::toolchain {

inline constexpr std::string_view kYtDlp = "yt-dlp";
inline constexpr std::string_view kFFmpeg = "ffmpeg";

// The row of the sources table this build takes, and the program files' suffix.
inline constexpr std::string_view kPlatform = "linux/amd64";
inline constexpr std::string_view kExe = "";

// Stands where a digest or an address is not known: it never matches a
// computed digest and never resolves, so a download that needs it fails its check.
inline constexpr std::string_view kUnpinned = "unpinned";
inline constexpr std::string_view kUnknownAddress = "https://unknown.invalid";

inline constexpr std::string_view kGitHub = "https://github.com";
inline constexpr std::string_view kCodeberg = "https://codeberg.org";
inline constexpr std::string_view kYtDlpRepo = "https://github.com/yt-dlp/yt-dlp";
// The maker's download mirror for tools.
inline constexpr std::string_view kMirror = "https://unknown.invalid/tools";

inline constexpr std::chrono::seconds kStall{30};
inline constexpr std::chrono::minutes kTimeout{30};
// How long a system copy serves after a failed download before the next try.
inline constexpr std::chrono::minutes kRetryAfter{10};
// The most bytes a program taken out of a zip may have.
inline constexpr std::int64_t kMaxProgram = std::int64_t{1} << 30;
// The most bytes of a sums file.
inline constexpr std::int64_t kMaxSums = std::int64_t{4} << 20;

// The cause of every failure once Close has run.
inline const base::Error ErrClosed = base::New("the tool manager is closed");

// One downloadable build of one tool for one platform.
struct Source {
  std::string Version{};
  std::string URL{};
  std::string SHA256{};   // the pinned digest; empty when it comes from SumsURL
  std::string SumsURL{};
  std::string Name{};     // the file's name as the sums file lists it
  bool Zip = false;       // the download is a zip holding the program somewhere
  std::string Key{};      // the path below the mirror base; empty: not on the mirror
  std::string Program{};  // the plugin program name the mirror also keeps it under
};

// Per tool, per platform key ("windows/amd64").
using Sources = std::map<std::string, std::map<std::string, Source, std::less<>>, std::less<>>;

// The ffmpeg build site for other systems and the ffmpeg build project.
inline constexpr std::string_view kFFmpegSite = "https://unknown.invalid/ffmpeg-site";
inline constexpr std::string_view kFFmpegProject = "https://unknown.invalid/ffmpeg-project";

// Whether a download of the build can be checked: a pinned digest of 64 hexadecimal
// digits (all zeros pin nothing), or a sums file that lists it.
bool Verifiable(const Source& src);

// An ffmpeg row of the build site, from its path there and the file's digest.
Source buildSiteSource(std::string_view path, std::string_view digest);
// The fixed table.
Sources DefaultSources();

// What Find reports. JSON: "tool", "path" and "version" (both left out when
// empty), "managed".
struct Status {
  std::string Tool{};
  std::string Path{};     // empty: the tool is not available
  std::string Version{};  // empty for a copy from the search path
  bool Managed = false;   // the manager's own copy
  bool operator==(const Status&) const = default;
};
WL_JSON_DECLARE(Status);

// Bytes received so far and the announced size (-1 when none).
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;
// Finds a program file on the search path.
using LookPathFunc = std::function<base::Result<std::string>(std::string_view name)>;

// The executable regular file of that name in an absolute folder of path_list
// (":"-separated); empty and relative entries are skipped.
base::Result<std::string> LookPathIn(std::string_view path_list, std::string_view name);
// LookPathIn over the PATH of the environment.
base::Result<std::string> LookPath(std::string_view name);

// What the creator of a manager fills in.
struct Config {
  std::string dir{};                      // the tools folder
  std::shared_ptr<httpdl::Client> http{};  // null: a client of its own
  Sources sources{};
  std::string mirror{};  // empty: no mirror
  std::string ytdlp{};
  std::string github{};
  std::string codeberg{};
  std::chrono::nanoseconds stall = kStall;
  std::chrono::nanoseconds timeout = kTimeout;  // the whole of one request
  LookPathFunc lookPath{};                      // empty: LookPath
  base::Clock* clock = nullptr;                 // the retry gate's clock; the real one when null
  std::int64_t maxProgram = kMaxProgram;
};

// What fetchChecked leaves: the temporary file and its lower-case digest.
struct Checked {
  std::string path;
  std::string digest;
};

class Programs;
struct Program;

class Manager : public std::enable_shared_from_this<Manager> {
 public:
  static std::shared_ptr<Manager> New(Config config);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Where the tool can run from now, without downloading.
  Status Find(std::string_view tool) const;
  // A path the tool runs from, downloading it when needed: ctx's cause, or
  // "tool.unavailable" {Tool} with the detailed failure as cause.
  base::Result<std::string> Ensure(const base::Context& ctx, std::string_view tool, const Progress& progress = {});
  // Deletes the tool's folder with every version and the marker.
  base::Error Forget(std::string_view tool);
  // Cancels the downloads with ErrClosed and joins them; later downloads are refused.
  void Close();

  // The plugin program store rooted at dir, sharing this manager's client,
  // mirror, code-hosting bases and stall time-out.
  std::unique_ptr<toolchain::Programs> Programs(std::string dir);

  // Mirror operations: fill out with what the downloads ask the mirror for;
  // present tells the keys the mirror holds already. The keys written, and
  // every failure joined.
  struct Mirrored {
    std::vector<std::string> keys;
    base::Error err;
  };
  Mirrored Mirror(const base::Context& ctx, const std::function<bool(std::string_view key)>& present,
                  const std::string& out);
  Mirrored MirrorPrograms(const base::Context& ctx, const std::function<bool(std::string_view key)>& present,
                          const std::string& out, const std::vector<Program>& programs);

  // Replaces the mirror base and the GitHub base for the downloads that start later.
  void SetEndpoints(std::string mirror, std::string github);
  // Puts another HTTP client in place for the requests that start later; null is refused.
  base::Error SetTransport(std::shared_ptr<httpdl::Client> http);

  // A copy of the configuration with the endpoints and client now in force.
  Config config() const;

  // --- Download operations shared with the program store and the mirror.

  // One GET of url into writer, cut by the stall watchdog.
  base::Error fetch(const base::Context& ctx, std::string_view url,
                    const std::function<base::Error(std::string_view bytes)>& writer, const Progress& progress);
  // Downloads src.URL into a new "download-" file in folder and checks its SHA-256.
  base::Result<Checked> fetchChecked(const base::Context& ctx, const std::string& folder, const Progress& progress,
                                     const Source& src);
  // The digest the sums file at src.SumsURL lists for src.Name.
  base::Result<std::string> lookupSum(const base::Context& ctx, const Source& src);
  // The tag of the release a code-hosting service's "releases/latest" redirects to.
  base::Result<std::string> latestReleaseTag(const base::Context& ctx, std::string_view url,
                                             const std::function<bool(std::string_view tag)>& accept);

 private:
  explicit Manager(Config config);

  struct flight {
    base::Signal done;
    std::string path;
    base::Error err;
  };

  base::Result<std::string> download(const base::Context& ctx, std::string_view tool, const Progress& progress);
  base::Result<std::string> run(std::string_view tool, const Progress& progress);
  // The tool's row for this platform, or null.
  const Source* row(std::string_view tool) const;
  base::Result<std::string> install(std::string_view tool, const Progress& progress, const Source& src);
  base::Clock& clock() const { return c_.clock ? *c_.clock : base::RealClock(); }

  std::shared_ptr<httpdl::Client> http() const;
  std::string mirror() const;

  Config c_;  // mirror, github and http only under endMu_
  mutable std::mutex endMu_;
  base::Context ctx_;
  base::CancelFunc stop_;

  mutable std::mutex mu_;  // guards the fields below
  bool closed_ = false;
  std::map<std::string, std::shared_ptr<flight>, std::less<>> inflight_;
  std::map<std::string, std::chrono::system_clock::time_point, std::less<>> failed_;
  std::vector<std::pair<std::shared_ptr<flight>, std::jthread>> tasks_;
};

// Takes the first file of the zip whose last path element is name to target:
// written to target + ".tmp" and renamed. "toolchain: <name> is not in the
// archive" when none; a file of more than limit bytes fails with "the archive
// unpacks to too much" and leaves nothing.
base::Error unzipOne(const std::string& archive, std::string_view name, const std::string& target,
                     std::int64_t limit = kMaxProgram);

// The digest a sums file lists for name: lines of exactly two fields, the name
// after one leading "*", a digest of 64 characters. Empty when none.
base::Result<std::string> findSum(std::string_view text, std::string_view name);

}  // namespace wendloft::toolchain
