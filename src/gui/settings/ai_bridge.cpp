/*
 * Connects the AI settings page to QML. AiBridge reads the current Page through p() for every
 * property, and its actions change that Page and then call redraw, which goes through the bound
 * SettingsBridge. That bridge's revisionChanged signal rebuilds the agent rows and emits changed.
 * The logos take another path: QML gets an image URL from logo(), and AgentLogos draws the picture
 * when the URL is loaded.
 */
#include "gui/settings/ai_bridge.h"

#include <QFile>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QSvgRenderer>

#include <mutex>

#include "gui/listmodel/keyed_list_model.h"
#include "gui/settings/ai_pane.h"
#include "skill/skill.h"

namespace wendloft::settings {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A missing resource gives an empty array, which the callers take to mean that the agent has no
// logo.
QByteArray logoBytes(const QString& agent) {
  QFile f(":/agents/" + agent + ".svg");
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// "image://wlagent/<ID>?<rrggbb>": the logo at the size asked, in its own colours, or
// tinted when it is drawn in one colour.
class AgentLogos final : public QQuickImageProvider {
 public:
  AgentLogos() : QQuickImageProvider(QQuickImageProvider::Image) {}

  QImage requestImage(const QString& id, QSize* size, const QSize& requested) override {
    const QString agent = id.section('?', 0, 0);
    const QColor tint("#" + id.section('?', 1));
    // Each side falls back to 64 by itself when the request leaves it unset or not positive.
    const QSize want(requested.width() > 0 ? requested.width() : 64, requested.height() > 0 ? requested.height() : 64);
    QImage image(want, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. The clear background is also what lets the tint below
    // touch only the drawn shape.
    image.fill(Qt::transparent);
    const QByteArray svg = logoBytes(agent);
    if (!svg.isEmpty()) {
      // A renderer is made per request: the provider may run off the UI thread.
      QSvgRenderer renderer(svg);
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      renderer.render(&painter);
      if (!agentLogo(agent).color && tint.isValid()) {
        // SourceIn replaces the colour but keeps the alpha already painted, so the logo must be
        // rendered before the fill.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), tint);
      }
    }
    if (size != nullptr) *size = image.size();
    return image;
  }
};

}  // namespace

// An SVG that mentions currentColor is taken as a one-colour drawing to be tinted; any other keeps
// its own colours.
AgentLogo agentLogo(const QString& agent) {
  const QByteArray svg = logoBytes(agent);
  if (svg.isEmpty()) return {};
  return {.present = true, .color = !svg.contains("currentColor")};
}

bool filledLogo(const QString& agent) {
  return agentLogo(agent).present && (agent == "codex" || agent == "gemini");
}

// The column names must stay in the order in which refresh() lists the values of a row.
AiBridge::AiBridge(QObject* parent)
    : QObject(parent),
      agents_(new listmodel::KeyedListModel({"name", "subtitle", "button", "logo", "filled", "tinted"}, this)) {}

void AiBridge::setPage(SettingsBridge* page) {
  // Binding the same page again would add a second connection, and each revision would then
  // refresh twice.
  if (page == bridge_) return;
  if (bridge_) disconnect(bridge_, nullptr, this, nullptr);
  bridge_ = page;
  if (page) {
    connect(page, &SettingsBridge::revisionChanged, this, [this] {
      refresh();
      emit changed();
    });
  }
  refresh();
  emit changed();
}

QObject* AiBridge::agents() const { return agents_; }

void AiBridge::refresh() {
  Page* page = p();
  // Rows are built only while way 0 is chosen; otherwise the model keeps its old ones. setWay
  // stores the new way before it redraws, so returning to 0 brings them up to date.
  if (!page || page->aiWay != 0) return;
  QList<listmodel::KeyedRow> rows;
  for (const skillRow& r : skillRows(*page)) {
    const QString id = Q(r.ID);
    const AgentLogo logo = agentLogo(id);
    rows.push_back({id, {Q(r.Name), Q(r.Subtitle), Q(r.Button), logo.present, filledLogo(id), logo.present && !logo.color}});
  }
  agents_->Update(std::move(rows));
}

// Without a bound bridge there is no revisionChanged to react to, so the two steps are done
// directly.
void AiBridge::redraw() {
  if (bridge_) {
    bridge_->changed();
  } else {
    refresh();
    emit changed();
  }
}

int AiBridge::way() const { return p() ? p()->aiWay : 0; }

QString AiBridge::stdioJSON() const { return p() ? Q(settings::stdioJSON(*p())) : QString(); }
bool AiBridge::trust() const { return p() && p()->s.TrustAgents; }
bool AiBridge::pluginTools() const { return p() && !p()->s.NoPluginTools; }
bool AiBridge::localShown() const { return p() && p()->Local; }
bool AiBridge::mcpHTTP() const { return p() && p()->Local && p()->Local->MCPEnabled(); }
bool AiBridge::httpShown() const { return p() && settings::httpShown(*p()); }
QString AiBridge::httpJSON() const { return p() ? Q(settings::httpJSON(*p(), false)) : QString(); }
QString AiBridge::httpCopied() const { return p() ? Q(settings::httpJSON(*p(), true)) : QString(); }

void AiBridge::setWay(int way) {
  Page* page = p();
  if (!page || (way != 0 && way != 1) || page->aiWay == way) return;
  page->aiWay = way;
  redraw();
}

void AiBridge::install(const QString& agent) {
  Page* page = p();
  if (!page) return;
  const std::string toast = installSkill(*page, agent.toStdString());
  redraw();
  if (!toast.empty()) emit toasted(Q(toast));
}

void AiBridge::exportSkill() {
  Page* page = p();
  if (!page || !page->ChooseFolder) return;
  // The folder may be chosen after this object is gone or its page has changed, so the callback
  // holds a QPointer and asks for the page again instead of keeping the pointer from above.
  page->ChooseFolder(page->home(), [self = QPointer<AiBridge>(this)](const std::string& folder) {
    if (!self || !self->p()) return;
    const std::string toast = settings::exportSkill(*self->p(), folder);
    self->redraw();
    if (!toast.empty()) emit self->toasted(Q(toast));
  });
}

void AiBridge::setTrust(bool on) {
  if (Page* page = p()) {
    setTrustAgents(*page, on);
    redraw();
  }
}

void AiBridge::setPluginTools(bool on) {
  if (Page* page = p()) {
    settings::setPluginTools(*page, on);
    redraw();
  }
}

void AiBridge::setMCPHTTP(bool on) {
  if (Page* page = p()) {
    settings::setMCPHTTP(*page, on);
    redraw();
  }
}

void AiBridge::resetToken() {
  if (Page* page = p()) {
    resetMCPToken(*page);
    redraw();
  }
}

QUrl AiBridge::logo(const QString& agent, const QColor& tint) {
  if (!agentLogo(agent).present) return {};
  // Registered once per engine, on first use. The engine takes ownership of the provider, so it is
  // not deleted here.
  if (QQmlEngine* engine = qmlEngine(this); engine && !engine->imageProvider("wlagent")) {
    engine->addImageProvider("wlagent", new AgentLogos());
  }
  // name() gives "#rrggbb"; the "#" is dropped because it would start a URL fragment, and
  // requestImage puts it back.
  return QUrl("image://wlagent/" + agent + "?" + tint.name().mid(1));
}

}  // namespace wendloft::settings
