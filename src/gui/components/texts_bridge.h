// The catalog texts as Qt Quick reads them. QML reads them through the singleton Texts
// (Texts.qml), whose functions read TextCatalog's revision, so that every binding that
// shows a text reads it again after a change of language.
//
//   Text { text: Texts.t("nav.downloads") }
//   Text { text: Texts.fill("speed.summary", {Active: 3, Paused: 1}) }
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace wendloft::components {

// Makes the catalog language closest to the tag current and tells every TextCatalog.
void SetLanguage(const QString& tag);
// Tells every TextCatalog that the language changed (after i18n::SetLanguage).
void LanguageChanged();

class TextCatalog : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
  Q_PROPERTY(QString language READ language NOTIFY revisionChanged)

 public:
  explicit TextCatalog(QObject* parent = nullptr);

  int revision() const;
  QString language() const;

  // The key's text filled from the parameters (numbers stay numbers, for plurals).
  Q_INVOKABLE QString text(const QString& key, const QVariantMap& params) const;
  Q_INVOKABLE QString speed(double bytes_per_second) const;
  Q_INVOKABLE QString bytes(double bytes) const;
  // A moment (Unix milliseconds) as a time of day relative to now.
  Q_INVOKABLE QString at(double ms, double now_ms) const;
  Q_INVOKABLE void setLanguage(const QString& tag) const { SetLanguage(tag); }

 signals:
  void revisionChanged();
};

}  // namespace wendloft::components
