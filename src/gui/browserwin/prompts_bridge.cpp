/*
 * Turns the window's sign-in, certificate, pop-up and download state into values for QML, and
 * QML's calls back into actions on that state. The getters ask the window's optional parts on each
 * read and give neutral values where a part is absent, so nothing here can go stale. Actions
 * change the window first and emit changed afterwards, which makes the bindings read again. Menus
 * are the exception: they are stored here, sent out as rows, and run by position in the stored
 * list.
 */
#include "gui/browserwin/prompts_bridge.h"

#include <QKeyEvent>
#include <QVariantMap>

#include <utility>

namespace wendloft::browserwin {

// Gives one row per item, separators included and in the same order, so that a row's position in
// QML is also its index in the list that runMenu and runContext look up.
QVariantList menuRows(const std::vector<MenuItem>& items) {
  QVariantList out;
  for (const MenuItem& i : items) {
    out.append(QVariantMap{{"id", QString::fromStdString(i.ID)},
                           {"label", QString::fromStdString(i.Label)},
                           {"separator", i.Type == "separator"},
                           {"role", QString::fromStdString(i.Role)},
                           {"keys", QString::fromStdString(shortcut(i.Accel))}});
  }
  return out;
}

// Qt calls slots in the order they were connected, so this connection, made in the constructor,
// empties the form before later listeners to changed read it.
PromptsBridge::PromptsBridge(Window& window, QObject* owner) : QObject(owner), w_(window) {
  // The form empties once no sheet waits.
  connect(this, &PromptsBridge::changed, this, &PromptsBridge::sync);
}

// Resets the focus mark along with the typed values, so the next sheet can take focus once more.
void PromptsBridge::sync() {
  if (!sheet()) w_.signin = {};
}

// Empty both when the window has no Auth and when no sheet waits; callers need not tell the two
// apart.
std::optional<Sheet> PromptsBridge::sheet() const {
  if (!w_.Auth) return std::nullopt;
  return w_.Auth->Sheet();
}

std::optional<CertProblem> PromptsBridge::problem() const {
  if (!w_.Certs) return std::nullopt;
  return w_.Certs->Problem();
}

bool PromptsBridge::signInShown() const { return sheet().has_value(); }
QString PromptsBridge::signInHost() const {
  auto s = sheet();
  return s ? QString::fromStdString(s->Challenge.Host) : QString();
}
QString PromptsBridge::signInRealm() const {
  auto s = sheet();
  return s ? QString::fromStdString(s->Challenge.Realm) : QString();
}
bool PromptsBridge::signInProxy() const {
  auto s = sheet();
  return s && s->Challenge.Proxy;
}
bool PromptsBridge::signInFailed() const {
  auto s = sheet();
  return s && s->Failed;
}
// True without a sheet, unlike the proxy and failed getters, which are false then.
bool PromptsBridge::signInCanRemember() const {
  auto s = sheet();
  return !s || s->CanRemember;
}

// Neither this nor setPassword emits changed: typing goes straight into the form without making
// every binding read again. Code that sets a value here must update the visible field itself.
void PromptsBridge::setUser(const QString& v) { w_.signin.user = v.toStdString(); }
void PromptsBridge::setPassword(const QString& v) { w_.signin.password = v.toStdString(); }
void PromptsBridge::setRemember(bool on) {
  if (w_.signin.remember == on) return;
  w_.signin.remember = on;
  emit changed();
}

// The mark lives in the form, so whatever empties the form (submitting, cancelling or sync) lets
// the next sheet claim focus again.
bool PromptsBridge::takeSignInFocus() {
  if (!sheet() || w_.signin.shown) return false;
  w_.signin.shown = true;
  return true;
}

void PromptsBridge::submitSignIn() {
  if (!w_.Auth) return;
  // The form is emptied before Submit runs, so the window no longer holds the password while Auth
  // acts on it, and a sheet that follows starts blank.
  const SignInForm form = std::exchange(w_.signin, {});
  w_.Auth->Submit({.User = form.user, .Password = form.password}, form.remember);
  emit changed();
}

void PromptsBridge::cancelSignIn() {
  w_.signin = {};
  if (w_.Auth) w_.Auth->Cancel();
  emit changed();
}

bool PromptsBridge::certShown() const { return problem().has_value(); }
QString PromptsBridge::certHost() const {
  auto p = problem();
  return p ? QString::fromStdString(p->Host) : QString();
}
QString PromptsBridge::certError() const {
  auto p = problem();
  return p ? QString::fromStdString(p->Error) : QString();
}
QString PromptsBridge::certFingerprint() const {
  auto p = problem();
  return p ? QString::fromStdString(fingerprintLines(p->Fingerprint)) : QString();
}
bool PromptsBridge::certOverridable() const {
  auto p = problem();
  return !p || p->Overridable;
}

// The warning is dismissed before the page moves. With no earlier page, dismissing is all that
// happens.
void PromptsBridge::certBack() {
  if (w_.Certs) w_.Certs->Dismiss();
  if (w_.Web && w_.Web->CanGoBack()) w_.Web->GoBack();
  emit changed();
}

void PromptsBridge::certContinue() {
  if (w_.Certs) w_.Certs->Continue();
  emit changed();
}

int PromptsBridge::popups() const { return w_.Popups ? static_cast<int>(w_.Popups->Blocked()) : 0; }

// An empty address means there was nothing to take, and nothing is loaded. Open has precedence
// over the window's own page, and changed is emitted in either case so that the bar reads the
// count again.
void PromptsBridge::allowPopup() {
  if (!w_.Popups) return;
  const std::string url = w_.Popups->Take();
  if (!url.empty()) {
    if (Open) {
      Open(url);
    } else if (w_.Web) {
      (void)w_.Web->LoadURL(url);
    }
  }
  emit changed();
}

void PromptsBridge::dismissPopups() {
  if (w_.Popups) w_.Popups->Dismiss();
  emit changed();
}

int PromptsBridge::downloads() const { return static_cast<int>(w_.HeldDownloads()); }

void PromptsBridge::allowDownloads() {
  w_.AllowDownloads();
  emit changed();
}

void PromptsBridge::dismissDownloads() {
  w_.DismissDownloads();
  emit changed();
}

void PromptsBridge::setMenuShown(bool on) {
  if (menuShown_ == on) return;
  menuShown_ = on;
  emit changed();
}

// Emits menuChanged rather than changed, so the rows are rebuilt when the menus are replaced and
// not at each redraw.
void PromptsBridge::setMenu(std::vector<MenuItem> bar) {
  bar_ = std::move(bar);
  emit menuChanged();
}

QVariantList PromptsBridge::menuBar() const {
  QVariantList out;
  for (const MenuItem& m : bar_) {
    out.append(QVariantMap{{"id", QString::fromStdString(m.ID)},
                           {"label", QString::fromStdString(m.Label)},
                           {"items", menuRows(m.Submenu)}});
  }
  return out;
}

// An item's own Click wins over its role. A row with neither, such as a separator, does nothing
// beyond the redraw.
void PromptsBridge::run(const MenuItem& item) {
  if (item.Click) {
    item.Click();
  } else if (!item.Role.empty() && WebAction) {
    WebAction(item.Role);
  }
  emit changed();
}

// Positions come from QML and count from zero; one outside the stored menus is ignored.
void PromptsBridge::runMenu(int menu, int item) {
  if (menu < 0 || menu >= static_cast<int>(bar_.size())) return;
  const auto& items = bar_[static_cast<std::size_t>(menu)].Submenu;
  if (item < 0 || item >= static_cast<int>(items.size())) return;
  run(items[static_cast<std::size_t>(item)]);
}

// The items are stored before the signal, because a choice made from the rows is looked up in
// context_.
void PromptsBridge::showContext(std::vector<MenuItem> items, QPointF at) {
  context_ = std::move(items);
  emit contextRequested(menuRows(context_), at.x(), at.y());
}

void PromptsBridge::runContext(int item) {
  if (item < 0 || item >= static_cast<int>(context_.size())) return;
  // A copy: the action may open another menu.
  const MenuItem chosen = context_[static_cast<std::size_t>(item)];
  run(chosen);
}

void PromptsBridge::webAction(const QString& role) {
  if (WebAction) WebAction(role.toStdString());
}

// Watches without consuming: events go on to their target. Pressing Alt sets alone_, another key
// clears it, and releasing Alt toggles if it is still set. For Alt, Left, release of both, Left
// has cleared it and nothing toggles. Auto-repeated Alt presses are passed over, since they would
// otherwise set the mark again after such a combination.
bool AltWatch::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() != Qt::Key_Alt) {
      alone_ = false;
    } else if (!k->isAutoRepeat()) {
      alone_ = true;
    }
  } else if (e->type() == QEvent::KeyRelease) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Alt && alone_ && toggle_) toggle_();
    alone_ = false;
  } else if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::FocusOut) {
    // A click with Alt held, or focus moving away before the release, also means Alt was not used
    // alone.
    alone_ = false;
  }
  return QObject::eventFilter(watched, e);
}

}  // namespace wendloft::browserwin
