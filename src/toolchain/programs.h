// The plugin program store: the programs that plugins declare, downloaded once,
// checked against the declared SHA-256, unpacked when they come as an archive
// and committed into a folder of their own per program and digest, beside a
// verification record that later lookups trust instead of hashing again.
//
// Every operation may be called from any thread. Downloads run on threads the
// store owns, under its own context; Close cancels and joins them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "toolchain/manager.h"
#include "toolchain/program.h"

namespace wendloft::toolchain {

// A work folder younger than this survives Prune.
inline constexpr std::chrono::hours kWorkFolderAge{1};
inline constexpr std::string_view kRecordName = ".verified.json";

// The cause of a download refused or cancelled once the store is closed.
inline const base::Error ErrStoreClosed = base::New("the store is closed");
// The cause of a download refused because the program's digest pins nothing.
inline const base::Error ErrUnpinned = base::New("its digest pins nothing, so it is never downloaded");


// The verification record of a version folder.
struct programFile {
  std::string sha256;
  std::string file;
  std::int64_t size = 0;
  std::int64_t modTime = 0;  // nanoseconds since 1970
};
// Reads a record; member names in any letter case, other members ignored.
std::optional<programFile> parseRecord(std::string_view text);
std::string recordText(const programFile& r);

class Programs {
 public:
  Programs(std::shared_ptr<Manager> m, std::string dir);
  ~Programs();  // Close
  Programs(const Programs&) = delete;
  Programs& operator=(const Programs&) = delete;

  const std::string& Dir() const { return dir_; }
  // The program file's path when the version on disk checks out; never downloads.
  std::optional<std::string> Path(const Program& p) const;
  // The program file's path, installing the version first when Path does not find it.
  base::Result<std::string> Ensure(const base::Context& ctx, const Program& p, const Progress& progress = {});
  // Keeps the version folder that path lies in while the release has not been called.
  std::function<void()> Hold(std::string_view path);
  // Deletes every version folder that none of keep names and that is neither
  // held nor downloading; how many it deleted.
  int Prune(const std::vector<Program>& keep);
  // Refuses further downloads, cancels the running ones and waits for them.
  void Close();

  // How many callers wait for the download of the program's version now.
  int waiters(const Program& p) const;

  // The latest release of an official program with an update rule, and
  // whether it is newer; the program itself and false when nothing is newer.
  base::Result<std::pair<Program, bool>> Latest(const base::Context& ctx, const Program& p);
  // Stores the program under the key in the updates file.
  base::Error Remember(std::string_view key, const Program& p);
  // The program in force: a remembered newer official version, else the declared one.
  Program Effective(std::string_view key, const Program& declared);
  // Takes a file already on the machine in as the program's version, after
  // checking its digest; the file itself is never changed.
  base::Result<std::string> Adopt(const std::string& file, const Program& p);

 private:
  struct listener {
    std::uint64_t id;
    Progress fn;
  };
  struct programInstall {
    base::Signal done;
    std::string path;
    base::Error err;
    std::mutex mu;  // guards listeners
    std::vector<listener> listeners;
    std::uint64_t next = 0;
    void progress(std::int64_t done, std::int64_t total);
  };

  std::string dirOf(const Program& p) const;
  base::Result<std::string> workDir(const std::string& nameDir) const;
  base::Result<std::string> install(const Program& p, const Progress& progress);
  base::Result<std::string> build(const Program& p, const Progress& progress, const std::string& work);
  void removeVersion(const std::string& key);
  base::Result<std::string> adopt(int fd, const std::string& file, const Program& p, const std::string& work);

  std::shared_ptr<Manager> m_;
  std::string dir_;
  base::Context ctx_;
  base::CancelFunc stop_;

  mutable std::mutex mu_;  // guards the fields below; taken before a download's own lock
  bool closed_ = false;
  std::map<std::string, std::shared_ptr<programInstall>> inflight_;
  std::map<std::string, int> held_;
  std::set<std::string> stale_;
  std::vector<std::pair<std::shared_ptr<programInstall>, std::jthread>> tasks_;
  std::mutex updatesMu_;  // serialises the readers and writers of the updates file
};

// Whether version a is newer than b: parts split at ".", one leading "v"
// dropped, each compared by its leading digits (0 without any).
bool Newer(std::string_view a, std::string_view b);
// Whether a release tag has the accepted form.
bool releaseTag(std::string_view tag);

inline constexpr std::string_view kUpdatesName = "updates.json";

// The updates file's map; fails when the text is not JSON. Entries that are
// not program objects are left out.
base::Result<std::map<std::string, Program>> parseUpdates(std::string_view text);
std::string updatesText(const std::map<std::string, Program>& updates);

}  // namespace wendloft::toolchain
