/*
 * Hands catalog texts and formatted numbers to QML and makes shown texts refresh after a change of
 * language. SetLanguage switches the catalog, then LanguageChanged raises a counter and emits the
 * Hub's signal, which each TextCatalog passes on as revisionChanged, so that bindings that read
 * the revision run again.
 */
#include "gui/components/texts_bridge.h"

#include <atomic>
#include <cmath>
#include <string>

#include "base/time.h"
#include "i18n/i18n.h"

namespace wendloft::components {
namespace {

// The language changes so far; every TextCatalog reports it as its revision.
std::atomic<int> changes{0};

// Tells the catalogs of every engine at once.
class Hub : public QObject {
  Q_OBJECT

 public:
  static Hub& Get() {
    // Never deleted, so no catalog can outlive it during shutdown.
    static Hub* hub = new Hub;
    return *hub;
  }

 signals:
  void changed();
};

// Rounds halves away from zero: 2.5 gives 3.
std::int64_t Whole(double v) { return static_cast<std::int64_t>(std::llround(v)); }

}  // namespace

void SetLanguage(const QString& tag) {
  i18n::SetLanguage(tag.toStdString());
  LanguageChanged();
}

void LanguageChanged() {
  // Raised before the signal, so that a binding woken by it reads the new revision.
  ++changes;
  emit Hub::Get().changed();
}

TextCatalog::TextCatalog(QObject* parent) : QObject(parent) {
  connect(&Hub::Get(), &Hub::changed, this, &TextCatalog::revisionChanged);
}

int TextCatalog::revision() const { return changes.load(); }

QString TextCatalog::language() const { return QString::fromStdString(i18n::Language()); }

QString TextCatalog::text(const QString& key, const QVariantMap& params) const {
  i18n::Params p;
  for (auto it = params.begin(); it != params.end(); ++it) {
    const QVariant& v = it.value();
    switch (v.typeId()) {
      case QMetaType::Int:
      case QMetaType::LongLong:
      case QMetaType::UInt:
      case QMetaType::ULongLong:
        p.emplace(it.key().toStdString(), static_cast<std::int64_t>(v.toLongLong()));
        break;
      case QMetaType::Double:
        // 2.0 equals its truncated value and is stored as the integer 2, which can pick a plural
        // form; 2.5 falls through and is stored as text.
        if (std::trunc(v.toDouble()) == v.toDouble()) {
          p.emplace(it.key().toStdString(), Whole(v.toDouble()));
          break;
        }
        [[fallthrough]];
      default:
        p.emplace(it.key().toStdString(), v.toString().toStdString());
    }
  }
  return QString::fromStdString(i18n::T(key.toStdString(), p));
}

QString TextCatalog::speed(double bytes_per_second) const {
  return QString::fromStdString(i18n::Speed(Whole(bytes_per_second)));
}

QString TextCatalog::bytes(double bytes) const { return QString::fromStdString(i18n::Bytes(Whole(bytes))); }

QString TextCatalog::at(double ms, double now_ms) const {
  return QString::fromStdString(i18n::At(base::FromUnixMilli(Whole(ms)), base::FromUnixMilli(Whole(now_ms))));
}

}  // namespace wendloft::components

#include "texts_bridge.moc"
