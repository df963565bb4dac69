// What the task detail drawer shows and decides, Qt-free: the task it shows and when it closes,
// the header and status block, the figure tiles, the Info rows, the proxy text, the request
// headers, the action bar, and for a torrent the file list with its selections and the swarm
// figures. The Qt Quick side reads it through DetailBridge.
//
//   auto [t, ok] = panels::Shown(m);                  // closes the drawer of a task that is gone
//   for (const panels::InfoRow& r : panels::infoRows(t, engine, proxy, now)) ...
//   panels::selectFiles(m, t.ID, panels::selectionAfter(t, 1, false), toast);  // {0, 2}
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"
#include "config/settings.h"
#include "gui/viewmodel/viewmodel.h"
#include "model/task.h"

namespace wendloft::panels {

// Shows a short informational note on the main window.
using DetailToast = std::function<void(const std::string& text)>;

// What a secret header's value and nothing else shows.
inline constexpr std::string_view kMasked = "********";
// The file list lists this many files; the rest are counted.
inline constexpr std::size_t kListedFiles = 200;

// --- finding the task and closing

// The task the drawer shows: a copy of the first cached task whose ID is Detail. A Detail
// that names no cached task is cleared (the task is gone); false then, and when none is open.
std::pair<model::Task, bool> Shown(viewmodel::Model& m);
// Escape closes the drawer, unless the New Download panel is open (the key is the panel's).
// True when it closed.
bool Escape(viewmodel::Model& m);
// A press outside the drawer closes it unless it landed on a task row, whose own click
// handling then shows that row's task or closes the drawer. True when it closed.
bool PressOutside(viewmodel::Model& m);

// --- header and status

// A torrent for the drawer: its method is a BitTorrent one, it has pieces, or its kind is
// "torrent".
bool IsTorrent(const model::Task& t);
// "code.visualstudio.com · Direct download": the source, then the method.
std::string SourceLine(const model::Task& t);
// The whole percent done, never rounded up (99.9 % is 99): post-processing counts its own
// steps while it runs, else the bytes; 0 without a size, at most 100.
int Percent(const model::Task& t);
// "131 MB / 198 MB".
std::string Amounts(const model::Task& t);

// One figure tile: its catalog label key and its value.
struct Tile {
  std::string key{};    // "speed", "left", "peers" or "threads"
  std::string label{};  // catalog key
  std::string value{};
  bool operator==(const Tile&) const = default;
};
// Speed, time left, and peers for a torrent or working threads for any other task.
std::vector<Tile> Tiles(const model::Task& t);

// --- Info

// One Info row. The label is a catalog key; tone names the Theme colour of the value.
struct InfoRow {
  std::string label{};
  std::string value{};
  std::string tone = "text";
  std::string tooltip{};
  // The link row: the value is the redacted link, on up to two lines, not selectable, with a
  // copy button that copies the whole link.
  bool link = false;
  bool operator==(const InfoRow&) const = default;
};

// The proxy text of the Proxy row; empty for no row. Settings are asked only for a task with
// a URL and no proxy of its own.
std::string proxyOf(const model::Task& t, const std::function<config::Settings()>& settings);
// The same over the model's client.
std::string proxyOf(const viewmodel::Model& m, const model::Task& t);
// The link the task fetches: its URL, else its input; empty for neither.
std::string LinkOf(const model::Task& t);
// The Info rows in order: the link, method, source, origin, engine, limit, start, proxy, saved
// to (or the remote machine), extracted, check and signature rows that apply. engine and proxy
// are the texts of engineOf and proxyOf.
std::vector<InfoRow> infoRows(const model::Task& t, const std::string& engine, const std::string& proxy,
                              base::Time now);
// The Theme colour of a signature's value.
std::string SignatureTone(std::string_view status);

// --- request headers

struct HeaderLine {
  std::string name{};
  std::string value{};  // kMasked for a secret header
  bool secret = false;
  bool operator==(const HeaderLine&) const = default;
};
// The task's request headers by name in byte order; a header whose name is secret (Cookie,
// Authorization, X-Api-Key…) shows only kMasked.
std::vector<HeaderLine> headerLines(const model::Task& t);

// --- actions

struct Action {
  std::string key{};    // "open", "reveal", "toggle" or "copy"
  std::string label{};  // catalog key
  bool primary = false;
  bool grow = false;  // takes (a share of) the free width
  bool operator==(const Action&) const = default;
};
// The action bar's buttons before "More", left to right.
std::vector<Action> actionsOf(const model::Task& t);
// Pauses a running task, resumes any other; an error is a toast and the drawer stays.
void toggle(viewmodel::Model& m, std::string_view id, const DetailToast& toast);
// Copies the task's input and says so.
void copyLink(viewmodel::Model& m, std::string_view id, const DetailToast& toast);
// Hands the whole link (LinkOf) to the desktop as a secret and says so; nothing for a task
// that is gone or has no link.
void copyFullLink(viewmodel::Model& m, std::string_view id, const DetailToast& toast);

// --- the torrent's files

struct FileRow {
  std::string key{};  // "file" and the index
  int index = 0;
  std::string path{};
  std::string size{};  // "25% · 1.0 GB" while a chosen file is unfinished, else its size
  bool selected = false;
  bool operator==(const FileRow&) const = default;
};
struct FilesView {
  bool shown = false;  // more than one file
  std::string note{};  // "3 / 3 chosen · 5.8 GB"
  bool all = false;    // every file is chosen
  std::vector<FileRow> rows{};  // the first kListedFiles
  std::string more{};           // "50 more files not listed", or empty
};
FilesView filesOf(const model::Task& t);
// The selection after the file at index takes the state on and the others keep theirs: none
// (every file) when it covers all, else the chosen indexes in ascending order.
std::optional<std::vector<int>> selectionAfter(const model::Task& t, int index, bool on);
// The "all" box: none (every file) when ticked, the empty list when unticked.
std::optional<std::vector<int>> selectionOfAll(bool on);
// Applies the selection; an error is a toast.
void selectFiles(viewmodel::Model& m, std::string_view id, const std::optional<std::vector<int>>& indexes,
                 const DetailToast& toast);

// --- the swarm

struct SwarmRow {
  std::string label{};  // catalog key
  std::string value{};
  bool operator==(const SwarmRow&) const = default;
};
struct SwarmView {
  bool shown = false;  // the engine reported its figures
  std::vector<SwarmRow> rows{};
  std::string hint{};  // the fake-IP or the blocked-network hint, or empty
};
SwarmView swarmOf(const model::Task& t);

}  // namespace wendloft::panels
