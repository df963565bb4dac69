// The push channel editor without Qt: the draft of one channel (its fields, its credentials
// as "Set", being replaced or typed, its events and webhook headers), the channel it makes,
// and its Test, Save, Cancel and Delete. Everything runs on the settings window's UI thread;
// only a test's send runs in the background.
//
// A stored credential never reaches the editor: the node lists it as the mask, and the mask
// written back keeps it. The mask goes back only towards the destination the credential was
// stored for; once the server (or, for a header value, the link or the header's name) moves
// away from the listed one, the credential reads as not held and must be typed again.
//
//   pushDraft d = newDraft(listed);
//   d.secret.changing = true;        // Change
//   model::PushChannel c; d.channel(c);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/push.h"

namespace wendloft::settings {

struct Page;

// What a stored credential reads as, and stands for when written back.
inline constexpr std::string_view kPushMask = "********";
inline constexpr std::size_t kMaxPushHeaders = 10;
inline constexpr std::array<std::string_view, 4> pushMethods = {"POST", "PUT", "PATCH", "GET"};

// One credential field.
struct secretEdit {
  std::string text{};     // what was typed
  bool set = false;       // the node holds a value
  bool changing = false;  // the held value is being replaced

  // What goes to the node: the mask for a held value not being replaced, else the typed
  // text trimmed. away: the destination moved from the one the value was stored for, so
  // the mask is never given.
  std::string value(bool away = false) const;
  bool operator==(const secretEdit&) const = default;
};

// How a credential field shows.
enum class secretLook {
  typing,     // a field, nothing held
  replacing,  // a field with Keep
  held,       // "Set"
};
secretLook lookOf(const secretEdit& s, bool away);

struct headerDraft {
  std::string name{};  // as typed
  secretEdit value{};
  std::string listed{};  // the trimmed name the node listed it under; empty for a new row
  bool operator==(const headerDraft&) const = default;
};

struct pushDraft {
  model::PushChannel ch{};  // as listed; Name, Server, ChatID, Group, Sound, Icon, Body are edited here
  std::string listedServer{};
  int kind = 0;  // in model::PushKinds()
  std::string method = "POST";
  std::map<std::string, bool> events{};
  secretEdit secret{};
  secretEdit encrypt{};
  std::vector<headerDraft> headers{};
  bool focus = false;
  bool testing = false;
  std::string note{};
  bool noteBad = false;
  std::string err{};
  bool deleting = false;
  std::uint64_t serial = 0;  // tells a draft from a later one under the same key

  // The kind at kind.
  std::string kindName() const;
  // The server moved from the listed one: the channel's credentials are asked again.
  bool serverAway() const;
  // Header i's held value would go elsewhere: the link is not the held one, or the row's
  // name is no longer the listed one.
  bool headerAway(std::size_t i) const;
  // Fills out with the draft as a channel.
  void channel(model::PushChannel& out) const;
};

// A draft of a listed or new channel; focus set.
pushDraft newDraft(const model::PushChannel& c);

// The template variables: "{{event}} {{title}} …".
std::string placeholders();

// The placeholders of the server fields.
std::string telegramServer();
std::string barkServer();

// The draft under the key ("" for the new channel), or null.
pushDraft* draftOf(Page& page, const std::string& id);

// Typing into a credential field; while its held value would go elsewhere, typing starts
// replacing it.
void typeSecret(secretEdit& s, bool away, std::string text);

// Header rows: the add button does nothing at the limit.
bool addHeader(pushDraft& d);
bool removeHeader(pushDraft& d, std::size_t at);

// Sends a test message with the draft's values through later; the note follows.
void testDraft(Page& page, const std::string& id);
// Writes the list with the draft's channel; accepted, the editor closes and the list is
// read again; refused, the draft's err says why. Gives whether it was accepted.
bool savePush(Page& page, const std::string& id);
// Drops the draft and its changes.
void cancelPush(Page& page, const std::string& id);
// Asks for the deletion of a stored channel (the pane's sheet answers).
void askDelete(Page& page, const std::string& id);

}  // namespace wendloft::settings
