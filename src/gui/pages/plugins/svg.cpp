#include "gui/pages/plugins/svg.h"

#include <QByteArray>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>
#include <QSvgRenderer>

#include <algorithm>
#include <mutex>

#include "ext/manifest/icon.h"
#include "ext/manifest/manifest.h"

namespace wendloft::pages::plugins {
namespace {

// The side an icon is drawn at when the image asks for no size.
constexpr int kDefaultSide = 96;

// A renderer is not safe to share between threads: one drawing at a time.
std::mutex& renderLock() {
  static std::mutex mu;
  return mu;
}

}  // namespace

std::shared_ptr<const SvgPicture> SvgPicture::Parse(std::string_view svg) {
  // Icons come from plugins and the index: only what an icon draws from its own text is
  // drawn, whatever reached the page.
  auto clean = manifest::SanitizeIcon(svg);
  if (!clean) return nullptr;
  auto renderer = std::make_unique<QSvgRenderer>();
  {
    std::lock_guard lock(renderLock());
    if (!renderer->load(QByteArray(clean->data(), static_cast<qsizetype>(clean->size()))) || !renderer->isValid())
      return nullptr;
  }
  return std::shared_ptr<const SvgPicture>(new SvgPicture(std::move(renderer)));
}

SvgPicture::SvgPicture(std::unique_ptr<QSvgRenderer> renderer) : renderer_(std::move(renderer)) {}

SvgPicture::~SvgPicture() {
  std::lock_guard lock(renderLock());
  renderer_.reset();
}

QImage SvgPicture::Render(QSize size, double radius) const {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  const QRectF box(QPointF(0, 0), size);
  QPainterPath round;
  round.addRoundedRect(box, radius, radius);
  std::lock_guard lock(renderLock());
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setClipPath(round);
  renderer_->render(&p, box);
  return image;
}

IconCache& Icons() {
  static IconCache cache([](std::string_view svg) -> std::shared_ptr<const Picture> { return SvgPicture::Parse(svg); },
                         IconCache::Limits{.text = manifest::kMaxIconBytes});
  return cache;
}

QString IconSource(std::string_view svg) {
  IconCache::Found got = Icons().Get(svg);
  if (got.picture == nullptr) return {};
  return QStringLiteral("image://%1/%2").arg(QLatin1String(kIconProvider)).arg(got.id);
}

void AddIconProvider(QQmlEngine& engine) {
  if (engine.imageProvider(kIconProvider) == nullptr) engine.addImageProvider(kIconProvider, new IconProvider);
}

IconProvider::IconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage IconProvider::requestImage(const QString& id, QSize* size, const QSize& requested) {
  bool ok = false;
  const std::uint64_t key = id.toULongLong(&ok);
  QSize want(requested.width() > 0 ? requested.width() : kDefaultSide,
             requested.height() > 0 ? requested.height() : kDefaultSide);
  QImage image;
  if (auto picture = std::dynamic_pointer_cast<const SvgPicture>(ok ? Icons().ById(key) : nullptr)) {
    image = picture->Render(want, 0.25 * std::min(want.width(), want.height()));
  }
  if (size != nullptr) *size = image.size();
  return image;
}

}  // namespace wendloft::pages::plugins
