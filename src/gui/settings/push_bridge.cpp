/*
 * Puts the push channel list and one channel editor within reach of QML as two objects that keep
 * no channel data of their own. Getters look the page or draft up again through record() and
 * draft(), so they follow whatever the page holds at that moment. A revision of the followed page
 * runs refresh(), which rebuilds the object's row model and emits changed so that bindings read
 * again. Input goes the other way: a slot finds the page or draft, changes it, mostly through the
 * free functions of the pane and editor, and finishes with wrote() for page-wide changes or
 * edited() for changes only the editor shows.
 */
#include "gui/settings/push_bridge.h"

#include <algorithm>
#include <string>

#include "gui/listmodel/keyed_list_model.h"
#include "gui/settings/push_pane.h"

namespace wendloft::settings {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }


}  // namespace

// --- the list

PushListBridge::PushListBridge(QObject* parent)
    : QObject(parent),
      rows_(new listmodel::KeyedListModel({"name", "kindKey", "events", "busy", "editing", "on", "status", "tone"},
                                          this)) {}

// The old page's connection is cut before page_ is replaced; otherwise its revisions would keep
// refreshing this list. follow_ therefore holds at most one live connection. page_ is a QPointer,
// so a destroyed page reads as null and record() gives null too.
void PushListBridge::setPage(SettingsBridge* page) {
  if (page_ == page) return;
  if (follow_) disconnect(follow_);
  page_ = page;
  if (page_) follow_ = connect(page_, &SettingsBridge::revisionChanged, this, &PushListBridge::refresh);
  refresh();
  emit pageChanged();
}

QObject* PushListBridge::rows() const { return rows_; }

// Without a page the model is emptied rather than left with the last page's rows. loadPush comes
// before the loop because it can replace the channel list the loop walks.
void PushListBridge::refresh() {
  Page* p = record();
  QList<listmodel::KeyedRow> rows;
  if (p) {
    loadPush(*p);
    for (const model::PushChannel& c : p->push.chans) {
      const pushLine line = pushStatus(*p, c);
      // A channel with no entry counts as not busy; the contains check keeps at() from being asked
      // for a missing key.
      const bool busy = p->push.busy.contains(c.ID) && p->push.busy.at(c.ID);
      // The values must stand in the order of the role names given to the model in the
      // constructor: name, kindKey, events, busy, editing, on, status, tone. A kind "webhook"
      // becomes the translation key "settings.push.kind.webhook".
      rows.push_back({q(c.ID),
                      {q(c.Name), q("settings.push.kind." + c.Kind), q(eventsLine(c)), busy,
                       p->push.editing.contains(c.ID), c.Enabled, q(line.text), static_cast<int>(line.tone)}});
    }
  }
  rows_->Update(std::move(rows));
  emit changed();
}

// Announces through the page, so an editor following the same page can hear of the change as well.
// Callers come here only after record() gave a page, so the direct refresh covers a page that went
// away during the call.
void PushListBridge::wrote() {
  if (page_) {
    page_->changed();
  } else {
    refresh();
  }
}

bool PushListBridge::empty() const { return !record() || record()->push.chans.empty(); }
QString PushListBridge::error() const { return record() ? q(record()->push.err) : QString(); }
// The draft of a new channel sits under the empty key, so its presence alone means that a channel
// is being added.
bool PushListBridge::adding() const { return record() && record()->push.editing.contains(""); }

QVariantList PushListBridge::kinds() const {
  QVariantList out;
  for (std::string_view k : model::PushKinds()) {
    out.push_back(QVariantMap{{"key", q(std::string(k))}, {"labelKey", q("settings.push.kind." + std::string(k))}});
  }
  return out;
}

QString PushListBridge::deleting() const { return record() ? q(deletingPush(*record())) : QString(); }

// Takes the name from the draft, not from the listed channel, so an unsaved rename shows in the
// question.
QString PushListBridge::deleteName() const {
  Page* p = record();
  if (!p) return {};
  const pushDraft* d = draftOf(*p, deletingPush(*p));
  return d ? q(d->ch.Name) : QString();
}

// Every refresh fetches when the last fetch is due; the status lines' times move on too.
void PushListBridge::load() { refresh(); }

