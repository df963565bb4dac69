/*
 * Passes the settings page to Qt Quick and the panes' controls back to the page. The getters read
 * the page at each call and give false, 0 or an empty text when there is none, so bindings may be
 * evaluated before a page is set. Most setters go through act, which runs the matching function of
 * the settings namespace and then tells the SettingsBridge that the page changed; its
 * revisionChanged comes back to refresh, which rebuilds the methods' rows and has QML read the
 * properties again. The folder chooser and the two typing methods leave act out.
 */
#include "gui/settings/basic_panes_bridge.h"

#include "gui/listmodel/keyed_list_model.h"
#include "gui/settings/basic_panes.h"

namespace wendloft::settings {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// The model is a child of this object, which therefore frees it. The role names stand in the order
// in which refresh fills a row's values.
BasicsBridge::BasicsBridge(QObject* parent)
    : QObject(parent), methods_(new listmodel::KeyedListModel({"site", "name"}, this)) {}

// Setting the same page again must not connect twice, or each revision would refresh twice. The
// old page is disconnected so that its revisions no longer reach this object. The refresh runs for
// a null page too: it empties the rows and puts the properties back to their defaults.
void BasicsBridge::setPage(SettingsBridge* page) {
  if (bridge_ == page) return;
  if (bridge_) disconnect(bridge_, nullptr, this, nullptr);
  bridge_ = page;
  if (bridge_) connect(bridge_, &SettingsBridge::revisionChanged, this, &BasicsBridge::refresh);
  refresh();
}

void BasicsBridge::refresh() {
  QList<listmodel::KeyedRow> rows;
  if (p()) {
    // The site stands twice: first as the row's key, then as the value of the "site" role.
    for (const MethodRow& r : methodRows(*p())) rows.push_back({q(r.Site), {q(r.Site), q(r.Name)}});
  }
  // The rows go in before the signal, since noMethods is read again on changed and counts them.
  methods_->Update(std::move(rows));
  emit changed();
}

// Does nothing without a page. The action is finished before the redraw is asked for, so the
// getters then see its result, a switch put back after a failure included.
template <class F>
void BasicsBridge::act(F&& f) {
  if (!p()) return;
  f(*p());
  bridge_->changed();
}

bool BasicsBridge::prefsShown() const { return p() && p()->Prefs; }
int BasicsBridge::look() const { return p() ? p()->look : 0; }
int BasicsBridge::lang() const { return p() ? p()->lang : 0; }
bool BasicsBridge::login() const { return p() && p()->login; }
bool BasicsBridge::awake() const { return p() && p()->awake; }
bool BasicsBridge::notify() const { return p() && p()->notify; }
bool BasicsBridge::capsule() const { return p() && p()->capsule; }
// The namespace is spelled out because inside the class the plain name finds this member and not
// the free function.
QString BasicsBridge::capsuleHint() const { return p() ? q(settings::capsuleHint(*p())) : QString(); }
bool BasicsBridge::stats() const { return p() && p()->stats; }
QString BasicsBridge::saveDir() const { return p() ? q(saveDirShown(*p())) : QString(); }
bool BasicsBridge::verifySignatures() const { return p() && p()->s.VerifySignatures; }
bool BasicsBridge::clip() const { return p() && p()->clip; }
QString BasicsBridge::sites() const { return p() ? q(p()->sites) : QString(); }
int BasicsBridge::autoChoose() const { return p() && p()->s.AutoChoose ? 1 : 0; }

QObject* BasicsBridge::methods() const { return methods_; }
bool BasicsBridge::noMethods() const { return methods_->count() == 0; }

bool BasicsBridge::pluginDebug() const { return p() && p()->s.PluginDebug; }
int BasicsBridge::maxActive() const { return p() ? static_cast<int>(p()->s.MaxActive) : 0; }
int BasicsBridge::custom() const { return p() ? p()->custom : 0; }
double BasicsBridge::conns() const { return p() ? p()->conns : 0; }
bool BasicsBridge::limitOn() const { return p() && p()->limitOn; }
double BasicsBridge::limitMB() const { return p() ? p()->limitMB : 0; }
int BasicsBridge::proxy() const { return p() ? p()->proxy : 0; }
bool BasicsBridge::customProxy() const { return p() && settings::customProxy(*p()); }
QString BasicsBridge::proxyURL() const { return p() ? q(p()->s.Proxy.URL) : QString(); }
bool BasicsBridge::metered() const { return p() && p()->metered; }
int BasicsBridge::btPort() const { return p() ? static_cast<int>(btPortShown(*p())) : 0; }
int BasicsBridge::seed() const { return p() ? static_cast<int>(p()->s.SeedMinutes) : 0; }

void BasicsBridge::setLook(int at) { act([at](Page& page) { settings::setLook(page, at); }); }
void BasicsBridge::setLang(int at) { act([at](Page& page) { settings::setLang(page, at); }); }
void BasicsBridge::setLogin(bool on) { act([on](Page& page) { settings::setLogin(page, on); }); }
void BasicsBridge::setAwake(bool on) { act([on](Page& page) { settings::setAwake(page, on); }); }
void BasicsBridge::setNotify(bool on) { act([on](Page& page) { settings::setNotify(page, on); }); }
void BasicsBridge::setCapsule(bool on) { act([on](Page& page) { settings::setCapsule(page, on); }); }
void BasicsBridge::setStats(bool on) { act([on](Page& page) { settings::setStats(page, on); }); }
// The folder is answered later through a callback, so there is nothing to redraw at the click.
void BasicsBridge::chooseSaveDir() {
  if (p()) settings::chooseSaveDir(*p());
}
void BasicsBridge::setVerifySignatures(bool on) { act([on](Page& page) { settings::setVerifySignatures(page, on); }); }
void BasicsBridge::setClip(bool on) { act([on](Page& page) { settings::setClipboard(page, on); }); }
// Prefs still gets the sites at every keystroke; just the redraw is left out.
void BasicsBridge::typeSites(const QString& text) {
  if (p()) settings::typeSites(*p(), text.toStdString());
}
void BasicsBridge::setAutoChoose(int at) { act([at](Page& page) { settings::setAutoChoose(page, at); }); }
// The lambda owns its UTF-8 copy of the site, so the action doesn't depend on the QString.
void BasicsBridge::forget(const QString& site) {
  act([s = site.toStdString()](Page& page) { forgetMethod(page, s); });
}
void BasicsBridge::setPluginDebug(bool on) { act([on](Page& page) { settings::setPluginDebug(page, on); }); }
void BasicsBridge::setMaxActive(double value) { act([value](Page& page) { settings::setMaxActive(page, value); }); }
void BasicsBridge::setCustom(int at) { act([at](Page& page) { settings::setCustom(page, at); }); }
void BasicsBridge::setConns(double value) { act([value](Page& page) { settings::setConns(page, value); }); }
void BasicsBridge::setLimitOn(bool on) { act([on](Page& page) { settings::setLimitOn(page, on); }); }
void BasicsBridge::setLimitMB(double mb) { act([mb](Page& page) { settings::setLimitMB(page, mb); }); }
void BasicsBridge::setProxy(int at) { act([at](Page& page) { settings::setProxy(page, at); }); }
// The address waits in the page's copy until Return or until another node setting is written.
void BasicsBridge::typeProxyURL(const QString& text) {
  if (p()) settings::typeProxyURL(*p(), text.toStdString());
}
void BasicsBridge::submitProxyURL() { act([](Page& page) { settings::submitProxyURL(page); }); }
void BasicsBridge::setMetered(bool on) { act([on](Page& page) { settings::setMetered(page, on); }); }
void BasicsBridge::setBTPort(double value) { act([value](Page& page) { settings::setBTPort(page, value); }); }
void BasicsBridge::setSeed(double value) { act([value](Page& page) { settings::setSeed(page, value); }); }

}  // namespace wendloft::settings
