/*
 * Connects the New Download panel in Qt Quick to the view model. Getters read the model and
 * convert its texts; actions change the model and then call touched(), which leads to changed().
 * That signal first rebuilds the two keyed lists and then lets QML read the properties again.
 * Without a view model the lists are empty and the actions leave everything as it is.
 * AddStateObject keeps the frame hold of one host, and FrameTick gives QML a signal before a frame
 * is drawn.
 */
#include "gui/panels/add/add_bridge.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJSEngine>
#include <QMimeData>
#include <QQmlEngine>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <chrono>

#include "base/context.h"
#include "base/utf8.h"
#include "gui/components/texts_bridge.h"
#include "gui/panels/add/advanced.h"
#include "gui/panels/add/batch_layer.h"
#include "gui/panels/add/route.h"
#include "gui/present/present.h"
#include "i18n/i18n.h"

namespace wendloft::panels {
namespace {

// The length is passed along because a string_view need not end in a null byte.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QStringList List(const std::vector<std::string>& v) {
  QStringList out;
  for (const std::string& s : v) out.push_back(Q(s));
  return out;
}

}  // namespace

// The role lists fix the order of the values in updateRows(): a row there gives its key first and
// then one value per role, in this order. A role added here needs a value in each row built there.
AddBridge::AddBridge(bridge::ModelBridge* vm, components::ToastQueue* toasts, QObject* parent)
    : QObject(parent),
      vm_(vm),
      toasts_(toasts),
      rows_(new listmodel::KeyedListModel(
          {"kind", "group", "link", "name", "count", "options", "methods", "closed", "url", "on", "exists"}, this)),
      headers_(new listmodel::KeyedListModel({"name", "value", "empty", "bad"}, this)) {
  // The list follows first, so that views reading it on the change see the new rows.
  connect(this, &AddBridge::changed, this, &AddBridge::updateRows, Qt::DirectConnection);
  // Both sources lead to changed() rather than to updateRows(), so the lists and the properties
  // are renewed together.
  if (vm_) connect(vm_, &bridge::ModelBridge::revisionChanged, this, &AddBridge::changed);
  // Labels and batch rows hold translated texts, so a new catalog revision must refresh them even
  // when the model stays the same.
  auto* texts = new components::TextCatalog(this);
  connect(texts, &components::TextCatalog::revisionChanged, this, &AddBridge::changed);
  // No signal has fired yet, so the first rows are filled in directly.
  updateRows();
}

AddBridge* AddBridge::create(QQmlEngine* qml, QJSEngine* js) {
  auto* b = new AddBridge(bridge::ModelBridge::create(qml, js), components::ToastQueue::of(*qml));
  // The bridge is made without a parent, so the JavaScript side becomes its owner and deletes it.
  QJSEngine::setObjectOwnership(b, QJSEngine::JavaScriptOwnership);
  return b;
}

void AddBridge::touched() {
  // With a view model, changed() comes back through the revisionChanged connection, and other
  // bridges on the same view model hear of the edit too. Emitting it here as well would rebuild
  // the lists twice.
  if (vm_) {
    vm_->changed();
  } else {
    emit changed();
  }
}

bool AddBridge::adding() const { return model() && model()->Adding; }
QString AddBridge::draft() const { return model() ? Q(model()->Draft) : QString(); }
bool AddBridge::batch() const { return model() && model()->Lines.has_value(); }
QString AddBridge::layer() const { return model() ? Q(LayerOf(*model())) : QString(); }
QString AddBridge::hintText() const { return model() ? Q(hint(*model())) : QString(); }

QVariantList AddBridge::chips() const {
  QVariantList out;
  if (!model()) return out;
  // The labels are translated at each read, so changed() is enough to renew them after a switch of
  // language.
  for (const KeyChip& c : keyChips(*model())) out.push_back(QVariantMap{{"glyph", Q(c.glyph)}, {"label", Q(i18n::T(c.label))}});
  return out;
}