void PushListBridge::setOn(const QString& id, bool on) {
  if (Page* p = record()) {
    // A refusal shows in the pane's error line.
    (void)setPushOn(*p, id.toStdString(), on);
    // Runs whether or not the switch was accepted, since a refusal has to reach the error line
    // too.
    wrote();
  }
}

void PushListBridge::test(const QString& id) {
  if (Page* p = record()) {
    testRow(*p, id.toStdString());
    wrote();
  }
}

void PushListBridge::edit(const QString& id) {
  if (Page* p = record()) {
    editPush(*p, id.toStdString());
    wrote();
  }
}

void PushListBridge::add(const QString& kind) {
  if (Page* p = record(); p && addPush(*p, kind.toStdString())) wrote();
}

void PushListBridge::confirmDelete() {
  if (Page* p = record()) {
    // The qualification is needed: inside this method the plain name finds the method itself,
    // which hides the free function.
    settings::confirmDelete(*p);
    wrote();
  }
}

// With no deletion waiting this does nothing, so a second cancel does not announce a change of the
// page.
void PushListBridge::cancelDelete() {
  if (Page* p = record(); p && !deletingPush(*p).empty()) {
    settings::cancelDelete(*p);
    wrote();
  }
}

// --- one editor

PushDraftBridge::PushDraftBridge(QObject* parent)
    : QObject(parent), headers_(new listmodel::KeyedListModel({"name", "look", "again", "text"}, this)) {}

void PushDraftBridge::setPage(SettingsBridge* page) {
  if (page_ == page) return;
  if (follow_) disconnect(follow_);
  page_ = page;
  if (page_) follow_ = connect(page_, &SettingsBridge::revisionChanged, this, &PushDraftBridge::refresh);
  refresh();
  emit pageChanged();
}

// id_ is set before refresh() because draft() looks up by it. refresh() emits changed for the
// fields; pageChanged is also the notify signal of channel and prefix.
void PushDraftBridge::setChannel(const QString& id) {
  if (id_ == id) return;
  id_ = id;
  refresh();
  emit pageChanged();
}

// Looked up on each call and not to be stored: saving or cancelling erases the map entry the
// pointer leads to. Null means no page or no open editor for this channel.
pushDraft* PushDraftBridge::draft() const {
  Page* p = record();
  return p ? draftOf(*p, id_.toStdString()) : nullptr;
}

void PushDraftBridge::refresh() {
  QList<listmodel::KeyedRow> rows;
  if (const pushDraft* d = draft()) {
    for (std::size_t i = 0; i < d->headers.size(); ++i) {
      const headerDraft& h = d->headers[i];
      const bool away = d->headerAway(i);
      // Keys follow the position, not the header. After removing the first of three headers, the
      // remaining two are "h0" and "h1", so each row takes over the contents of the one after it.
      rows.push_back({QStringLiteral("h%1").arg(i),
                      {q(h.name), static_cast<int>(lookOf(h.value, away)), h.value.set && away, q(h.value.text)}});
    }
  }
  headers_->Update(std::move(rows));
  emit changed();
}

void PushDraftBridge::edited() { refresh(); }

void PushDraftBridge::wrote() {
  if (page_) {
    page_->changed();
  } else {
    refresh();
  }
}

QString PushDraftBridge::kind() const { return draft() ? q(draft()->kindName()) : QString(); }
QString PushDraftBridge::name() const { return draft() ? q(draft()->ch.Name) : QString(); }
QString PushDraftBridge::server() const { return draft() ? q(draft()->ch.Server) : QString(); }
QString PushDraftBridge::chat() const { return draft() ? q(draft()->ch.ChatID) : QString(); }
QString PushDraftBridge::group() const { return draft() ? q(draft()->ch.Group) : QString(); }
QString PushDraftBridge::sound() const { return draft() ? q(draft()->ch.Sound) : QString(); }
QString PushDraftBridge::icon() const { return draft() ? q(draft()->ch.Icon) : QString(); }
QString PushDraftBridge::body() const { return draft() ? q(draft()->ch.Body) : QString(); }
QString PushDraftBridge::method() const { return draft() ? q(draft()->method) : QString(); }
QString PushDraftBridge::hint() const { return draft() ? q(draft()->ch.Hint) : QString(); }

