// The push channels pane and its editors as Qt Quick reads them. PushList follows the
// window's page: its rows are a keyed list model (keyed by channel ID) updated in place,
// and every revision of the page reads the list again when the last fetch is 3 seconds old.
// PushDraft shows one open editor, the draft under its channel ID ("" for a new channel),
// and forwards the editor's input to push_editor.h.
//
//   PushList { id: list; page: root.page }
//   PushDraft { page: root.page; channel: "ch-1" }
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "gui/settings/bridge.h"

namespace wendloft::listmodel {
class KeyedListModel;
}

namespace wendloft::settings {

struct pushDraft;

class PushListBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(PushList)
  Q_PROPERTY(wendloft::settings::SettingsBridge* page READ page WRITE setPage NOTIFY pageChanged)
  // Rows keyed by channel ID: name, kindKey, events, busy, editing, on, status, tone (0
  // muted, 1 accent, 2 danger).
  Q_PROPERTY(QObject* rows READ rows CONSTANT)
  Q_PROPERTY(bool empty READ empty NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(bool adding READ adding NOTIFY changed)
  // [{key: kind, labelKey}] in the add menu's order.
  Q_PROPERTY(QVariantList kinds READ kinds CONSTANT)
  // The channel whose deletion waits for an answer, and its name as typed.
  Q_PROPERTY(QString deleting READ deleting NOTIFY changed)
  Q_PROPERTY(QString deleteName READ deleteName NOTIFY changed)

 public:
  explicit PushListBridge(QObject* parent = nullptr);

  SettingsBridge* page() const { return page_; }
  void setPage(SettingsBridge* page);
  QObject* rows() const;
  bool empty() const;
  QString error() const;
  bool adding() const;
  QVariantList kinds() const;
  QString deleting() const;
  QString deleteName() const;

  // The pane's timer: reads the list again when it is due.
  Q_INVOKABLE void load();
  Q_INVOKABLE void setOn(const QString& id, bool on);
  Q_INVOKABLE void test(const QString& id);
  Q_INVOKABLE void edit(const QString& id);
  Q_INVOKABLE void add(const QString& kind);
  Q_INVOKABLE void confirmDelete();
  Q_INVOKABLE void cancelDelete();

 signals:
  void pageChanged();
  void changed();

 private:
  Page* record() const { return page_ ? &page_->page() : nullptr; }
  void refresh();
  void wrote();

  listmodel::KeyedListModel* rows_;
  QPointer<SettingsBridge> page_;
  QMetaObject::Connection follow_;
};

class PushDraftBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(PushDraft)
  Q_PROPERTY(wendloft::settings::SettingsBridge* page READ page WRITE setPage NOTIFY pageChanged)
  Q_PROPERTY(QString channel READ channel WRITE setChannel NOTIFY pageChanged)
  // The element keys' part: the channel ID, or "new".
  Q_PROPERTY(QString prefix READ prefix NOTIFY pageChanged)
  Q_PROPERTY(bool open READ open NOTIFY changed)
  Q_PROPERTY(QString kind READ kind NOTIFY changed)
  Q_PROPERTY(QString name READ name NOTIFY changed)
  Q_PROPERTY(QString server READ server NOTIFY changed)
  Q_PROPERTY(QString chat READ chat NOTIFY changed)
  Q_PROPERTY(QString group READ group NOTIFY changed)
  Q_PROPERTY(QString sound READ sound NOTIFY changed)
  Q_PROPERTY(QString icon READ icon NOTIFY changed)
  Q_PROPERTY(QString body READ body NOTIFY changed)
  Q_PROPERTY(QString method READ method NOTIFY changed)
  Q_PROPERTY(QString hint READ hint NOTIFY changed)
  // [{event, key, on}] in the fixed order.
  Q_PROPERTY(QVariantList events READ events NOTIFY changed)
  // The credentials: look (0 a field, 1 a field with Keep, 2 "Set"), again (the held value
  // is asked again) and what was typed.
  Q_PROPERTY(int secretLook READ secretLook NOTIFY changed)
  Q_PROPERTY(bool secretAgain READ secretAgain NOTIFY changed)
  Q_PROPERTY(QString secretText READ secretText NOTIFY changed)
  Q_PROPERTY(int encryptLook READ encryptLook NOTIFY changed)
  Q_PROPERTY(bool encryptAgain READ encryptAgain NOTIFY changed)
  Q_PROPERTY(QString encryptText READ encryptText NOTIFY changed)
  // Rows keyed "h0", "h1", …: name, look, again, text.
  Q_PROPERTY(QObject* headers READ headers CONSTANT)
  Q_PROPERTY(bool canAddHeader READ canAddHeader NOTIFY changed)
  // [{key, label}] in the select's order.
  Q_PROPERTY(QVariantList methods READ methods CONSTANT)
  Q_PROPERTY(bool testing READ testing NOTIFY changed)
  Q_PROPERTY(QString note READ note NOTIFY changed)
  Q_PROPERTY(bool noteBad READ noteBad NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(QString placeholders READ placeholders CONSTANT)
  Q_PROPERTY(QString telegramServer READ telegramServer CONSTANT)
  Q_PROPERTY(QString barkServer READ barkServer CONSTANT)

 public:
  explicit PushDraftBridge(QObject* parent = nullptr);

  SettingsBridge* page() const { return page_; }
  void setPage(SettingsBridge* page);
  QString channel() const { return id_; }
  void setChannel(const QString& id);
  QString prefix() const { return id_.isEmpty() ? QStringLiteral("new") : id_; }
  bool open() const { return draft() != nullptr; }
  QString kind() const;
  QString name() const;
  QString server() const;
  QString chat() const;
  QString group() const;
  QString sound() const;
  QString icon() const;
  QString body() const;
  QString method() const;
  QString hint() const;
  QVariantList events() const;
  int secretLook() const;
  bool secretAgain() const;
  QString secretText() const;
  int encryptLook() const;
  bool encryptAgain() const;
  QString encryptText() const;
  QObject* headers() const;
  bool canAddHeader() const;
  QVariantList methods() const;
  bool testing() const;
  QString note() const;
  bool noteBad() const;
  QString error() const;
  QString placeholders() const;
  QString telegramServer() const;
  QString barkServer() const;

  // A plain field by its key's name: "name", "server", "chat", "group", "sound", "icon", "body".
  Q_INVOKABLE void setField(const QString& field, const QString& text);
  Q_INVOKABLE void setMethod(const QString& method);
  Q_INVOKABLE void setEvent(const QString& event, bool on);
  // A credential field: "secret", "encrypt" or "hv" and the header's position.
  Q_INVOKABLE void typeSecret(const QString& field, const QString& text);
  Q_INVOKABLE void change(const QString& field);
  Q_INVOKABLE void keep(const QString& field);
  Q_INVOKABLE void clear(const QString& field);
  Q_INVOKABLE void setHeaderName(int at, const QString& text);
  Q_INVOKABLE void addHeader();
  Q_INVOKABLE void removeHeader(int at);
  // Whether the name field takes the focus now (once, after the draft was made).
  Q_INVOKABLE bool takeFocus();
  Q_INVOKABLE void test();
  Q_INVOKABLE void save();
  Q_INVOKABLE void cancel();
  Q_INVOKABLE void askDelete();

 signals:
  void pageChanged();
  void changed();

 private:
  pushDraft* draft() const;
  Page* record() const { return page_ ? &page_->page() : nullptr; }
  void refresh();
  // An edit that only the editor shows: nothing else reads the page again.
  void edited();
  // An edit the pane shows too.
  void wrote();

  listmodel::KeyedListModel* headers_;
  QPointer<SettingsBridge> page_;
  QMetaObject::Connection follow_;
  QString id_;
};

}  // namespace wendloft::settings
