/*
 * Keeps a page's copy of the push channels in step with the client and turns row actions into
 * writes of the whole list. loadPush fills chans, the row functions look channels up there by ID,
 * and changePush sends an edited copy, then either stores the refusal's text or fetches again.
 * Drafts, notes and flags sit in maps keyed by channel ID, so they outlast a fetch that replaces
 * chans. A row's test runs apart from this and reports through a follow-up that finds its state by
 * ID again.
 */
#include "gui/settings/push_pane.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "gui/present/present.h"
#include "gui/settings/page.h"
#include "i18n/i18n.h"

namespace wendloft::settings {

base::Time pushState::clock() const { return now ? now() : base::RealClock().Now(); }

std::string eventsLine(const model::PushChannel& c) {
  std::string out;
  for (std::string_view e : model::PushEvents()) {
    if (!c.Has(e)) continue;
    if (!out.empty()) out += i18n::T("notify.separator");
    out += i18n::T("settings.push.event." + std::string(e));
  }
  return out.empty() ? i18n::T("settings.push.event.none") : out;
}

pushLine pushStatus(const Page& page, const model::PushChannel& c) {
  const pushState& s = page.push;
  // A note wins even when blank: testRow sets it to "" while sending, which hides the previous
  // outcome instead of showing it as the new one.
  if (auto note = s.notes.find(c.ID); note != s.notes.end()) {
    auto bad = s.bad.find(c.ID);
    return {note->second, bad != s.bad.end() && bad->second ? pushTone::danger : pushTone::accent};
  }
  if (c.Error) return {i18n::T("settings.push.last_error", {{"Reason", present::Error(c.Error)}}), pushTone::danger};
  if (c.SentAt) {
    // A SentAt ahead of this clock counts as zero, so the age is never negative.
    const base::Duration since = std::max(base::Duration::zero(), s.clock() - *c.SentAt);
    return {i18n::T("settings.push.last_ok", {{"Ago", i18n::Ago(since)}}), pushTone::muted};
  }
  return {i18n::T("settings.push.never"), pushTone::muted};
}

bool loadPush(Page& page) {
  pushState& s = page.push;
  const base::Time now = s.clock();
  // With a read at 10:00:00, a load at 10:00:02 is skipped and one at 10:00:03 fetches. A clock
  // set back before the read fetches too, rather than waiting for it to catch up.
  if (!base::IsZero(s.read) && now - s.read < kPushRead && now >= s.read) return false;
  s.read = now;
  // A clock standing at the zero time would otherwise leave read meaning "fetch on the next load".
  if (base::IsZero(s.read)) s.read += std::chrono::nanoseconds(1);
  s.chans = page.Client->PushChannels();
  return true;
}

void enterPush(Page& page) {
  page.push.read = base::kZeroTime;
  page.push.err.clear();
}

base::Error changePush(Page& page, const std::vector<model::PushChannel>& list) {
  if (base::Error err = page.Client->SetPushChannels(list)) {
    page.push.err = present::Error(err);
    return err;
  }
  page.push.err.clear();
  // Without this the three-second limit could skip the fetch, and chans would lack what the node
  // just stored.
  page.push.read = base::kZeroTime;
  loadPush(page);
  return {};
}

base::Error setPushOn(Page& page, const std::string& id, bool on) {
  // Edits a copy, so a refused write leaves chans as the node last listed them.
  std::vector<model::PushChannel> list = page.push.chans;
  for (auto& c : list) {
    if (c.ID == id) c.Enabled = on;
  }
  return changePush(page, list);
}

void testRow(Page& page, const std::string& id) {
  pushState& s = page.push;
  if (s.busy[id]) return;
  auto it = std::find_if(s.chans.begin(), s.chans.end(), [&](const auto& c) { return c.ID == id; });
  if (it == s.chans.end()) return;
  s.busy[id] = true;
  s.notes[id] = "";
  client::Client* node = page.Client;
  const auto limit = s.testLimit;
  Page* p = &page;
  // The step holds copies, as chans may be replaced while it runs; p is only dereferenced in the
  // follow-up.
  page.later([node, c = *it, limit, p, id]() -> Step {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), limit);
    base::Error err = node->TestPushChannel(ctx, c);
    cancel();
    return [p, id, err] {
      pushState& s = p->push;
      s.busy[id] = false;
      s.bad[id] = static_cast<bool>(err);
      s.notes[id] = err ? i18n::T("settings.push.test.failed", {{"Reason", present::Error(err)}})
                        : i18n::T("settings.push.test.ok");
      s.read = base::kZeroTime;
    };
  });
}

void editPush(Page& page, const std::string& id) {
  pushState& s = page.push;
  // An open editor is closed by the same call, and what was typed in it is dropped.
  if (s.editing.erase(id) > 0) return;
  auto it = std::find_if(s.chans.begin(), s.chans.end(), [&](const auto& c) { return c.ID == id; });
  if (it == s.chans.end()) return;
  pushDraft d = newDraft(*it);
  // Tells this editor from an earlier one under the same key.
  d.serial = ++s.serials;
  s.editing[id] = std::move(d);
}

bool addPush(Page& page, const std::string& kind) {
  pushState& s = page.push;
  const auto kinds = model::PushKinds();
  if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) return false;
  if (s.chans.size() >= kMaxPushChannels) return false;
  model::PushChannel c{.Kind = kind, .Enabled = true};
  std::vector<model::PushEvent> events;
  for (std::string_view e : model::DefaultPushEvents()) events.emplace_back(e);
  c.Events = std::move(events);
  pushDraft d = newDraft(c);
  d.serial = ++s.serials;
  s.editing[""] = std::move(d);
  return true;
}

std::string deletingPush(const Page& page) {
  for (const auto& [id, d] : page.push.editing) {
    // The new channel's draft is passed over, since "" as a result means that none waits.
    if (!id.empty() && d.deleting) return id;
  }
  return "";
}

bool confirmDelete(Page& page) {
  const std::string id = deletingPush(page);
  if (id.empty()) return false;
  std::vector<model::PushChannel> list;
  for (const auto& c : page.push.chans) {
    if (c.ID != id) list.push_back(c);
  }
  if (changePush(page, list)) {
    if (pushDraft* d = draftOf(page, id)) d->deleting = false;
    return false;
  }
  page.push.editing.erase(id);
  return true;
}

void cancelDelete(Page& page) {
  const std::string id = deletingPush(page);
  if (pushDraft* d = draftOf(page, id)) d->deleting = false;
}

}  // namespace wendloft::settings
