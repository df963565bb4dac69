#include "gui/settings/bridge.h"

#include <QMetaObject>

#include "gui/components/texts_bridge.h"
#include "gui/settings/editors.h"

namespace wendloft::settings {

SettingsBridge::SettingsBridge(Page page, QObject* parent) : QObject(parent), page_(std::move(page)) {
  gate_->to = this;
  // What the panes put into words here is asked again in a new language.
  auto* texts = new components::TextCatalog(this);
  connect(texts, &components::TextCatalog::revisionChanged, this, &SettingsBridge::changed);
  page_.Later = [g = gate_](Step step) {
    std::lock_guard lock(g->mu);
    if (!g->to) return;
    // A step still queued when the bridge goes is dropped with the bridge's posted events.
    QMetaObject::invokeMethod(
        g->to,
        [g, step = std::move(step)] {
          step();
          SettingsBridge* to = nullptr;
          {
            std::lock_guard lock(g->mu);
            to = g->to;
          }
          if (to) to->changed();
        },
        Qt::QueuedConnection);
  };
  if (page_.ChooseFolder) {
    page_.ChooseFolder = [pick = std::move(page_.ChooseFolder), later = page_.Later](
                             const std::string& start, std::function<void(const std::string&)> done) {
      pick(start, [later, done = std::move(done)](const std::string& folder) {
        later([done, folder] { done(folder); });
      });
    };
  }
  if (page_.ExportDiagnostics) {
    page_.ExportDiagnostics = [run = std::move(page_.ExportDiagnostics), later = page_.Later](
                                  std::function<void(const std::string&, base::Error)> done) {
      run([later, done = std::move(done)](const std::string& path, base::Error err) {
        later([done, path, err] { done(path, err); });
      });
    };
  }
  page_.prepare();
  page_.enter();
}

SettingsBridge::~SettingsBridge() {
  std::lock_guard lock(gate_->mu);
  gate_->to = nullptr;
}

void SettingsBridge::changed() {
  ++revision_;
  emit revisionChanged();
}

QString SettingsBridge::pane() const { return QString::fromStdString(page_.Pane); }

void SettingsBridge::setPane(const QString& id) {
  const std::string next = id.toStdString();
  if (next == page_.Pane) return;
  page_.Pane = next;
  page_.enter();
  changed();
}

QString SettingsBridge::titleKey() const { return QString::fromStdString(paneTitleKey(page_.Pane)); }

QString SettingsBridge::error() const { return QString::fromStdString(page_.err); }

bool SettingsBridge::known() const { return Page::known(page_.Pane); }

QVariantList SettingsBridge::sections() const {
  QVariantList out;
  for (const NavSection& s : page_.sections()) {
    QVariantList panes;
    for (const std::string& id : s.Panes) {
      panes.push_back(QVariantMap{{"id", QString::fromStdString(id)},
                                  {"title", QString::fromStdString(paneTitleKey(id))}});
    }
    out.push_back(QVariantMap{{"title", QString::fromStdString(s.Title)}, {"panes", panes}});
  }
  return out;
}

bool SettingsBridge::copy(const QString& text) {
  if (!page_.CopyText) return false;
  page_.CopyText(text.toStdString());
  return true;
}

double NumberRules::fit(double value, double minimum, double maximum, double step) const {
  return fitNumber(value, minimum, maximum, step);
}

int NumberRules::decimals(double step) const { return stepDecimals(step); }

QString NumberRules::text(double value, double step) const {
  return QString::number(value, 'f', stepDecimals(step));
}

}  // namespace wendloft::settings