QVariantList AddBridge::candidates() const {
  QVariantList out;
  if (!model()) return out;
  // The order of Candidates is kept, because selected() and pickMethod() speak in indices of this
  // list.
  for (const model::Handler& h : model()->Candidates) {
    const std::string name = present::HandlerName(h), provider = present::Provider(h);
    QStringList tags;
    for (const std::string& t : h.Tags) tags.push_back(Q(present::Tag(t, h)));
    out.push_back(QVariantMap{{"id", Q(h.ID)},
                              {"name", Q(name)},
                              {"provider", Q(provider)},
                              {"label", Q(name + " · " + provider)},
                              {"badge", Q(h.Badge)},
                              {"tags", tags}});
  }
  return out;
}

int AddBridge::selected() const { return model() ? model()->Selected : 0; }

bool AddBridge::methodsShown() const {
  const viewmodel::Model* m = model();
  // Follows the methods case of LayerOf(), but tests neither Adding nor Configuring().
  return m && !m->Choosing && !m->Lines && m->Candidates.size() > 1 && m->ShowMethods;
}

QString AddBridge::rememberLabel() const {
  if (!model()) return {};
  const std::string site = model()->Site();
  // The label names the site, so without a site it is empty.
  return site.empty() ? QString() : Q(i18n::T("add.remember", {{"Site", site}}));
}

bool AddBridge::remember() const { return model() && model()->Remember; }

void AddBridge::setRemember(bool on) {
  // An equal value returns before touched(), so a control that writes back the value it is bound
  // to starts no new round of updates.
  if (!model() || model()->Remember == on) return;
  model()->Remember = on;
  touched();
}

bool AddBridge::choosing() const { return model() && model()->Choosing; }
bool AddBridge::configuring() const { return model() && model()->Configuring(); }
bool AddBridge::resolving() const { return model() && model()->Resolving; }

QString AddBridge::resolveError() const {
  if (!model() || !model()->ResolveErr) return {};
  return Q(present::Error(model()->ResolveErr));
}

bool AddBridge::resolved() const { return model() && model()->Resolved.has_value(); }

QString AddBridge::title() const {
  if (!model() || !model()->Resolved) return {};
  return Q(heading(*model()->Resolved).title);
}

QString AddBridge::subtitle() const {
  if (!model() || !model()->Resolved) return {};
  return Q(heading(*model()->Resolved).subtitle);
}

QVariantList AddBridge::options() const {
  QVariantList out;
  viewmodel::Model* m = model();
  if (!m) return out;
  // This picker only reads, so it can be const; the actions below make their own to change the
  // picks.
  const ModelPicker p(*m);
  for (const OptionRow& r : optionRows(m->Options, p)) {
    QVariantList on;
    for (bool b : r.on) on.push_back(b);
    out.push_back(QVariantMap{{"key", Q(r.key)},
                              {"text", Q(r.text)},
                              {"control", Q(r.control)},
                              {"entries", List(r.entries)},
                              {"on", on},
                              {"checked", r.checked},
                              {"index", r.index},
                              {"label", Q(i18n::T("add.option.switch", {{"Name", r.text}}))}});
  }
  return out;
}

QString AddBridge::rememberPicksLabel() const {
  // Without options there are no picks to remember, so the label is empty even when the site is
  // known.
  if (!model() || model()->Options.empty()) return {};
  const std::string site = model()->Site();
  return site.empty() ? QString() : Q(i18n::T("add.remember_picks", {{"Site", site}}));
}

bool AddBridge::rememberPicks() const { return model() && model()->RememberPicks; }

void AddBridge::setRememberPicks(bool on) {
  if (!model() || model()->RememberPicks == on) return;
  model()->RememberPicks = on;
  touched();
}

bool AddBridge::submitEnabled() const { return model() && panels::submitEnabled(*model()); }
bool AddBridge::browser() const { return model() && model()->Browser != nullptr; }
bool AddBridge::routeShown() const { return model() && model()->RouteShown(); }

