// Plugin icons for Qt Quick: the process-wide icon cache over QtSvg and the image provider
// "wlplugin" that draws a cached icon with the tile's rounded corners (a quarter of its side),
// "image://wlplugin/<id>" with the ID that IconSource gave. The provider may run off the UI thread; the cache and the pictures lock for it.
#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>

#include <memory>
#include <string_view>

#include "gui/pages/plugins/icons.h"

class QSvgRenderer;
class QQmlEngine;

namespace wendloft::pages::plugins {

// The provider's name in the engine.
inline constexpr char kIconProvider[] = "wlplugin";

// An icon parsed by QtSvg.
class SvgPicture : public Picture {
 public:
  // Null when the markup is not a picture QtSvg can draw.
  static std::shared_ptr<const SvgPicture> Parse(std::string_view svg);
  ~SvgPicture() override;
  // The icon scaled to size and clipped to a rounded square of the corner radius; transparent
  // where it draws nothing.
  QImage Render(QSize size, double radius) const;

 private:
  explicit SvgPicture(std::unique_ptr<QSvgRenderer> renderer);
  std::unique_ptr<QSvgRenderer> renderer_;
};

// The cache every tile reads, over SvgPicture, with the manifest's icon size limit.
IconCache& Icons();
// The image source of the icon text; empty when it has no picture (draw the initial tile).
QString IconSource(std::string_view svg);
// Adds the provider to the engine unless it has one.
void AddIconProvider(QQmlEngine& engine);

class IconProvider : public QQuickImageProvider {
 public:
  IconProvider();
  QImage requestImage(const QString& id, QSize* size, const QSize& requested) override;
};

}  // namespace wendloft::pages::plugins