// Lists every known event even without a draft. An event missing from the draft's map reads as
// off, the same as one stored as false.
QVariantList PushDraftBridge::events() const {
  QVariantList out;
  const pushDraft* d = draft();
  for (std::string_view e : model::PushEvents()) {
    const std::string ev(e);
    const bool on = d && d->events.contains(ev) && d->events.at(ev);
    out.push_back(QVariantMap{{"event", q(ev)}, {"key", q("settings.push.event." + ev)}, {"on", on}});
  }
  return out;
}

// Without a draft this gives 0, the same number as secretLook::typing.
int PushDraftBridge::secretLook() const {
  const pushDraft* d = draft();
  return d ? static_cast<int>(lookOf(d->secret, d->serverAway())) : 0;
}
// True only when the node holds a value and the server has moved, so a credential that was never
// set is not asked "again".
bool PushDraftBridge::secretAgain() const { return draft() && draft()->secret.set && draft()->serverAway(); }
QString PushDraftBridge::secretText() const { return draft() ? q(draft()->secret.text) : QString(); }
int PushDraftBridge::encryptLook() const {
  const pushDraft* d = draft();
  return d ? static_cast<int>(lookOf(d->encrypt, d->serverAway())) : 0;
}
bool PushDraftBridge::encryptAgain() const { return draft() && draft()->encrypt.set && draft()->serverAway(); }
QString PushDraftBridge::encryptText() const { return draft() ? q(draft()->encrypt.text) : QString(); }

QObject* PushDraftBridge::headers() const { return headers_; }
// The same limit as addHeader applies: with 9 headers another may be added, with 10 not.
bool PushDraftBridge::canAddHeader() const { return draft() && draft()->headers.size() < kMaxPushHeaders; }

QVariantList PushDraftBridge::methods() const {
  QVariantList out;
  for (std::string_view m : pushMethods) out.push_back(QVariantMap{{"key", q(std::string(m))}, {"label", q(std::string(m))}});
  return out;
}

bool PushDraftBridge::testing() const { return draft() && draft()->testing; }
QString PushDraftBridge::note() const { return draft() ? q(draft()->note) : QString(); }
bool PushDraftBridge::noteBad() const { return draft() && draft()->noteBad; }
QString PushDraftBridge::error() const { return draft() ? q(draft()->err) : QString(); }
QString PushDraftBridge::placeholders() const { return q(settings::placeholders()); }
QString PushDraftBridge::telegramServer() const { return q(settings::telegramServer()); }
QString PushDraftBridge::barkServer() const { return q(settings::barkServer()); }

// An unknown field name leaves the target null and changes nothing. The text is stored as typed,
// spaces included; serverAway() trims when it compares servers.
void PushDraftBridge::setField(const QString& field, const QString& text) {
  pushDraft* d = draft();
  if (!d) return;
  std::string* to = nullptr;
  if (field == "name") to = &d->ch.Name;
  if (field == "server") to = &d->ch.Server;
  if (field == "chat") to = &d->ch.ChatID;
  if (field == "group") to = &d->ch.Group;
  if (field == "sound") to = &d->ch.Sound;
  if (field == "icon") to = &d->ch.Icon;
  if (field == "body") to = &d->ch.Body;
  if (!to) return;
  *to = text.toStdString();
  edited();
}

// Only the exact spellings in pushMethods are taken, so "post" is ignored and the previous method
// stays.
void PushDraftBridge::setMethod(const QString& method) {
  pushDraft* d = draft();
  const std::string m = method.toStdString();
  if (!d || std::find(pushMethods.begin(), pushMethods.end(), m) == pushMethods.end()) return;
  d->method = method.toStdString();
  edited();
}

void PushDraftBridge::setEvent(const QString& event, bool on) {
  if (pushDraft* d = draft()) {
    // Unticking stores false instead of erasing the entry; pushDraft::channel() treats both as not
    // ticked.
    d->events[event.toStdString()] = on;
    edited();
  }
}