void AddBridge::setDraft(const QString& text) {
  viewmodel::Model* m = model();
  if (!m) return;
  std::string t = text.toStdString();
  // Text that the field echoes back after a refresh is no edit and must not reach DraftChanged().
  if (t == m->Draft) return;
  m->Draft = std::move(t);
  // The model is told once the new text is in place, and the views once the model has dealt with
  // it.
  m->DraftChanged();
  touched();
}

bool AddBridge::paste(const QString& text) {
  viewmodel::Model* m = model();
  if (!m) return false;
  auto next = pasted(m->Draft, text.toStdString());
  // False leaves the draft as it was and lets the field paste the text itself; after true the
  // joined draft is already set.
  if (!next) return false;
  m->Draft = std::move(*next);
  m->DraftChanged();
  touched();
  return true;
}

bool AddBridge::pasteClipboard() {
  const QClipboard* clip = QGuiApplication::clipboard();
  const QMimeData* data = clip ? clip->mimeData() : nullptr;
  if (data == nullptr || !data->hasText()) return false;
  // The limit is tested twice. This test spares the conversion of a huge text, and pasted()
  // repeats it on the UTF-8 bytes: 6 Mi Chinese characters pass here as 6 Mi units, but make 18
  // MiB and are refused there.
  const QString text = data->text();
  // UTF-16 units: a byte count is at least as large.
  if (static_cast<std::size_t>(text.size()) > kMaxPaste) return false;
  return paste(text);
}

void AddBridge::submit() {
  viewmodel::Model* m = model();
  if (!m) return;
  const std::string toast = panels::submit(base::Background(), *m);
  if (!toast.empty() && toasts_) toasts_->show(Q(toast));
  // Runs without a toast as well, since the call may have moved the panel on to the choice.
  touched();
}

void AddBridge::pickMethod(int index) {
  viewmodel::Model* m = model();
  if (!m || index < 0 || static_cast<std::size_t>(index) >= m->Candidates.size()) return;
  // The selection is set first, so that submit() works with the method just clicked. One click
  // thus selects and submits, unless the method needs a choice.
  m->Selected = index;
  submit();
}

void AddBridge::moveSelection(int step) {
  viewmodel::Model* m = model();
  if (!m) return;
  m->MoveSelection(step);
  touched();
}

void AddBridge::toggleChip(const QString& key, int index) {
  viewmodel::Model* m = model();
  if (!m) return;
  ModelPicker p(*m);
  panels::toggleChip(m->Options, p, key.toStdString(), index);
  touched();
}

void AddBridge::flip(const QString& key, bool on) {
  viewmodel::Model* m = model();
  if (!m) return;
  ModelPicker p(*m);
  panels::flip(p, key.toStdString(), on);
  touched();
}

void AddBridge::chooseIndex(const QString& key, int index) {
  viewmodel::Model* m = model();
  if (!m) return;
  ModelPicker p(*m);
  panels::choose(m->Options, p, key.toStdString(), index);
  touched();
}

void AddBridge::chooseEntry(const QString& key, const QString& text) {
  viewmodel::Model* m = model();
  if (!m) return;
  ModelPicker p(*m);
  const std::string k = key.toStdString();
  // The rows are built again because an entry's text depends on the control: a select adds the
  // detail, segments do not. Entries match the option's values one to one, so the index found in
  // the row also picks the value.
  for (const OptionRow& r : optionRows(m->Options, p)) {
    if (r.key != k) continue;
    panels::choose(m->Options, p, k, entryIndex(r, text.toStdString()));
    break;
  }
  touched();
}

void AddBridge::openBrowser() {
  viewmodel::Model* m = model();
  if (!m) return;
  // A copy and not a view into the draft, so the address stays valid if the draft changes during
  // the call.
  const std::string address(base::TrimSpace(m->Draft));
  m->Adding = false;
  m->OpenBrowser(address);
  touched();
}

void AddBridge::close() {
  viewmodel::Model* m = model();
  if (!m || !m->Adding) return;
  m->CloseAdd();
  touched();
}

int AddBridge::revision() const { return vm_ ? vm_->revision() : 0; }

