// The push channels pane without Qt: the channels as the node lists them, fetched at most
// every 3 seconds while the pane is shown, each row's switch, test and editor, the add menu
// of kinds and the deletion after a confirmation. The whole list goes back to the node on
// every change. Everything runs on the settings window's UI thread; a test's send runs in
// the background through the page's later.
//
//   loadPush(page);                    // on entry, after a write or test, on the pane's timer
//   setPushOn(page, "ch-1", false);    // writes the whole list
//   addPush(page, "telegram");         // the new channel's editor
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "gui/settings/push_editor.h"
#include "model/push.h"

namespace wendloft::settings {

struct Page;

inline constexpr std::size_t kMaxPushChannels = 20;
// The list is fetched at most this often while the pane is shown.
inline constexpr std::chrono::seconds kPushRead{3};

struct pushState {
  std::vector<model::PushChannel> chans{};  // the node's order, credentials masked
  base::Time read{};                        // the zero time fetches on the next load
  std::string err{};                        // the last refused write
  std::map<std::string, pushDraft> editing{};  // "" holds the new channel's editor
  std::map<std::string, std::string> notes{};  // the outcome of a row's last test
  std::map<std::string, bool> bad{};
  std::map<std::string, bool> busy{};
  // The clock of the fetches and the status lines; empty: the system's.
  std::function<base::Time()> now{};
  // How long a test may take before it ends as a failure.
  std::chrono::nanoseconds testLimit = std::chrono::seconds(30);
  std::uint64_t serials = 0;

  base::Time clock() const;
};

// The events the channel tells of, in the fixed order, joined with ", "; "Tells of nothing"
// for none.
std::string eventsLine(const model::PushChannel& c);

// How a status line or a note is coloured.
enum class pushTone { muted, accent, danger };
struct pushLine {
  std::string text{};
  pushTone tone = pushTone::muted;
  bool operator==(const pushLine&) const = default;
};
// The status line under a row: the row's note, the last failure, the last message sent, or
// none sent yet.
pushLine pushStatus(const Page& page, const model::PushChannel& c);

// Fetches the channels when the last fetch is 3 seconds old or more; gives whether it did.
bool loadPush(Page& page);
// Entering the pane: the next load fetches, the error line is cleared.
void enterPush(Page& page);
// Writes the whole list; accepted, err is cleared and the list fetched again; refused,
// err is the refusal's text.
base::Error changePush(Page& page, const std::vector<model::PushChannel>& list);
// The row's switch: the list with only that channel's Enabled changed.
base::Error setPushOn(Page& page, const std::string& id, bool on);
// The row's test, with the channel as listed; nothing while one runs.
void testRow(Page& page, const std::string& id);
// The row's Edit and Close.
void editPush(Page& page, const std::string& id);
// A kind of the add menu: the new channel's editor, replacing one open; nothing at the
// limit or for an unknown kind. Gives whether one opened.
bool addPush(Page& page, const std::string& kind);
// The channel whose deletion waits for an answer ("" for none), first in key order.
std::string deletingPush(const Page& page);
// The sheet's Delete; false when the node refused (the sheet closes either way).
bool confirmDelete(Page& page);
// The sheet's Cancel, or dismissing it.
void cancelDelete(Page& page);

}  // namespace wendloft::settings
