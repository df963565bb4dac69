// The theme as Qt Quick reads it: the singleton Theme of the module Wendloft.Theme, and
// the image provider "wlicon" that serves the line icons and the logo in a given colour.
//
//   import Wendloft.Theme
//   Image { source: Theme.icon("Search", Theme.muted) }
#pragma once

#include <QColor>
#include <QObject>
#include <QQuickImageProvider>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

#include "gui/theme/theme.h"

class QQmlEngine;
class QJSEngine;

namespace wendloft::theme {

QColor ToQColor(Color c);
Color FromQColor(const QColor& c);

// Asks the desktop's colour scheme; none when nobody answers.
using SchemeSource = std::function<std::optional<bool>()>;
// The desktop portal's "org.freedesktop.appearance" "color-scheme" on the session bus,
// waiting at most a second.
std::optional<bool> PortalSchemeDark();

class ThemeBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Theme)
  QML_SINGLETON
  Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY changed)
  Q_PROPERTY(bool dark READ dark NOTIFY changed)
  Q_PROPERTY(QColor window READ window NOTIFY changed)
  Q_PROPERTY(QColor surface READ surface NOTIFY changed)
  Q_PROPERTY(QColor hover READ hover NOTIFY changed)
  Q_PROPERTY(QColor pressed READ pressed NOTIFY changed)
  Q_PROPERTY(QColor border READ border NOTIFY changed)
  Q_PROPERTY(QColor text READ text NOTIFY changed)
  Q_PROPERTY(QColor muted READ muted NOTIFY changed)
  Q_PROPERTY(QColor accent READ accent NOTIFY changed)
  Q_PROPERTY(QColor accentHover READ accentHover NOTIFY changed)
  Q_PROPERTY(QColor accentPressed READ accentPressed NOTIFY changed)
  Q_PROPERTY(QColor focus READ focus NOTIFY changed)
  Q_PROPERTY(QColor danger READ danger NOTIFY changed)
  Q_PROPERTY(QColor warning READ warning NOTIFY changed)
  Q_PROPERTY(QColor success READ success NOTIFY changed)
  Q_PROPERTY(QColor frost READ frost NOTIFY changed)
  Q_PROPERTY(QColor brand READ brand CONSTANT)
  Q_PROPERTY(QColor online READ online CONSTANT)

 public:
  // Reads the system scheme through source, once, when the appearance "system" first needs it.
  explicit ThemeBridge(SchemeSource source, QObject* parent = nullptr);
  // The engine's instance; also installs the image provider "wlicon" in the engine.
  static ThemeBridge* create(QQmlEngine* qml, QJSEngine* js);
  // The instance of an engine whose import path holds "qrc:/qt/qml" (made on first use).
  static ThemeBridge* of(QQmlEngine& engine);

  QString appearance() const { return appearance_; }
  void setAppearance(const QString& appearance);
  bool dark() const;
  // The tokens in force: the brand over the light or dark base.
  Tokens tokens() const;

  QColor window() const { return ToQColor(tokens().window); }
  QColor surface() const { return ToQColor(tokens().surface); }
  QColor hover() const { return ToQColor(tokens().hover); }
  QColor pressed() const { return ToQColor(tokens().pressed); }
  QColor border() const { return ToQColor(tokens().border); }
  QColor text() const { return ToQColor(tokens().text); }
  QColor muted() const { return ToQColor(tokens().muted); }
  QColor accent() const { return ToQColor(tokens().accent); }
  QColor accentHover() const { return ToQColor(tokens().accentHover); }
  QColor accentPressed() const { return ToQColor(tokens().accentPressed); }
  QColor focus() const { return ToQColor(tokens().focus); }
  QColor danger() const { return ToQColor(tokens().danger); }
  QColor warning() const { return ToQColor(tokens().warning); }
  QColor success() const { return ToQColor(tokens().success); }
  // No translucent backdrop here: the window background as it is.
  QColor frost() const { return ToQColor(Frost(tokens(), false)); }
  QColor brand() const { return ToQColor(Brand); }
  QColor online() const { return ToQColor(Online); }

  Q_INVOKABLE QColor fade(const QColor& c, double k) const { return ToQColor(Fade(FromQColor(c), k)); }
  Q_INVOKABLE QColor kindColor(const QString& kind) const;
  Q_INVOKABLE QString kindIcon(const QString& kind) const;
  // "image://wlicon/<name>?<colour>" for an Image's source.
  Q_INVOKABLE QUrl icon(const QString& name, const QColor& color) const;
  Q_INVOKABLE QUrl logo() const;
  Q_INVOKABLE bool nodeLeft(double title_bar_left_inset) const { return NodeLeft(title_bar_left_inset); }

 signals:
  void changed();

 private:
  SchemeSource source_;
  QString appearance_ = "system";
  mutable std::optional<std::optional<bool>> system_dark_;
};

// Serves "<name>?<colour>" (a line icon drawn in the colour) and "Logo".
class IconProvider : public QQuickImageProvider {
 public:
  IconProvider();
  QImage requestImage(const QString& id, QSize* size, const QSize& requested) override;
};

// Renders an icon (or "Logo") at a size; the line icons in the colour. Null for an unknown name.
QImage RenderIcon(const QString& name, QSize size, const QColor& color);

}  // namespace wendloft::theme