// --- the route card

QVariantMap AddBridge::route() const {
  const viewmodel::Model* m = model();
  if (!m) return {};
  const RouteCardView card = routeCard(*m);
  QVariantList chips;
  for (const RouteChip& c : card.chips)
    chips.push_back(QVariantMap{{"key", Q(c.key)}, {"label", Q(c.label)}, {"value", Q(c.value)}, {"on", c.on}});
  return {{"title", Q(card.title)},
          {"reason", Q(card.reason)},
          {"change", card.change},
          {"open", m->RouteOpen},
          {"chips", chips}};
}

void AddBridge::flipRoute() {
  viewmodel::Model* m = model();
  if (!m) return;
  m->RouteOpen = !m->RouteOpen;
  touched();
}

void AddBridge::chooseEngine(const QString& value) {
  viewmodel::Model* m = model();
  if (!m) return;
  m->ChooseEngine(value.toStdString());
  touched();
}

// --- the advanced options

QVariantMap AddBridge::saveDir() const {
  const viewmodel::Model* m = model();
  // Without a client the map is empty, so the view finds neither key.
  if (!m || !m->Client) return {};
  const FolderRow row = panels::saveDir(*m);
  return {{"folder", Q(row.folder)}, {"own", row.own}};
}

void AddBridge::chooseFolder() {
  viewmodel::Model* m = model();
  if (!m || !m->Client || !m->Desktop) return;
  // The answer may come after this bridge is gone. The QPointer is null by then and the callback
  // does nothing. The model is fetched again for the same reason, instead of keeping m in the
  // capture.
  QPointer<AddBridge> self(this);
  m->Desktop->ChooseFolder(panels::saveDir(*m).start, [self](const std::string& folder) {
    if (!self || !self->model()) return;
    self->model()->SetSaveDir(folder);
    self->touched();
  });
}

void AddBridge::resetSaveDir() {
  viewmodel::Model* m = model();
  if (!m || !m->Client) return;
  m->SetSaveDir("");
  touched();
}

int AddBridge::threadsChoice() const { return model() ? panels::threadsChoice(*model()) : 0; }
int AddBridge::threads() const { return model() ? model()->Threads : 0; }
int AddBridge::minThreads() const { return kMinThreads; }
int AddBridge::maxThreads() const { return kMaxThreads; }

QStringList AddBridge::threadChoices() const {
  // The order matters: the view shows the current choice, and reports a new one, as an index into
  // this list.
  return {Q(i18n::T("add.advanced.settings")), Q(i18n::T("add.advanced.custom"))};
}

QStringList AddBridge::proxyChoices() const { return List(panels::proxyChoices()); }
int AddBridge::proxy() const { return model() ? model()->Proxy : 0; }
bool AddBridge::proxyCustom() const { return model() && model()->Proxy == viewmodel::kProxyChoiceCustom; }
QString AddBridge::proxyURL() const { return model() ? Q(model()->ProxyURL) : QString(); }
QString AddBridge::proxyPlaceholder() const { return QStringLiteral("socks5://127.0.0.1:7890"); }
bool AddBridge::headerAsText() const { return model() && model()->HeaderAsText; }
QString AddBridge::header() const { return model() ? Q(model()->Header) : QString(); }

QStringList AddBridge::headerNames() const {
  QStringList out;
  for (std::string_view n : kHeaderNames) out.push_back(Q(n));
  return out;
}

void AddBridge::chooseThreads(int index) {
  viewmodel::Model* m = model();
  if (!m || !m->Client) return;
  panels::chooseThreads(*m, index);
  touched();
}

void AddBridge::setThreads(double value) {
  viewmodel::Model* m = model();
  if (!m) return;
  panels::setThreads(*m, value);
  touched();
}

void AddBridge::chooseProxy(int index) {
  viewmodel::Model* m = model();
  if (!m) return;
  panels::chooseProxy(*m, index);
  touched();
}

