/*
 * Hands the frame functions' results to QML as variants and strings, and takes QML's drops to the
 * model. The model bridge's revisionChanged runs update(), which compares freshly read limit rows
 * with the stored ones before it signals. The drop methods write to the model themselves, so they
 * call vm_->changed() afterwards to report it. vm_ can be null; the methods that use it check
 * first.
 */
#include "gui/frame/frame_bridge.h"

#include <QJSEngine>
#include <QQmlEngine>
#include <QVariantMap>

#include <cmath>

#include "gui/commands/commands.h"
#include "gui/frame/frame.h"

namespace wendloft::frame {
namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

FrameBridge::FrameBridge(bridge::ModelBridge* vm, QObject* parent) : QObject(parent), vm_(vm) {
  if (vm_ != nullptr) connect(vm_, &bridge::ModelBridge::revisionChanged, this, &FrameBridge::update);
}

void FrameBridge::update() {
  if (QVariantList limits = readLimits(); limits != limits_) {
    limits_ = std::move(limits);
    emit limitsChanged();
  }
  emit changed();
}

void FrameBridge::setLimitsShown(bool shown) {
  if (shown == limitsShown_) return;
  limitsShown_ = shown;
  // Refilled before the signal, because a QML binding reads limits() while the signal is handled.
  // On hiding, readLimits() gives no rows and the list empties.
  limits_ = readLimits();
  emit limitsChanged();
}

FrameBridge* FrameBridge::create(QQmlEngine* qml, QJSEngine* js) {
  return new FrameBridge(bridge::ModelBridge::create(qml, js));
}

QVariantList FrameBridge::navigation() const {
  QVariantList out;
  for (const NavEntry& e : Navigation()) {
    out.push_back(QVariantMap{{"page", e.Page}, {"label", Q(e.Label)}, {"keys", Q(commands::keys(e.Accel))}});
  }
  return out;
}

QString FrameBridge::chip() const {
  if (vm_ == nullptr) return "idle";
  switch (chipState(vm_->model().Overview)) {
    case Chip::kSpeed:
      return "speed";
    case Chip::kPaused:
      return "paused";
    case Chip::kIdle:
      break;
  }
  return "idle";
}

QVariantList FrameBridge::readLimits() const {
  QVariantList out;
  if (vm_ == nullptr || !limitsShown_) return out;
  viewmodel::Model& m = vm_->model();
  const std::int64_t current = m.Overview.SpeedLimit;
  for (std::int64_t v : quickLimits(current, scheduledLimit(m))) {
    // QML numbers are doubles, exact for whole numbers up to 2^53. The key holds the plain
    // integer: 3 MiB gives "limit3145728".
    out.push_back(QVariantMap{{"value", static_cast<double>(v)},
                              {"key", "limit" + QString::number(v)},
                              {"checked", v == current}});
  }
  return out;
}

double FrameBridge::nodeRoom(double window_width, double group_width, double inset) const {
  return frame::nodeRoom(static_cast<float>(window_width), static_cast<float>(group_width), static_cast<float>(inset));
}

bool FrameBridge::dropFiles(const QList<QUrl>& urls) {
  std::vector<std::string> paths;
  for (const QUrl& u : urls) {
    if (u.isLocalFile()) paths.push_back(u.toLocalFile().toStdString());
  }
  // URLs that are not local files were left out above, so a drop of web links alone gives false
  // and leaves the model as it was.
  if (vm_ == nullptr || paths.empty()) return false;
  frame::dropFiles(vm_->model(), paths);
  vm_->changed();
  return true;
}

bool FrameBridge::dropText(const QString& text) {
  if (vm_ == nullptr || !frame::dropText(vm_->model(), text.toStdString())) return false;
  vm_->changed();
  return true;
}

QStringList FrameBridge::dropFormats() const {
  QStringList out;
  for (std::string_view f : kDropFormats) out << Q(f);
  return out;
}

}  // namespace wendloft::frame
