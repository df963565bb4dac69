/*
 * Checks the theme from its plain functions up to the QML module. The first tests compare colour
 * arithmetic, kind styles and scheme choice with fixed tables. The later ones load small QML
 * documents and then reach the same singleton and image provider from C++, so a break between the
 * two sides shows. The last one replaces the desktop with a lambda and counts how often it is
 * asked.
 */
#include "gui/theme/theme.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQmlEngine>
#include <QSvgRenderer>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>
#include <string>

#include "gui/theme/theme_bridge.h"

// Pulls the statically linked QML plugin into the test program; without a reference the linker may
// drop it and the imports below would fail.
Q_IMPORT_QML_PLUGIN(Wendloft_ThemePlugin)

namespace wendloft::theme {
namespace {

// A bad literal throws from value(), so a typing slip fails the test instead of comparing a
// default colour.
Color H(const char* hex) { return ParseHex(hex).value(); }

TEST(Theme, KindTable) {
  struct Case {
    const char* kind;
    const char* color;
    const char* icon;
  };
  // The last three rows are the fallback: the empty kind, an unknown one, and "App", which shows
  // that the lookup minds case.
  const Case cases[] = {
      {"app", "#4c8dff", "KindApp"},         {"video", "#f2555a", "KindVideo"},
      {"torrent", "#34b26a", "KindMagnet"},  {"archive", "#e0982c", "KindArchive"},
      {"data", "#8b6cf0", "KindData"},       {"audio", "#ec6aa8", "KindAudio"},
      {"image", "#2fb3d6", "KindImage"},     {"doc", "#8a9496", "KindDoc"},
      {"", "#8a9496", "KindDoc"},            {"exe", "#8a9496", "KindDoc"},
      {"App", "#8a9496", "KindDoc"},
  };
  for (const auto& c : cases) {
    KindStyle s = Kind(c.kind);
    EXPECT_EQ(Hex(s.Color), c.color) << c.kind;
    EXPECT_EQ(s.Icon, c.icon) << c.kind;
    // Ties the two tables together: a kind must not name an icon that has no drawing.
    EXPECT_FALSE(Icon(s.Icon).empty()) << c.kind;
  }
}

TEST(Theme, BrandOverBothBases) {
  for (const Tokens& base : {LightBase(), DarkBase()}) {
    Tokens t = Apply(base);
    EXPECT_EQ(Hex(t.accent), "#3fb6a8");
    // Red 0x3f is 63: toward white by 0.12 it becomes 63 + 23.04, so 86; toward black it becomes
    // 55.44, so 55.
    EXPECT_EQ(t.accentHover, Blend(Brand, H("#ffffff"), 0.12));
    EXPECT_EQ(t.accentPressed, Blend(Brand, H("#000000"), 0.12));
    // The channels promote to int before adding, so a sum up to 765 does not wrap at 255.
    auto sum = [](Color c) { return c.r + c.g + c.b; };
    EXPECT_GT(sum(t.accentHover), sum(t.accent));
    EXPECT_LT(sum(t.accentPressed), sum(t.accent));
    EXPECT_EQ(Hex(t.focus), "#3fb6a899");  // alpha 255 * 0.6 = 153
    // Everything else is the base's.
    Tokens rest = t;
    // Putting the four brand fields back and comparing whole structs also catches a change to a
    // token that this test does not name.
    rest.accent = base.accent;
    rest.accentHover = base.accentHover;
    rest.accentPressed = base.accentPressed;
    rest.focus = base.focus;
    EXPECT_EQ(rest, base);
    EXPECT_EQ(Frost(t, false), t.window);
    EXPECT_EQ(Frost(t, false).a, 255);
    EXPECT_EQ(Frost(t, true), Fade(t.window, 0.55));
  }
  EXPECT_NE(LightBase().window, DarkBase().window);
}

TEST(Theme, ColourArithmetic) {
  // Alpha 0x80 is 128; half of it is 64, which is 0x40.
  EXPECT_EQ(Hex(Fade(H("#10203080"), 0.5)), "#10203040");
  // The products here are -255 and 765, which would wrap in eight bits if they were not held at
  // the ends.
  EXPECT_EQ(Fade(H("#102030"), -1).a, 0);
  EXPECT_EQ(Fade(H("#102030"), 3).a, 255);
  EXPECT_EQ(Fade(H("#102030"), 0.55).a, 140);  // 140.25
  EXPECT_EQ(Hex(Blend(H("#000000"), H("#ffffff"), 0.5)), "#808080");  // 127.5 rounds up
  // In turn: no '#', five digits, and a letter outside the hex range.
  EXPECT_FALSE(ParseHex("3fb6a8"));
  EXPECT_FALSE(ParseHex("#3fb6a"));
  EXPECT_FALSE(ParseHex("#3fb6ag"));
}

TEST(Theme, AppearanceAndSystemScheme) {
  struct Case {
    const char* appearance;
    std::optional<std::uint32_t> portal;
    bool dark;
  };
  // "light" and "dark" win over the portal. The empty appearance follows the desktop like
  // "system", and the values 0 and 7 count as no answer, which means light.
  const Case cases[] = {
      {"system", 1u, true}, {"system", 2u, false}, {"system", 0u, false}, {"system", std::nullopt, false},
      {"light", 1u, false}, {"dark", 2u, true},    {"", 1u, true},        {"system", 7u, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Dark(c.appearance, SchemeDark(c.portal)), c.dark) << c.appearance;
  }
  EXPECT_TRUE(NodeLeft(0));
  EXPECT_FALSE(NodeLeft(72));
}

TEST(Theme, EveryIconParses) {
  for (std::string_view name : IconNames()) {
    std::string svg = Icon(name);
    ASSERT_TRUE(svg.starts_with(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24")")) << name;
    QSvgRenderer r(QByteArray::fromStdString(svg));
    EXPECT_TRUE(r.isValid()) << name;
    EXPECT_EQ(r.viewBox(), QRect(0, 0, 24, 24)) << name;
    QImage img = RenderIcon(QString::fromUtf8(name.data(), name.size()), QSize(24, 24), Qt::red);
    // An SVG can parse and still paint nothing, so one pixel with some alpha is looked for; both
    // loops stop at the first.
    bool drawn = false;
    for (int y = 0; y < img.height() && !drawn; ++y) {
      for (int x = 0; x < img.width() && !drawn; ++x) drawn = qAlpha(img.pixel(x, y)) > 0;
    }
    EXPECT_TRUE(drawn) << name;
  }
  QSvgRenderer logo(QByteArray::fromStdString(std::string(Logo())));
  EXPECT_TRUE(logo.isValid());
  EXPECT_TRUE(Icon("NoSuchIcon").empty());
}

TEST(Theme, BridgeInQml) {
  QQmlEngine engine;
  // The module is found under this resource path, and ThemeBridge::of depends on it too when it
  // has to import the module itself.
  engine.addImportPath("qrc:/qt/qml");
  QQmlComponent component(&engine);
  component.setData(R"(
      import QtQuick
      import Wendloft.Theme
      Item {
        property color accent: Theme.accent
        property color window: Theme.window
        property color exe: Theme.kindColor("exe")
        property url plus: Theme.icon("Plus", "#ff0000")
        Image { objectName: "img"; source: Theme.icon("Plus", "#ff0000"); sourceSize: Qt.size(24, 24) }
      })",
                    QUrl());
  // Creating the item evaluates its bindings while the appearance is still "system", so the
  // session bus may be asked here and the test may wait for it.
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  // This must be the very instance the bindings read; with another one, the appearance set below
  // would not reach the root's properties.
  ThemeBridge* theme = ThemeBridge::of(engine);
  ASSERT_NE(theme, nullptr);
  theme->setAppearance("light");
  EXPECT_EQ(root->property("accent").value<QColor>(), QColor("#3fb6a8"));
  // The bindings have already run again here, because changed() is delivered directly within
  // setAppearance.
  EXPECT_EQ(root->property("window").value<QColor>(), ToQColor(LightBase().window));
  theme->setAppearance("dark");
  EXPECT_EQ(root->property("window").value<QColor>(), ToQColor(DarkBase().window));
  EXPECT_EQ(root->property("accent").value<QColor>(), QColor("#3fb6a8"));
  EXPECT_EQ(root->property("exe").value<QColor>(), QColor("#8a9496"));
  EXPECT_EQ(root->property("plus").toUrl().toString(), "image://wlicon/Plus?ff0000");

