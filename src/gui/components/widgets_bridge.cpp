/*
 * Carries tasks and names between Qt's types and the plain functions that decide tones, fractions
 * and badge colours. A task leaves as a map through TaskMap and comes back through TaskFromMap
 * when barTone or barFraction is called, so both must use the same keys. Each answer is worked out
 * anew from the arguments.
 */
#include "gui/components/widgets_bridge.h"

#include "gui/components/widgets.h"
#include "gui/theme/theme_bridge.h"
#include "i18n/i18n.h"

namespace wendloft::components {
namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

QVariantMap TaskMap(const model::Task& task) {
  QVariantMap m{
      {"id", QString::fromStdString(task.ID)},
      {"name", QString::fromStdString(task.Name)},
      {"kind", QString::fromStdString(task.Kind)},
      {"status", QString::fromStdString(task.Status)},
      {"size", static_cast<qlonglong>(task.Size)},
      {"downloaded", static_cast<qlonglong>(task.Downloaded)},
  };
  // The three keys go in together, because TaskFromMap takes "postPhase" alone as the sign that a
  // Post exists. Even an empty phase brings one back.
  if (task.Post) {
    m.insert("postPhase", QString::fromStdString(task.Post->Phase));
    m.insert("postDone", static_cast<qlonglong>(task.Post->Done));
    m.insert("postTotal", static_cast<qlonglong>(task.Post->Total));
  }
  return m;
}

// A missing key reads as an empty string or 0, so an empty map gives a task without a Post and
// with Size 0, for which BarFraction returns 0.
model::Task TaskFromMap(const QVariantMap& map) {
  model::Task t;
  t.ID = map.value("id").toString().toStdString();
  t.Name = map.value("name").toString().toStdString();
  t.Kind = map.value("kind").toString().toStdString();
  t.Status = map.value("status").toString().toStdString();
  t.Size = map.value("size").toLongLong();
  t.Downloaded = map.value("downloaded").toLongLong();
  if (map.contains("postPhase")) {
    t.Post = model::PostState{.Phase = map.value("postPhase").toString().toStdString(),
                              .Done = map.value("postDone").toLongLong(),
                              .Total = map.value("postTotal").toLongLong()};
  }
  return t;
}

QString WidgetsBridge::barTone(const QVariant& task) const { return Q(ToneName(BarTone(TaskFromMap(task.toMap())))); }

double WidgetsBridge::barFraction(const QVariant& task) const { return BarFraction(TaskFromMap(task.toMap())); }

QString WidgetsBridge::statusTone(const QString& status) const {
  return Q(ToneName(StatusTone(status.toStdString())));
}

QString WidgetsBridge::statusText(const QString& status) const {
  // The status is appended as it comes, so a new status needs its own text under the "status."
  // prefix.
  return QString::fromStdString(i18n::T("status." + status.toStdString()));
}

bool WidgetsBridge::badgeKnown(const QString& badge) const { return BadgeColor(badge.toStdString()).has_value(); }

QColor WidgetsBridge::badgeColor(const QString& badge) const {
  auto c = BadgeColor(badge.toStdString());
  return c ? theme::ToQColor(*c) : QColor(Qt::transparent);
}

QString WidgetsBridge::badgeLabel(const QString& badge) const {
  // Leaves before the lookup, so a text is sought only for badges in BadgeColor's table: "dev"
  // asks for "badge.dev". A new badge needs both a colour there and a text.
  if (!badgeKnown(badge)) return {};
  return QString::fromStdString(i18n::T("badge." + badge.toStdString()));
}

}  // namespace wendloft::components
