/*
 * Turns the Qt-free theme into what Qt Quick can bind to. A colour read in QML goes through
 * tokens() to dark(), which takes the appearance, asks the desktop's scheme if that is needed and
 * not yet known, and picks the base. setAppearance emits changed(), so bindings read again. Icons
 * take another path: icon() writes name and colour into a URL, IconProvider takes that URL apart,
 * and RenderIcon paints from renderers that all callers share.
 */
#include "gui/theme/theme_bridge.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QHash>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSvgRenderer>

#include <memory>
#include <mutex>
#include <utility>

namespace wendloft::theme {
namespace {

constexpr int kIconSize = 24;

// Every icon and the logo, parsed once.
const QHash<QString, std::shared_ptr<QSvgRenderer>>& Renderers() {
  // C++ runs this initializer once even when threads race to it. The map is never deleted, so its
  // renderers stay valid through static destruction at exit.
  static const auto* renderers = [] {
    auto* map = new QHash<QString, std::shared_ptr<QSvgRenderer>>();
    for (std::string_view name : IconNames()) {
      std::string svg = Icon(name);
      map->insert(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                  std::make_shared<QSvgRenderer>(QByteArray(svg.data(), static_cast<qsizetype>(svg.size()))));
    }
    std::string_view logo = Logo();
    // "Logo" lives among the icon names, and RenderIcon compares with the same string to leave its
    // colours alone.
    map->insert("Logo", std::make_shared<QSvgRenderer>(QByteArray(logo.data(), static_cast<qsizetype>(logo.size()))));
    return map;
  }();
  return *renderers;
}

// A value 1 wrapped twice takes two passes and comes out as 1. What does not convert to a number
// gives none, the same as no answer.
std::optional<std::uint32_t> Unwrap(QVariant v) {
  // The portal answers a variant inside a variant.
  for (int i = 0; i < 3 && v.canConvert<QDBusVariant>() && v.metaType() == QMetaType::fromType<QDBusVariant>(); ++i) {
    v = v.value<QDBusVariant>().variant();
  }
  bool ok = false;
  std::uint32_t n = v.toUInt(&ok);
  if (!ok) return std::nullopt;
  return n;
}

}  // namespace

QColor ToQColor(Color c) { return QColor(c.r, c.g, c.b, c.a); }

Color FromQColor(const QColor& c) {
  QColor rgb = c.toRgb();
  return Color{static_cast<std::uint8_t>(rgb.red()), static_cast<std::uint8_t>(rgb.green()),
               static_cast<std::uint8_t>(rgb.blue()), static_cast<std::uint8_t>(rgb.alpha())};
}

std::optional<bool> PortalSchemeDark() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                     "org.freedesktop.portal.Settings", "Read");
  call << QString("org.freedesktop.appearance") << QString("color-scheme");
  // This holds up the calling thread for as long as 1000 ms, which is why dark() keeps the answer.
  QDBusMessage reply = bus.call(call, QDBus::Block, 1000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  return SchemeDark(Unwrap(reply.arguments().first()));
}

ThemeBridge::ThemeBridge(SchemeSource source, QObject* parent) : QObject(parent), source_(std::move(source)) {}

ThemeBridge* ThemeBridge::create(QQmlEngine* qml, QJSEngine*) {
  // The engine takes ownership of the provider. The lookup keeps a provider that is already
  // installed, since images may be loading through it.
  if (qml != nullptr && qml->imageProvider("wlicon") == nullptr) qml->addImageProvider("wlicon", new IconProvider);
  return new ThemeBridge(PortalSchemeDark);
}

ThemeBridge* ThemeBridge::of(QQmlEngine& engine) {
  // The id is negative while the type is unregistered, so the import below has to run before the
  // second lookup.
  int id = qmlTypeId("Wendloft.Theme", 1, 0, "Theme");
  if (id < 0) {
    // The module registers its types when an engine first imports it.
    QQmlComponent probe(&engine);
    probe.setData("import QtQml\nimport Wendloft.Theme\nQtObject {}\n", QUrl());
    std::unique_ptr<QObject> made(probe.create());
    id = qmlTypeId("Wendloft.Theme", 1, 0, "Theme");
  }
  if (id < 0) return nullptr;
  return engine.singletonInstance<ThemeBridge*>(id);
}

void ThemeBridge::setAppearance(const QString& appearance) {
  if (appearance == appearance_) return;
  appearance_ = appearance;
  emit changed();
}

bool ThemeBridge::dark() const {
  std::optional<bool> system;
  if (appearance_ != "light" && appearance_ != "dark") {
    // The outer optional says whether the source was asked, the inner one what it said. A silent
    // desktop is stored as an engaged "none", so it is not asked again.
    if (!system_dark_) system_dark_ = source_ ? source_() : std::nullopt;
    system = *system_dark_;
  }
  return Dark(appearance_.toStdString(), system);
}

Tokens ThemeBridge::tokens() const { return Apply(dark() ? DarkBase() : LightBase()); }

QColor ThemeBridge::kindColor(const QString& kind) const { return ToQColor(Kind(kind.toStdString()).Color); }

QString ThemeBridge::kindIcon(const QString& kind) const {
  std::string_view icon = Kind(kind.toStdString()).Icon;
  return QString::fromUtf8(icon.data(), static_cast<qsizetype>(icon.size()));
}

QUrl ThemeBridge::icon(const QString& name, const QColor& color) const {
  return QUrl("image://wlicon/" + name + "?" + QString::fromStdString(Hex(FromQColor(color))).mid(1));
}

QUrl ThemeBridge::logo() const { return QUrl("image://wlicon/Logo"); }

IconProvider::IconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage IconProvider::requestImage(const QString& id, QSize* size, const QSize& requested) {
  QString name = id.section('?', 0, 0);
  QString hex = id.section('?', 1);
  QColor color(Qt::black);
  // "Logo" has no '?', so the text to parse is a bare "#", which fails and leaves black;
  // RenderIcon ignores the colour for the logo.
  if (auto c = ParseHex(("#" + hex).toStdString())) color = ToQColor(*c);
  QSize want(requested.width() > 0 ? requested.width() : kIconSize,
             requested.height() > 0 ? requested.height() : kIconSize);
  QImage image = RenderIcon(name, want, color);
  if (size != nullptr) *size = image.size();
  return image;
}

QImage RenderIcon(const QString& name, QSize size, const QColor& color) {
  auto it = Renderers().find(name);
  if (it == Renderers().end() || !(*it)->isValid()) return {};
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, and the tint below depends on their alpha.
  image.fill(Qt::transparent);
  // A renderer is not safe to share between threads; the image provider may run off the UI thread.
  static std::mutex mu;
  {
    std::lock_guard lock(mu);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    (*it)->render(&p);
    if (name != "Logo") {
      // SourceIn keeps the alpha already drawn and replaces the colour: clear pixels stay clear,
      // and a half-covered edge gets the colour at half strength.
      p.setCompositionMode(QPainter::CompositionMode_SourceIn);
      p.fillRect(image.rect(), color);
    }
  }
  return image;
}

}  // namespace wendloft::theme