  // The provider draws the icon's stroke in the colour asked for.
  auto* provider = dynamic_cast<QQuickImageProvider*>(engine.imageProvider("wlicon"));
  ASSERT_NE(provider, nullptr);
  QSize size;
  QImage plus = provider->requestImage("Plus?00ff00", &size, QSize(24, 24));
  EXPECT_EQ(size, QSize(24, 24));
  // The strokes of the plus cross at the centre, so that pixel has the full colour, while the
  // corner at (1, 1) lies outside them and stays clear.
  EXPECT_EQ(QColor(plus.pixel(12, 12)).rgb(), QColor("#00ff00").rgb());
  EXPECT_EQ(qAlpha(plus.pixel(1, 1)), 0);
}

// The effects name shaders that the build compiled into the resources; a wrong name would
// leave them blank wherever the scene graph has shaders.
TEST(Theme, EffectsFindTheirShaders) {
  QQmlEngine engine;
  engine.addImportPath("qrc:/qt/qml");
  QQmlComponent component(&engine);
  component.setData(R"(
      import QtQuick
      import Wendloft.Theme
      Item {
        width: 200; height: 100
        Rectangle { id: box; width: 100; height: 50 }
        Frost { objectName: "frost"; anchors.fill: parent; sourceItem: box; radius: 30; corner: 12 }
        BoxShadow { objectName: "shadow"; target: box; corner: 12; blur: 24; offsetY: 8 }
      })",
                    QUrl());
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  for (const char* name : {"frost", "shadow"}) {
    SCOPED_TRACE(name);
    auto* item = root->findChild<QQuickItem*>(name);
    ASSERT_NE(item, nullptr);
    QObject* effect = nullptr;
    // The effect is found by its class name, as Qt keeps that class in a private header.
    for (QQuickItem* child : item->childItems())
      if (child->inherits("QQuickShaderEffect")) effect = child;
    ASSERT_NE(effect, nullptr);
    const QUrl url = effect->property("fragmentShader").toUrl();
    ASSERT_EQ(url.scheme(), "qrc");
    // QFile does not take "qrc:" URLs; the same resource opens as ":" followed by the path.
    QFile shader(":" + url.path());
    ASSERT_TRUE(shader.open(QIODevice::ReadOnly)) << url.toString().toStdString();
    EXPECT_GT(shader.size(), 0);
  }
  // The shadow stands around its box by its blur, lowered by its offset.
  auto* shadow = root->findChild<QQuickItem*>("shadow");
  // With blur 24 and offset 8 around a box at the origin, x is 0 - 24, y is 8 - 24 = -16, and the
  // width is 100 + 2 * 24 = 148.
  EXPECT_EQ(shadow->x(), -24);
  EXPECT_EQ(shadow->y(), -16);
  EXPECT_EQ(shadow->width(), 148);
}

