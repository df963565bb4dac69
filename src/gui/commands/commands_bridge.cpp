/*
 * Turns the command lists and the title menu into plain variant rows for QML and runs commands by
 * ID on the shared model. The constructor, each revision of the model and each change of the text
 * catalog lead to update(), which rebuilds all three lists and signals those that differ. A
 * command started through run() calls the model bridge's changed() afterwards.
 */
#include "gui/commands/commands_bridge.h"

#include <QJSEngine>
#include <QKeyCombination>
#include <QKeySequence>
#include <QQmlEngine>
#include <QVariantMap>

#include "gui/commands/commands.h"
#include "gui/components/texts_bridge.h"
#include "i18n/i18n.h"

namespace wendloft::commands {
namespace {

// Passes the length along because a string_view need not end in a null character.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QVariantMap Row(const Command& c) {
  return {{"id", Q(c.ID)}, {"label", Q(i18n::T(c.Label))}, {"keys", Q(c.Keys())}};
}

// The shortcut in the toolkit's portable notation.
QString Sequence(const Command& c) {
  // Qt::ControlModifier stands for Command on a Mac, which matches kCmdOrCtrl. For "resume-all"
  // the two flags and 'R' give "Ctrl+Shift+R". A Key of 0 has no sequence, so only commands with a
  // shortcut belong here.
  Qt::KeyboardModifiers mods;
  if (c.Mods & kCmdOrCtrl) mods |= Qt::ControlModifier;
  if (c.Mods & kShift) mods |= Qt::ShiftModifier;
  return QKeySequence(QKeyCombination(mods, static_cast<Qt::Key>(c.Key))).toString(QKeySequence::PortableText);
}

QVariantList Items(const std::vector<MenuItem>& items) {
  QVariantList out;
  for (const MenuItem& it : items) {
    QString kind = "separator";
    QString name;
    // Tested before the role because heads such as "window" and "help" have both a Role and a
    // Submenu and must become menus. An item with no submenu, ID or role stays a separator.
    if (!it.Submenu.empty()) {
      kind = "menu";
      // A plain head is named after its key's part behind the first dot: "menu.file" gives "file".
      // Without a dot, find gives npos, and adding 1 wraps to 0, so the whole key is used.
      name = Q(it.Role.empty() ? std::string_view(it.Key).substr(std::string_view(it.Key).find('.') + 1) : it.Role);
    } else if (!it.ID.empty()) {
      kind = "command";
      name = Q(it.ID);
    } else if (!it.Role.empty()) {
      kind = "role";
      name = Q(it.Role);
    }
    out.push_back(QVariantMap{{"name", name},
                              {"kind", kind},
                              {"id", Q(it.ID)},
                              {"role", Q(it.Role)},
                              {"label", Q(it.Label)},
                              {"keys", Q(keys(it.Accel))},
                              {"items", Items(it.Submenu)}});
  }
  return out;
}

}  // namespace

CommandsBridge::CommandsBridge(bridge::ModelBridge* vm, QObject* parent) : QObject(parent), vm_(vm) {
  if (vm_ != nullptr) connect(vm_, &bridge::ModelBridge::revisionChanged, this, &CommandsBridge::update);
  // Told of every change of language.
  auto* texts = new components::TextCatalog(this);
  connect(texts, &components::TextCatalog::revisionChanged, this, &CommandsBridge::update);
  // Fills the lists at once, so the first read doesn't have to wait for a signal.
  update();
}

CommandsBridge* CommandsBridge::create(QQmlEngine* qml, QJSEngine* js) {
  return new CommandsBridge(bridge::ModelBridge::create(qml, js));
}

// Builds into local lists first. When vm_ is null, also after the model bridge is destroyed, they
// stay empty and replace the old rows.
void CommandsBridge::update() {
  QVariantList groups;
  QVariantList shortcuts;
  QVariantList menu;
  if (vm_ != nullptr) {
    viewmodel::Model& m = vm_->model();
    // "search" isn't in MoreGroups, so it is put in front as a group of its own.
    std::vector<std::vector<const Command*>> all{{Find("search")}};
    all.insert(all.end(), MoreGroups().begin(), MoreGroups().end());
    for (const auto& group : all) {
      QVariantList rows;
      for (const Command* c : Offer(m, group)) rows.push_back(Row(*c));
      // A group with nothing on offer is dropped, so QML never gets an empty one.
      if (!rows.empty()) groups.push_back(rows);
    }
    for (const Command* c : Offer(m, Shortcuts())) {
      shortcuts.push_back(QVariantMap{{"id", Q(c->ID)}, {"sequence", Sequence(*c)}});
    }
    // The title bar's items run through run(), on this thread.
    menu = Items(TitleMenu(MenuBar(m, [](const std::function<void()>& fn) { fn(); })));
  }
  // The member is replaced before the signal goes out, so a handler that reads the property gets
  // the new rows.
  if (groups != groups_) {
    groups_ = std::move(groups);
    emit moreGroupsChanged();
  }
  if (shortcuts != shortcuts_) {
    shortcuts_ = std::move(shortcuts);
    emit shortcutsChanged();
  }
  if (menu != menu_) {
    menu_ = std::move(menu);
    emit menuChanged();
  }
}

// The member hides the free function of the same name, hence the qualified call.
QString CommandsBridge::keys(const QString& accel) const { return Q(commands::keys(accel.toStdString())); }

QString CommandsBridge::commandKeys(const QString& id) const {
  const Command* c = Find(id.toStdString());
  return c != nullptr ? Q(c->Keys()) : QString();
}

void CommandsBridge::run(const QString& id) {
  const Command* c = Find(id.toStdString());
  // Asks for availability again, because the caller names the command by ID and the model may have
  // changed since its row was built.
  if (vm_ == nullptr || c == nullptr || !c->Available(vm_->model())) return;
  c->Run(vm_->model());
  vm_->changed();
}

}  // namespace wendloft::commands
