/*
 * Presents the settings page to Qt Quick: getters take what they need from the Page behind p() and
 * convert it to Qt types, and actions forward to the plain functions of the settings namespace.
 * Without a page p() is null, so methods that need it test it first and getters fall back to an
 * empty, false or zero value. Actions that may alter what the panes show end in redraw(), which
 * goes through the shared SettingsBridge; its revisionChanged signal is passed on as this object's
 * changed, on which QML reads the properties again.
 */
#include "gui/settings/integrations_bridge.h"

#include <QDesktopServices>
#include <QUrl>
#include <QVariantMap>

#include "gui/settings/integrations.h"
#include "i18n/i18n.h"

namespace wendloft::settings {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

void IntegrationsBridge::setPage(SettingsBridge* page) {
  if (bridge_ == page) return;
  // Without this the former page's revisions would keep triggering changed here. A page already
  // destroyed reads as null through the QPointer, and Qt has dropped its connection by then.
  if (bridge_) disconnect(bridge_, nullptr, this, nullptr);
  bridge_ = page;
  if (bridge_) connect(bridge_, &SettingsBridge::revisionChanged, this, &IntegrationsBridge::changed);
  emit changed();
}

void IntegrationsBridge::redraw() {
  // This is the SettingsBridge's changed(), not the signal of the same name in this class, which
  // fires from setPage and through the connection made there.
  if (bridge_) bridge_->changed();
}

// In these getters && tests pointers and callbacks alike as conditions, so even an explicit bool
// conversion, such as std::function's, works in the return.
bool IntegrationsBridge::identityShown() const { return p() && p()->Identity; }
bool IntegrationsBridge::browsersShown() const { return p() && p()->Browsers; }
bool IntegrationsBridge::localShown() const { return p() && p()->Local; }
bool IntegrationsBridge::installShown() const { return p() && p()->InstallCLI; }
bool IntegrationsBridge::updatesShown() const { return p() && p()->CheckForUpdates; }
bool IntegrationsBridge::prefsShown() const { return p() && p()->Prefs; }
bool IntegrationsBridge::autoUpdateShown() const { return p() && p()->Prefs && p()->Prefs->Updater(); }
bool IntegrationsBridge::logsShown() const { return p() && p()->ShowLogs; }
bool IntegrationsBridge::exportShown() const { return p() && p()->ExportDiagnostics; }

QString IntegrationsBridge::identityLabel() const { return p() ? q(identityMenu(*p()).Label) : QString(); }

QVariantList IntegrationsBridge::identities() const {
  QVariantList out;
  if (!p()) return out;
  for (const IdentityItem& i : identityMenu(*p()).Items) {
    // QML looks these keys up by string, so a renamed key fails only at run time, as undefined.
    out.push_back(QVariantMap{{"id", q(i.ID)}, {"label", q(i.Label)}, {"checked", i.Checked}});
  }
  return out;
}

QString IntegrationsBridge::extensionDir() const { return p() ? q(p()->ExtensionDir) : QString(); }

QString IntegrationsBridge::code() const {
  return p() && p()->Local ? q(p()->Local->ConnectionCode()) : QString();
}

QString IntegrationsBridge::shortCode() const {
  // The settings:: qualifier is required here and in the methods below that share a name with a
  // free function: unqualified, the name finds the member, which does not take these arguments.
  return p() && p()->Local ? q(settings::shortCode(p()->Local->ConnectionCode())) : QString();
}

QVariantList IntegrationsBridge::hosts() {
  QVariantList out;
  if (!p()) return out;
  // Reading this property can call Browsers and store the result, because hostRows fills an empty
  // page.hosts.
  for (const HostRow& r : hostRows(*p())) {
    out.push_back(QVariantMap{
        {"name", q(r.Name)}, {"hint", q(r.Hint)}, {"connected", r.Connected}, {"status", q(r.Status)}});
  }
  return out;
}

QString IntegrationsBridge::hostNote() const { return p() ? q(p()->hostNote) : QString(); }
QString IntegrationsBridge::cliNote() const { return p() ? q(p()->cliNote) : QString(); }
QString IntegrationsBridge::localProblem() const { return p() ? q(settings::localProblem(*p())) : QString(); }
int IntegrationsBridge::chosenPort() const { return p() && p()->Local ? p()->Local->ChosenPort() : 0; }

QString IntegrationsBridge::tokenHint() const {
  return p() && p()->Local ? q(settings::tokenHint(p()->Local->Token())) : QString();
}

QString IntegrationsBridge::version() const { return p() ? q(p()->Version) : QString(); }
QString IntegrationsBridge::copyright() const { return p() ? q(p()->Copyright) : QString(); }
bool IntegrationsBridge::autoUpdate() const { return p() && p()->update; }
bool IntegrationsBridge::secretsInFile() const { return p() && settings::secretsInFile(*p()); }
bool IntegrationsBridge::exporting() const { return p() && p()->exporting; }
QString IntegrationsBridge::diagNote() const { return p() ? q(p()->diagNote) : QString(); }

void IntegrationsBridge::setIdentity(const QString& id) {
  if (!p()) return;
  setPluginIdentity(*p(), id.toStdString());
  redraw();
}

void IntegrationsBridge::openExtensionPage() {
  // The address is looked up like a translated text, and no page is needed, so this works before
  // setPage.
  QDesktopServices::openUrl(QUrl(q(i18n::T("settings.browsers.install.url"))));
}

void IntegrationsBridge::registerBrowsers() {
  if (!p()) return;
  settings::registerBrowsers(*p());
  redraw();
}

void IntegrationsBridge::installCLI() {
  if (!p()) return;
  settings::installCLI(*p());
  redraw();
}

void IntegrationsBridge::setPort(double port) {
  if (!p()) return;
  settings::setPort(*p(), port);
  // Runs even if the value was ignored, as a NaN is, so that the panes read chosenPort and
  // localProblem again.
  redraw();
}

void IntegrationsBridge::resetToken() {
  if (!p()) return;
  settings::resetToken(*p());
  redraw();
}

void IntegrationsBridge::checkForUpdates() {
  if (p() && p()->CheckForUpdates) p()->CheckForUpdates();
}

void IntegrationsBridge::setAutoUpdate(bool on) {
  if (!p()) return;
  settings::setAutoUpdate(*p(), on);
  redraw();
}

void IntegrationsBridge::showLogs() {
  if (p() && p()->ShowLogs) p()->ShowLogs();
}

void IntegrationsBridge::exportDiagnostics() {
  if (!p()) return;
  // Redraws only for an export that did start, to show exporting and the cleared note; a refused
  // start has changed nothing on the page.
  if (settings::exportDiagnostics(*p())) redraw();
}

}  // namespace wendloft::settings
