// The AI Tools pane as Qt Quick reads it: AiTools reads the page of its SettingsBridge afresh
// at every revision (the local server's switch, address and token are asked each time),
// forwards the pane's actions to ai_pane.h and says what to toast. The agents' logos come
// from the image provider "wlagent" ("image://wlagent/<ID>?<rrggbb>", the colour tinting
// the logos drawn in one colour), installed by logo().
//
//   AiTools { id: ai; page: root.page; onToasted: t => Toasts.show(t) }
//   Image { source: ai.logo("cursor", Theme.text) }
#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "gui/settings/bridge.h"

namespace wendloft::listmodel {
class KeyedListModel;
}

namespace wendloft::settings {

class AiBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(AiTools)
  Q_PROPERTY(wendloft::settings::SettingsBridge* page READ page WRITE setPage NOTIFY changed)
  Q_PROPERTY(int way READ way NOTIFY changed)
  // One row per agent, keyed by its ID, in the agents' order: name, subtitle, button, logo,
  // filled, tinted. Filled while the Skill view is shown; the states are read the first time.
  Q_PROPERTY(QObject* agents READ agents CONSTANT)
  Q_PROPERTY(QString stdioJSON READ stdioJSON NOTIFY changed)
  Q_PROPERTY(bool trust READ trust NOTIFY changed)
  Q_PROPERTY(bool pluginTools READ pluginTools NOTIFY changed)
  Q_PROPERTY(bool localShown READ localShown NOTIFY changed)
  Q_PROPERTY(bool mcpHTTP READ mcpHTTP NOTIFY changed)
  Q_PROPERTY(bool httpShown READ httpShown NOTIFY changed)
  Q_PROPERTY(QString httpJSON READ httpJSON NOTIFY changed)
  Q_PROPERTY(QString httpCopied READ httpCopied NOTIFY changed)

 public:
  explicit AiBridge(QObject* parent = nullptr);

  SettingsBridge* page() const { return bridge_; }
  void setPage(SettingsBridge* page);
  int way() const;
  QObject* agents() const;
  QString stdioJSON() const;
  bool trust() const;
  bool pluginTools() const;
  bool localShown() const;
  bool mcpHTTP() const;
  bool httpShown() const;
  QString httpJSON() const;
  QString httpCopied() const;

  Q_INVOKABLE void setWay(int way);
  Q_INVOKABLE void install(const QString& agent);
  // Opens the folder picker in the home folder; nothing without one.
  Q_INVOKABLE void exportSkill();
  Q_INVOKABLE void setTrust(bool on);
  Q_INVOKABLE void setPluginTools(bool on);
  Q_INVOKABLE void setMCPHTTP(bool on);
  Q_INVOKABLE void resetToken();
  // The agent's logo for an Image; an empty address for an agent without one.
  Q_INVOKABLE QUrl logo(const QString& agent, const QColor& tint);

 signals:
  void changed();
  void toasted(const QString& text);

 private:
  Page* p() const { return bridge_ ? &bridge_->page() : nullptr; }
  void redraw();
  // The agents' rows from the page, while the Skill view is shown.
  void refresh();

  QPointer<SettingsBridge> bridge_;
  listmodel::KeyedListModel* agents_;
};

// An agent's logo as shipped: whether there is one, and whether it keeps its own colours.
struct AgentLogo {
  bool present = false;
  bool color = false;
};
AgentLogo agentLogo(const QString& agent);
// Whether the logo fills the whole tile.
bool filledLogo(const QString& agent);

}  // namespace wendloft::settings
