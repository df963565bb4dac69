/*
 * Turns a listed channel into an editable draft and the draft back into a channel for the node.
 * newDraft() remembers the listed server and header names, and the "away" checks compare the
 * edited fields with them to decide whether a credential goes back as the mask or as typed text.
 * pushDraft::channel() applies that decision for both testDraft() and savePush(). Drafts live in
 * the page's editing map, so a pointer from draftOf() lasts only until its entry is erased.
 */
#include "gui/settings/push_editor.h"

#include <algorithm>
#include <utility>

#include "base/context.h"
#include "base/utf8.h"
#include "gui/present/present.h"
#include "gui/settings/page.h"
#include "i18n/i18n.h"

namespace wendloft::settings {

namespace {

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

// Only these kinds have a server field to move; for the others serverAway() is false whatever
// ch.Server holds.
bool hasServer(std::string_view kind) { return kind == model::kPushTelegram || kind == model::kPushBark; }

}  // namespace

std::string secretEdit::value(bool away) const {
  // With set true and nothing typed, the result is the mask; once changing or away is true, the
  // same field gives an empty string until text is typed.
  if (set && !changing && !away) return std::string(kPushMask);
  return trimmed(text);
}

secretLook lookOf(const secretEdit& s, bool away) {
  if (!s.set || away) return secretLook::typing;
  return s.changing ? secretLook::replacing : secretLook::held;
}

std::string pushDraft::kindName() const {
  const auto kinds = model::PushKinds();
  // An index outside the list falls back to the first kind, which needs PushKinds() to have at
  // least one entry.
  return std::string(kind >= 0 && static_cast<std::size_t>(kind) < kinds.size() ? kinds[kind] : kinds[0]);
}

bool pushDraft::serverAway() const {
  // Both sides are trimmed, so a space typed after the listed server does not count as a move.
  return hasServer(kindName()) && trimmed(ch.Server) != trimmed(listedServer);
}

bool pushDraft::headerAway(std::size_t i) const {
  if (i >= headers.size()) return true;
  // The held header value stays usable only while the link itself goes back as the mask. Typing a
  // new link or renaming "X-Token" to "X-Key" makes it away; restoring the listed name undoes the
  // latter.
  return secret.value(serverAway()) != kPushMask || trimmed(headers[i].name) != headers[i].listed;
}

void pushDraft::channel(model::PushChannel& out) const {
  // Starts from the listed channel so that fields the editor does not touch survive; the
  // credentials, method, headers and events are then rebuilt from the draft.
  out = ch;
  out.Kind = kindName();
  const bool away = serverAway();
  out.Secret = secret.value(away);
  out.EncryptKey = encrypt.value(away);
  out.Method.clear();
  out.Headers.clear();
  if (out.Kind == model::kPushWebhook) {
    out.Method = method;
    for (std::size_t i = 0; i < headers.size(); ++i) {
      const headerDraft& h = headers[i];
      std::string value = h.value.value(headerAway(i));
      // Only a row blank in both parts is dropped. A name without a value, or a value without a
      // name, still goes to the node.
      if (base::TrimSpace(h.name).empty() && value.empty()) continue;
      out.Headers.push_back({.Name = h.name, .Value = std::move(value)});
    }
  }
  std::vector<model::PushEvent> ticked;
  // Walking the known events gives their fixed order, whatever the order of the map, and leaves
  // out keys that are not known events.
  for (std::string_view e : model::PushEvents()) {
    auto it = events.find(std::string(e));
    if (it != events.end() && it->second) ticked.emplace_back(e);
  }
  out.Events = std::move(ticked);
}

pushDraft newDraft(const model::PushChannel& c) {
  pushDraft d{.ch = c, .listedServer = c.Server, .focus = true};
  const auto kinds = model::PushKinds();
  const auto at = std::find(kinds.begin(), kinds.end(), c.Kind);
  d.kind = at == kinds.end() ? 0 : static_cast<int>(at - kinds.begin());
  if (std::find(pushMethods.begin(), pushMethods.end(), c.Method) != pushMethods.end()) d.method = c.Method;
  for (const auto& e : c.Events.value_or(std::vector<model::PushEvent>{})) d.events[e] = true;
  // A listed credential only sets the flag; its text stays empty, so the mask never appears as if
  // it had been typed.
  d.secret.set = !c.Secret.empty();
  d.encrypt.set = !c.EncryptKey.empty();
  for (const auto& h : c.Headers) {
    d.headers.push_back({.name = h.Name, .value = {.set = !h.Value.empty()}, .listed = trimmed(h.Name)});
  }
  return d;
}

std::string placeholders() {
  std::string out;
  for (std::string_view name : model::PushPlaceholders()) {
    if (!out.empty()) out += ' ';
    out += "{{" + std::string(name) + "}}";
  }
  return out;
}

std::string telegramServer() { return "https://api.telegram.org"; }
std::string barkServer() { return "https://api.day.app"; }

pushDraft* draftOf(Page& page, const std::string& id) {
  auto it = page.push.editing.find(id);
  return it == page.push.editing.end() ? nullptr : &it->second;
}

void typeSecret(secretEdit& s, bool away, std::string text) {
  // Once typed for a moved server, the text stays in use even if the server is set back to the
  // listed one, because changing then keeps value() from giving the mask.
  if (away && s.set) s.changing = true;
  s.text = std::move(text);
}

bool addHeader(pushDraft& d) {
  if (d.headers.size() >= kMaxPushHeaders) return false;
  d.headers.emplace_back();
  return true;
}

bool removeHeader(pushDraft& d, std::size_t at) {
  if (at >= d.headers.size()) return false;
  d.headers.erase(d.headers.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

void testDraft(Page& page, const std::string& id) {
  pushDraft* d = draftOf(page, id);
  if (d == nullptr || d->testing) return;
  model::PushChannel c;
  d->channel(c);
  c.ID = id;
  d->testing = true;
  d->note.clear();
  const std::uint64_t serial = d->serial;
  client::Client* node = page.Client;
  const auto limit = page.push.testLimit;
  Page* p = &page;
  // The first step sends with copies of the channel and limit and leaves the page's state alone.
  // The step it returns writes the result, looking the draft up again because the editor may have
  // closed meanwhile.
  page.later([node, c = std::move(c), limit, p, id, serial]() -> Step {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), limit);
    base::Error err = node->TestPushChannel(ctx, c);
    cancel();
    return [p, id, serial, err] {
      // Comes before the draft check, so the next loadPush fetches the list even when the editor
      // is gone.
      p->push.read = base::kZeroTime;
      pushDraft* d = draftOf(*p, id);
      // A draft reopened under the same key has another serial, and the old test's result must not
      // land in it.
      if (d == nullptr || d->serial != serial) return;
      d->testing = false;
      d->noteBad = static_cast<bool>(err);
      d->note = err ? i18n::T("settings.push.test.failed", {{"Reason", present::Error(err)}})
                    : i18n::T("settings.push.test.ok");
    };
  });
}

bool savePush(Page& page, const std::string& id) {
  pushDraft* d = draftOf(page, id);
  if (d == nullptr) return false;
  model::PushChannel c;
  d->channel(c);
  std::vector<model::PushChannel> list = page.push.chans;
  if (id.empty()) {
    c.ID.clear();
    c.Enabled = true;
    list.push_back(c);
  } else {
    for (auto& entry : list) {
      if (entry.ID != id) continue;
      // The switch belongs to the pane, so the list's current state wins over the copy the draft
      // took when it was opened.
      const bool on = entry.Enabled;
      entry = c;
      entry.ID = id;
      entry.Enabled = on;
    }
  }
  if (base::Error err = page.Client->SetPushChannels(list)) {
    d->err = present::Error(err);
    return false;
  }
  // d points into this map and must not be used past this line.
  page.push.editing.erase(id);
  page.push.err.clear();
  page.push.notes.erase(id);
  // A zero time makes the list due, so loadPush reads it now instead of waiting out the interval.
  page.push.read = base::kZeroTime;
  loadPush(page);
  return true;
}

void cancelPush(Page& page, const std::string& id) { page.push.editing.erase(id); }

void askDelete(Page& page, const std::string& id) {
  // A new channel has nothing stored to delete; its draft is dropped by cancelPush().
  if (id.empty()) return;
  if (pushDraft* d = draftOf(page, id)) d->deleting = true;
}

}  // namespace wendloft::settings