void AddBridge::setProxyURL(const QString& text) {
  viewmodel::Model* m = model();
  if (!m) return;
  std::string t = text.toStdString();
  if (t == m->ProxyURL) return;
  m->ProxyURL = std::move(t);
  touched();
}

void AddBridge::setHeader(const QString& text) {
  viewmodel::Model* m = model();
  if (!m) return;
  std::string t = text.toStdString();
  if (t == m->Header) return;
  m->Header = std::move(t);
  touched();
}

void AddBridge::setHeaderAsText(bool on) {
  viewmodel::Model* m = model();
  if (!m) return;
  m->SetHeaderAsText(on);
  // The rows are settled after the switch, so that the work is done on the rows the switch leaves.
  // The -1 stands for no focused row.
  if (!on) settleHeaderRows(m->HeaderRows, -1);
  touched();
}

void AddBridge::setHeaderName(int row, const QString& text) {
  viewmodel::Model* m = model();
  if (!m) return;
  // The row being typed in is passed as the focused one to both calls, whereas an edit of a value
  // passes -1. The settling comes first, so the new name is written into settled rows.
  settleHeaderRows(m->HeaderRows, row);
  panels::setHeaderName(m->HeaderRows, row, text.toStdString(), row);
  touched();
}

void AddBridge::setHeaderValue(int row, const QString& text) {
  viewmodel::Model* m = model();
  if (!m) return;
  settleHeaderRows(m->HeaderRows, -1);
  panels::setHeaderValue(m->HeaderRows, row, text.toStdString(), -1);
  touched();
}

void AddBridge::removeHeaderRow(int row, int focused) {
  viewmodel::Model* m = model();
  if (!m) return;
  panels::removeHeaderRow(m->HeaderRows, row, focused);
  touched();
}

void AddBridge::headerLeft(int focused) {
  viewmodel::Model* m = model();
  if (!m) return;
  settleHeaderRows(m->HeaderRows, focused);
  touched();
}

QVariantMap AddBridge::headerFooter(int focused) const {
  const viewmodel::Model* m = model();
  if (!m) return {};
  const HeaderFooter f = panels::headerFooter(*m, focused);
  return {{"text", Q(f.text)}, {"bad", f.bad}, {"mode", Q(f.mode)}};
}

int AddBridge::badHeaderRow(int focused) const {
  return model() ? panels::badHeaderRow(model()->HeaderRows, focused) : 0;
}

// --- the batch layer

viewmodel::LinkGroup* AddBridge::group(int index) const {
  viewmodel::Model* m = model();
  // The one check for the actions and menus of a group: no model, no batch or an index out of
  // range gives null. The group still belongs to the batch, so callers use the pointer at once and
  // do not keep it.
  if (!m || !m->Batch || index < 0 || static_cast<std::size_t>(index) >= m->Batch->Groups.size()) return nullptr;
  return m->Batch->Groups[static_cast<std::size_t>(index)].get();
}

void AddBridge::updateRows() {
  const viewmodel::Model* m = model();
  QList<listmodel::KeyedRow> headers;
  if (m) {
    // A copy, so that the blank row for a new header never enters the model.
    std::vector<viewmodel::HeaderRow> shown = m->HeaderRows;
    // No headers give one blank row and one filled header gives two rows; a list that already ends
    // in a blank row gains none.
    if (shown.empty() || !shown.back().Empty()) shown.emplace_back();
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const viewmodel::HeaderRow& r = shown[i];
      // The key is the position, so row0 stays row0 while its name is typed, and the list updates
      // that row instead of replacing it.
      headers.push_back({QString("row%1").arg(i), {Q(r.Name), Q(r.Value), r.Empty(), r.Bad()}});
    }
  }
  // Also runs without a model, which empties the list.
  headers_->Update(std::move(headers));

  QList<listmodel::KeyedRow> rows;
  if (m && m->Batch) {
    for (const batchRow& r : panels::batchRows(*m->Batch)) {
      const viewmodel::LinkGroup& g = *m->Batch->Groups[static_cast<std::size_t>(r.group)];
      const auto gi = static_cast<int>(r.group);
      // A negative link marks the header line of a group. Header and link rows fill all eleven
      // roles, with blanks, -1 or false where a role does not apply.
      if (r.link < 0) {
        const GroupHeader h = groupHeader(g);
        rows.push_back({QString("group%1").arg(gi),
                        {"group", gi, -1, Q(h.name), Q(h.count), Q(h.options), h.methods, h.closed, QString(), false, false}});
        continue;
      }
      const viewmodel::DraftLink& l = g.Links[static_cast<std::size_t>(r.link)];
      // The dash keeps the keys apart: link 11 of group 1 is "link1-11" and link 1 of group 11 is
      // "link11-1".
      rows.push_back({QString("link%1-%2").arg(gi).arg(r.link),
                      {"link", gi, static_cast<int>(r.link), QString(), QString(), QString(), false, false, Q(l.URL), l.On, l.Exists}});
    }
  }
  // Without a batch the new list is empty, which removes the rows of an earlier batch.
  rows_->Update(std::move(rows));
}

