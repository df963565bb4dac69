// The native side of the resource sniffer: one Sniffer per web view (its random global name
// and relay secret, the page script with both filled in, the expression that reads the page's
// list), the parsing of what the page returns into Snapshot and Resource records, and the
// hand-out of resources not handed out before.
//
// Nothing here knows a web view: a page is reached only through Evaler.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace wendloft::browser {

// The kind word of a sniffed resource; empty means no kind.
using Kind = std::string;

inline constexpr std::string_view KindPage = "page";
inline constexpr std::string_view KindVideo = "video";
inline constexpr std::string_view KindAudio = "audio";
inline constexpr std::string_view KindImage = "image";
inline constexpr std::string_view KindStream = "stream";
inline constexpr std::string_view KindDocument = "document";
inline constexpr std::string_view KindArchive = "archive";

// The longest raw snapshot text that is decoded.
inline constexpr std::size_t kMaxSnapshotBytes = 4 * 1024 * 1024;
// The most blob addresses a snapshot keeps.
inline constexpr std::size_t kMaxBlobs = 8;
// The longest address Normalize accepts, in bytes.
inline constexpr std::size_t kMaxURLBytes = 4096;
// The longest name taken from a hint, in bytes.
inline constexpr std::size_t kMaxNameBytes = 120;
// How long one poll of Watch may take.
inline constexpr std::chrono::seconds kWatchPollLimit{5};

// A candidate download found on a page (not the node's resource record).
struct Resource {
  std::string URL{};  // normalised absolute http or https address; the key of de-duplication
  browser::Kind Kind{};
  std::string Name{};
  std::string ContentType{};
  std::int64_t Size = 0;
  std::string Via{};  // "fetch", "xhr", "perf", "dom", "anchor", "download", "frame", "meta", ...
  bool Weak = false;  // found only as a plain link
  int Width = 0;
  int Height = 0;
  bool InFrame = false;   // found in a frame below the top document
  std::string Frame{};    // normalised address of the frame that reported it
  base::Time Seen{};      // when the page first recorded it; zero when the page gave no time

  bool operator==(const Resource&) const = default;
};

// Facts about a page.
struct Info {
  std::vector<std::string> Blobs{};  // up to 8 distinct blob addresses the page plays
  std::vector<std::string> MSE{};    // media types of the page's media-source buffers
  int Workers = 0;
  int Frames = 0;             // frames, embeds and objects with an address at the last scan
  int CrossOriginFrames = 0;  // frames of another origin that have not reported
  int Relayed = 0;            // frames that have reported to the top frame

  bool operator==(const Info&) const = default;
};

// What one read of the page gave.
struct Snapshot {
  std::string PageURL{};
  std::string Title{};
  std::string Ready{};  // the document's ready state; "complete" once loading has finished
  std::int64_t Seq = 0;
  base::Duration Idle{0};  // since the page's last change, never negative
  std::int64_t Pending = 0;  // requests in flight, never negative
  std::int64_t Dropped = 0;  // candidates refused or evicted for want of room
  browser::Info Info{};
  std::vector<Resource> Resources{};  // in the page's order, de-duplicated

  bool operator==(const Snapshot&) const = default;
};

WL_JSON_DECLARE(Resource);
WL_JSON_DECLARE(Info);
WL_JSON_DECLARE(Snapshot);

// What Poll needs of a page: evaluate an expression in its top frame. A JavaScript string
// comes back as a JSON string; null, numbers, booleans, lists and objects as themselves.
class Evaler {
 public:
  virtual ~Evaler() = default;
  virtual base::Result<base::Json> EvalContext(const base::Context& ctx, const std::string& script) = 0;
};

inline const base::Error ErrNoSniffer = base::New("browser: the page has not run the sniffer");
inline const base::Error ErrSnapshotTooLarge = base::New("browser: snapshot too large");

class Sniffer;

// A new sniffer with a fresh global name and relay secret. A failing random source stops the
// program ("browser: no randomness: " and the cause).
std::unique_ptr<Sniffer> NewSniffer();

class Sniffer {
 public:
  Sniffer(const Sniffer&) = delete;
  Sniffer& operator=(const Sniffer&) = delete;

  // The page script with the global name and the relay secret filled in, to be installed in
  // every frame at document start before the first page loads.
  std::string Script() const;
  // Reads the page once.
  base::Result<Snapshot> Poll(const base::Context& ctx, Evaler& page) const;

  // The resources of the snapshot not handed out since the last Reset, in snapshot order;
  // they count as handed out from now on.
  std::vector<Resource> Fresh(const Snapshot& snap);
  void Reset();

  using WatchFunc = std::function<void(const std::vector<Resource>& fresh, const Snapshot& snap)>;
  // Polls the page every period until ctx ends and hands fn each non-empty batch of fresh
  // resources with the snapshot they came from. A new page address starts the hand-out anew.
  // Runs on the caller's thread; fn is called there.
  void Watch(const base::Context& ctx, Evaler& page, std::chrono::nanoseconds period, const WatchFunc& fn,
             base::Clock& clock = base::RealClock());

 private:
  friend std::unique_ptr<Sniffer> newSnifferFrom(base::Error (*random)(unsigned char*, std::size_t));
  friend struct SnifferAccess;
  Sniffer(std::string key, std::string secret) : key_(std::move(key)), secret_(std::move(secret)) {}
  // The expression that calls the reader in the top frame (null when it is missing).
  std::string readExpr() const;

  const std::string key_;     // global name of the reader: "__wd" and 24 hex digits
  const std::string secret_;  // relay secret: 32 hex digits
  std::mutex mu_;
  std::set<std::string, std::less<>> sent_;  // guarded by mu_
};

// Parses the text the page's reader returned.
base::Result<Snapshot> ParseSnapshot(std::string_view raw);

// The kind of an address by the extension of its path's last element; empty when none.
Kind KindOfURL(std::string_view address);
// The kind of a content type; empty when none.
Kind KindOfType(std::string_view content_type);
// The reference resolved against base as a normalised http or https address (scheme and host
// lower-cased, no fragment, no user information); empty when it is not one.
std::string Normalize(std::string_view base, std::string_view ref);

}  // namespace wendloft::browser