namespace {

// The credential a field's key names, and whether its held value would go elsewhere.
secretEdit* secretOf(pushDraft& d, const QString& field, bool& away) {
  if (field == "secret") {
    away = d.serverAway();
    return &d.secret;
  }
  if (field == "encrypt") {
    away = d.serverAway();
    return &d.encrypt;
  }
  // The header's position follows the prefix: "hv2" is the value of the third header. A bare "hv",
  // a negative number or a position past the last row gives null, and the callers then do nothing.
  if (field.startsWith("hv")) {
    bool ok = false;
    const int at = field.mid(2).toInt(&ok);
    if (!ok || at < 0 || static_cast<std::size_t>(at) >= d.headers.size()) return nullptr;
    away = d.headerAway(static_cast<std::size_t>(at));
    return &d.headers[static_cast<std::size_t>(at)].value;
  }
  return nullptr;
}

}  // namespace

void PushDraftBridge::typeSecret(const QString& field, const QString& text) {
  pushDraft* d = draft();
  bool away = false;
  secretEdit* s = d ? secretOf(*d, field, away) : nullptr;
  if (!s) return;
  // away is worked out from the draft as it stands now, so typing after the server has moved also
  // marks the held value as being replaced.
  settings::typeSecret(*s, away, text.toStdString());
  edited();
}

void PushDraftBridge::change(const QString& field) {
  pushDraft* d = draft();
  bool away = false;
  secretEdit* s = d ? secretOf(*d, field, away) : nullptr;
  // Only a held value can be replaced; a field with nothing held is already open for typing.
  if (!s || !s->set) return;
  s->changing = true;
  // Starts from an empty field. From here secretEdit::value() gives the typed text and no longer
  // the mask.
  s->text.clear();
  edited();
}

// Undoes change(): the typed text is dropped and, while the destination is still the listed one,
// value() gives the mask again.
void PushDraftBridge::keep(const QString& field) {
  pushDraft* d = draft();
  bool away = false;
  secretEdit* s = d ? secretOf(*d, field, away) : nullptr;
  if (!s) return;
  s->changing = false;
  s->text.clear();
  edited();
}

// Resets set along with the text, so value() becomes empty and keep() can't bring the held value
// back within this draft.
void PushDraftBridge::clear(const QString& field) {
  pushDraft* d = draft();
  bool away = false;
  secretEdit* s = d ? secretOf(*d, field, away) : nullptr;
  if (!s) return;
  *s = secretEdit{};
  edited();
}

// Renaming a row can turn its held value away, because headerAway() compares the name with the
// listed one; edited() rebuilds the rows so the look follows.
void PushDraftBridge::setHeaderName(int at, const QString& text) {
  pushDraft* d = draft();
  if (!d || at < 0 || static_cast<std::size_t>(at) >= d->headers.size()) return;
  d->headers[static_cast<std::size_t>(at)].name = text.toStdString();
  edited();
}

void PushDraftBridge::addHeader() {
  if (pushDraft* d = draft(); d && settings::addHeader(*d)) edited();
}

void PushDraftBridge::removeHeader(int at) {
  if (pushDraft* d = draft(); d && at >= 0 && settings::removeHeader(*d, static_cast<std::size_t>(at))) edited();
}

// Reads and clears the flag in one call, so a draft gives true once and later calls give false. No
// signal is emitted, as no property depends on the flag.
bool PushDraftBridge::takeFocus() {
  pushDraft* d = draft();
  if (!d || !d->focus) return false;
  d->focus = false;
  return true;
}

void PushDraftBridge::test() {
  if (Page* p = record()) {
    testDraft(*p, id_.toStdString());
    wrote();
  }
}

void PushDraftBridge::save() {
  if (Page* p = record()) {
    savePush(*p, id_.toStdString());
    // Announced on refusal as well, when the draft stays open with its error. After an accepted
    // save the draft is gone, draft() gives null and open turns false.
    wrote();
  }
}

void PushDraftBridge::cancel() {
  if (Page* p = record()) {
    cancelPush(*p, id_.toStdString());
    wrote();
  }
}

void PushDraftBridge::askDelete() {
  if (Page* p = record()) {
    // This only marks the draft; the channel stays until the list's confirmDelete().
    settings::askDelete(*p, id_.toStdString());
    wrote();
  }
}

}  // namespace wendloft::settings