int AddBridge::batchListHeight() const {
  const viewmodel::Model* m = model();
  // Headers and links are both rows of batchRows(), so both count towards the height.
  return m && m->Batch ? listHeight(panels::batchRows(*m->Batch).size()) : 0;
}

QString AddBridge::batchSummary() const {
  const viewmodel::Model* m = model();
  return m && m->Batch ? Q(panels::batchSummary(*m->Batch)) : QString();
}

QString AddBridge::batchInvalid() const {
  const viewmodel::Model* m = model();
  return m && m->Batch ? Q(invalidWarning(*m->Batch)) : QString();
}

QString AddBridge::batchTooMany() const {
  const viewmodel::Model* m = model();
  return m && m->Batch ? Q(tooManyWarning(*m->Batch)) : QString();
}

QString AddBridge::batchSaveLine() const {
  const viewmodel::Model* m = model();
  return m && m->Batch ? Q(saveLine(*m)) : QString();
}

QString AddBridge::batchAddLabel() const {
  const viewmodel::Model* m = model();
  return m && m->Batch ? Q(addLabel(*m->Batch)) : QString();
}

int AddBridge::batchCount() const {
  const viewmodel::Model* m = model();
  return m && m->Batch ? static_cast<int>(m->Batch->Count()) : 0;
}

bool AddBridge::batchFolder() const { return model() && model()->BatchFolder; }

void AddBridge::setBatchFolder(bool on) {
  viewmodel::Model* m = model();
  if (!m || m->BatchFolder == on) return;
  m->BatchFolder = on;
  touched();
}

bool AddBridge::batchPaused() const { return model() && model()->BatchPaused; }

void AddBridge::setBatchPaused(bool on) {
  viewmodel::Model* m = model();
  if (!m) return;
  panels::setBatchPaused(*m, on);
  touched();
}

bool AddBridge::batchScheduled() const { return model() && model()->BatchScheduled; }

void AddBridge::setBatchScheduled(bool on) {
  viewmodel::Model* m = model();
  if (!m) return;
  panels::setBatchScheduled(*m, on, m->Clock ? m->Clock() : std::chrono::system_clock::now());
  touched();
}

QVariantMap AddBridge::batchAt() const {
  const viewmodel::Model* m = model();
  if (!m) return {};
  // BatchAt is a point in time, and the view edits it as hour and minute of the local day, so it
  // is split in local time.
  const base::LocalTime at = base::ToLocal(m->BatchAt);
  return {{"hour", at.hour}, {"minute", at.minute}, {"twelveHour", twelveHour()}, {"periodFirst", periodFirst()}};
}

void AddBridge::setLink(int group, int link, bool on) {
  viewmodel::Model* m = model();
  if (!m) return;
  m->SetLink(group, link, on);
  touched();
}

void AddBridge::toggleGroup(int index) {
  viewmodel::LinkGroup* g = group(index);
  if (!g) return;
  // The flag is kept in the group and not in the row, so it outlasts the rebuild of the rows that
  // follows.
  g->Closed = !g->Closed;
  touched();
}

