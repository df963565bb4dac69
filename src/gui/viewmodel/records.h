// The records the view model keeps for the add dialog, batch drafts, clipboard offers,
// cookie-import questions and the plugins page. The methods that work on them live beside
// the Model operations that use them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "model/cookie.h"
#include "model/option.h"
#include "model/selection.h"

namespace wendloft::viewmodel {

// One row of the headers editor.
struct HeaderRow {
  std::string Name{};
  std::string Value{};

  // Both the trimmed name and the trimmed value are empty.
  bool Empty() const;
  // Name and value trimmed; a whole header typed into the name box ("X-A: 1" with an empty
  // value) is split at its first ":".
  HeaderRow Split() const;
  // Not empty, and the name after Split is empty or holds a space, a tab or ":".
  bool Bad() const;
};

// The request header and cookies that came with a single link from the browser.
struct carried {
  std::string input{};  // the link they came with
  std::optional<std::map<std::string, std::string>> header{};
  std::vector<model::Cookie> cookies{};
  std::string cookie{};  // the Cookie header made from cookies for input
};

// The same for links sent together.
struct carriedBatch {
  std::optional<std::map<std::string, std::string>> header{};
  std::vector<model::Cookie> cookies{};
};

// One link of a batch draft.
struct DraftLink {
  std::string URL{};
  bool On = false;      // the link is to be added
  bool Exists = false;  // a task with this input is already listed
};

// The links of a batch draft that one download method takes.
struct LinkGroup {
  std::string Key{};                       // ID of the best method of the group's first link
  std::vector<model::Handler> Choices{};   // the methods for that link, best first
  std::int64_t Chosen = 0;                 // index into Choices
  std::vector<DraftLink> Links{};          // in the order found
  bool Closed = false;                     // folded in the view
  model::Selection Picks{};                // option picks for the chosen method

  // The chosen method; null when Chosen is out of range.
  const model::Handler* Handler() const;
  // How many of the links are switched on.
  std::int64_t On() const;
  // The chosen method's options; none without one.
  const std::vector<model::Option>& Options() const;
  // The picks of the key, else the default of the chosen method's option with the key, else
  // none.
  std::optional<std::vector<std::string>> Picked(std::string_view key) const;
  // Sets the picks of the key; no values brings its default back.
  void Pick(std::string_view key, std::vector<std::string> values);
  // Adds the value to the key's picks, or takes it out; an emptied pick stays empty.
  void PickToggle(std::string_view key, std::string_view value);
  // Sets a toggle to "true" or "false".
  void PickSwitch(std::string_view key, bool on);
  // Whether the option shows under the current picks and defaults.
  bool OptionShown(const model::Option& option) const;
  // Chooses another method, which drops the picks; the same one keeps them.
  void SetMethod(std::int64_t index);
};

// Links of the add panel worked on together.
struct BatchDraft {
  std::vector<std::shared_ptr<LinkGroup>> Groups{};
  std::vector<std::string> Invalid{};  // lines without a link, then links no method takes
  std::vector<std::string> TooMany{};  // links whose pattern expands too far, unexpanded
  std::int64_t Expanded = 0;           // links added by patterns beyond one per pattern
  std::int64_t Existing = 0;           // links already in the task list

  // The links switched on, over all groups.
  std::int64_t Count() const;
  // All links of all groups.
  std::int64_t Total() const;
};

// The clipboard offer on show.
struct ClipOffer {
  std::vector<std::string> Links{};
  base::Time Until{};    // when the offer goes
  bool Hovered = false;  // the pointer is over the banner
};

// An identity of the built-in browser that cookies may go into.
struct ImportProfile {
  std::string ID{};
  std::string Label{};
};

// A cookie-import question waiting for the user.
struct ImportAsk {
  std::string Browser{};  // empty when the request names none
  std::string Domain{};
  std::int64_t Cookies = 0;
  std::vector<ImportProfile> Profiles{};
  std::int64_t Profile = 0;  // index into Profiles
  // Gets the chosen identity's ID and the answer.
  std::function<void(const std::string& profile, bool yes)> Done{};

 private:
  friend class Model;
  friend struct ModelAccess;
  // Only the first call counts: marks the question answered and calls Done with the ID of
  // the chosen identity (empty when Profile is out of range) and the answer.
  void finish(bool yes);
  bool answered = false;  // finished or withdrawn
};

// The plugins page's model: for now only the mark that its lists want a reload.
struct Plugins {
 private:
  friend class Model;
  friend struct ModelAccess;
  bool stale = false;
};

}  // namespace wendloft::viewmodel