TEST(Theme, SystemSchemeReadOnceWhenNeeded) {
  int asked = 0;
  ThemeBridge bridge([&]() -> std::optional<bool> {
    ++asked;
    return true;
  });
  // With the appearance fixed before the first read, dark() has no reason to call the source, and
  // the count stays at 0.
  bridge.setAppearance("light");
  EXPECT_FALSE(bridge.dark());
  EXPECT_EQ(asked, 0);
  bridge.setAppearance("system");
  EXPECT_TRUE(bridge.dark());
  // The second read has to come from the stored answer, which the count of 1 confirms.
  EXPECT_TRUE(bridge.dark());
  EXPECT_EQ(asked, 1);
  ThemeBridge silent([]() -> std::optional<bool> { return std::nullopt; });
  EXPECT_FALSE(silent.dark());

  // A later change of the desktop's scheme shows at once under "system" only.
  bool told = false;
  QObject::connect(&bridge, &ThemeBridge::changed, [&] { told = true; });
  bridge.setSystemDark(false);
  EXPECT_TRUE(told);
  EXPECT_FALSE(bridge.dark());
  EXPECT_EQ(bridge.window(), ToQColor(LightBase().window));
  bridge.setAppearance("dark");
  told = false;
  bridge.setSystemDark(std::nullopt);
  EXPECT_FALSE(told);
  EXPECT_TRUE(bridge.dark());
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace wendloft::theme