namespace {

// Calls itself for the nested items; an item without any gets an empty list, which ends the
// descent. The index is handed through unchanged, so that the view can report it back.
QVariantList Menu(const std::vector<MenuItem>& items) {
  QVariantList out;
  for (const MenuItem& i : items) {
    out.push_back(QVariantMap{{"type", Q(i.type)},
                              {"key", Q(i.key)},
                              {"index", i.index},
                              {"label", Q(i.label)},
                              {"checked", i.checked},
                              {"items", Menu(i.items)}});
  }
  return out;
}

}  // namespace

QVariantList AddBridge::groupOptions(int index) const {
  const viewmodel::LinkGroup* g = group(index);
  return g ? Menu(panels::groupOptions(*g)) : QVariantList{};
}

QVariantList AddBridge::groupMethods(int index) const {
  const viewmodel::LinkGroup* g = group(index);
  return g ? Menu(panels::groupMethods(*g)) : QVariantList{};
}

void AddBridge::pickGroupOption(int index, const QString& key, int value) {
  viewmodel::LinkGroup* g = group(index);
  if (!g) return;
  panels::pickGroupOption(*g, key.toStdString(), value);
  touched();
}

void AddBridge::chooseMethod(int index, int choice) {
  viewmodel::LinkGroup* g = group(index);
  // The choice is tested against the group's own list, since groups can offer different methods.
  if (!g || choice < 0 || static_cast<std::size_t>(choice) >= g->Choices.size()) return;
  g->SetMethod(choice);
  touched();
}

void AddBridge::setBatchTime(int hour, int minute) {
  viewmodel::Model* m = model();
  if (!m) return;
  panels::setBatchTime(*m, hour, minute);
  touched();
}

QVariantMap AddBridge::hour12(int hour24) const {
  const Hour12 h = toHour12(hour24);
  return {{"hour", h.hour}, {"pm", h.pm}};
}

int AddBridge::hour24(int hour12, bool pm) const { return toHour24(Hour12{.hour = hour12, .pm = pm}); }

void AddStateObject::setBatchScroll(double y) {
  // Equal positions end here, so a view that writes back the position it has just read causes no
  // further signal.
  if (st_.batch == y) return;
  st_.batch = y;
  emit batchScrollChanged();
}

bool AddStateObject::begin(const QString& layer, bool follows_height, double window_height) {
  // The flag is noted before BeginFrame() overwrites it, so that holdingChanged() goes out when a
  // hold starts or ends and not on each frame.
  const bool was = st_.holding;
  const bool hidden = BeginFrame(st_, layer.toStdString(), follows_height, window_height);
  if (was != st_.holding) emit holdingChanged();
  return hidden;
}

// Asks for one more tick(). Outside a tick, polish() has Qt call updatePolish() before the next
// frame, and repeated requests until then melt into one. A request made by a handler of tick() is
// put off to the event loop, and again_ lets several of them start only one timer.
void FrameTick::request() {
  if (ticking_) {
    // Polishing again now would run in this same frame: the next frame asks.
    if (again_) return;
    again_ = true;
    // With this object as the timer's context, the call is dropped if the object is destroyed
    // first. again_ is cleared before polish(), so that the next tick can ask anew.
    QTimer::singleShot(0, this, [this] {
      again_ = false;
      polish();
    });
    return;
  }
  polish();
}

// Qt calls this on the GUI thread before the frame is drawn. ticking_ is set just while the
// handlers run, which is how request() recognises a call from inside a tick.
void FrameTick::updatePolish() {
  ticking_ = true;
  emit tick();
  ticking_ = false;
}

// Has to follow begin() in the same frame, since the answer depends on the hold that begin() has
// just updated. The height is kept as a float, which is precise enough for the comparison within 1
// in BeginFrame().
bool AddStateObject::end(double h) { return EndFrame(st_, static_cast<float>(h)); }

}  // namespace wendloft::panels
