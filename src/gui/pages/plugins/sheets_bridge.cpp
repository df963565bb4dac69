// The install sheet and the install-from-link sheet as Qt Quick reads them.
#include "gui/pages/plugins/bridge.h"
#include "gui/pages/plugins/permissions.h"
#include "gui/pages/plugins/sheets.h"
#include "gui/pages/plugins/svg.h"
#include "gui/present/present.h"
#include "i18n/i18n.h"

namespace wendloft::pages::plugins {
namespace {

// The length is passed along because a string_view need not end in a null character.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) { return s.toStdString(); }

// Builds one checkbox row per position. Position 2 with prefix "host" gives the key "host-2" and
// index 2, the index setSheetChoice() takes back. The positions must come from this same list,
// since they are used without a range check.
QVariantList Checks(const std::vector<viewmodel::Choice>& list, const std::vector<std::int64_t>& positions,
                    const char* prefix, bool hosts) {
  QVariantList out;
  for (const std::int64_t i : positions) {
    const viewmodel::Choice& c = list[static_cast<std::size_t>(i)];
    out.push_back(QVariantMap{{"key", QString("%1-%2").arg(prefix).arg(i)},
                              {"index", static_cast<int>(i)},
                              {"label", Q(hosts ? HostText(c.Name) : c.Name)},
                              {"on", c.On}});
  }
  return out;
}

}  // namespace

bool PluginsBridge::installing() const {
  // The tests run left to right, so neither the model nor the install is touched when main_ or
  // Install is null.
  return main_ != nullptr && model().Plugins.Install != nullptr && model().Plugins.Install->Installing;
}

bool PluginsBridge::linkOpen() const { return main_ != nullptr && model().Plugins.LinkOpen; }

QString PluginsBridge::link() const { return main_ != nullptr ? Q(model().Plugins.Link) : QString(); }

void PluginsBridge::setLink(const QString& text) {
  // Unchanged text stops here, so a field that writes back the value it was just given sets off no
  // further changed().
  if (main_ == nullptr || model().Plugins.Link == S(text)) return;
  model().Plugins.Link = S(text);
  main_->changed();
}

bool PluginsBridge::linkValid() const { return main_ != nullptr && viewmodel::IsHTTPS(model().Plugins.Link); }

// Not the opposite of linkValid(): an empty link is not reported as invalid, so the sheet can
// disable its button without showing the danger line.
bool PluginsBridge::linkInvalid() const { return main_ != nullptr && LinkInvalid(model().Plugins.Link); }

// Collects all the sheet shows into one nested map of copied values, so nothing in it refers to
// the install after the return. Without an install the map holds only "open", and the other keys
// are absent.
QVariantMap PluginsBridge::installSheet(int) const {
  if (main_ == nullptr || model().Plugins.Install == nullptr) return {{"open", false}};
  const viewmodel::Install& in = *model().Plugins.Install;
  const model::ExtensionPreview& p = in.Preview;
  const SheetHeader head = SheetHeaderOf(in);
  const SheetPlugin block = SheetPluginOf(p);
  QVariantList risks;
  for (const RiskNotice& r : RiskNotices(p)) {
    risks.push_back(QVariantMap{{"kind", Q(r.Kind)}, {"title", Q(r.Title)}, {"body", Q(r.Body)}, {"color", Q(r.Color)}});
  }
  const SheetPermissions perm = SheetPermissionsOf(in);
  QVariantMap perms{{"heading", Q(perm.Heading)},
                    {"none", Q(perm.None)},
                    {"hosts", Checks(in.Hosts, perm.NewHosts, "host", true)},
                    {"cookies", Checks(in.Cookies, perm.NewCookies, "cookie", false)},
                    {"keptNote", perm.KeptNote},
                    {"newTag", perm.NewTag}};
  // The "browser" and "address" keys exist only when that permission is new, so a missing key
  // means there is no row to show.
  if (perm.BrowserNew) perms["browser"] = QVariantMap{{"on", in.Browser.On}};
  if (perm.AddressNew) perms["address"] = QVariantMap{{"on", in.Address.On}};
  const SheetPrograms prog = SheetProgramsOf(in);
  QVariantList programs;
  // Each listed program gets two keys, one for its row and one for its allow box; "index" is what
  // goes back with the kind "allow".
  for (const std::int64_t i : prog.Listed) {
    const viewmodel::ProgramChoice& c = in.Programs[static_cast<std::size_t>(i)];
    programs.push_back(QVariantMap{{"key", QString("program-%1").arg(i)},
                                   {"allowKey", QString("allow-%1").arg(i)},
                                   {"index", static_cast<int>(i)},
                                   {"label", Q(i18n::T("plugins.exec.allow", {{"Name", c.Name}}))},
                                   {"allow", c.Allow},
                                   {"program", ProgramMap(c)}});
  }
  const SheetFooter foot = SheetFooterOf(in);
  // "error" and "failure" differ in effect: Err also switches the body to the error state, while
  // Failure leaves the body as SheetBody() chose it.
  return QVariantMap{
      {"open", true},
      {"title", Q(head.Title)},
      {"source", Q(head.Source)},
      {"sourceMono", head.Mono},
      {"sourceTip", Q(head.Tip)},
      {"body", Q(SheetBody(in))},
      {"readingText", Q(ReadingText(in))},
      {"error", in.Err ? Q(present::Error(in.Err)) : QString()},
      {"failure", in.Failure ? Q(present::Error(in.Failure)) : QString()},
      {"plugin", QVariantMap{{"id", Q(p.ID)},
                             {"name", Q(p.Name)},
                             {"icon", IconSource(p.Icon)},
                             {"description", Q(p.Description)},
                             {"version", Q(block.Version)},
                             {"badge", Q(block.Badge)},
                             {"official", block.Official},
                             {"unsigned", Q(block.Unsigned)},
                             {"author", Q(block.Author)},
                             {"fingerprint", Q(block.Fingerprint)}}},
      {"methods", Q(block.Methods)},
      {"risks", risks},
      {"perms", perms},
      {"programs", QVariantMap{{"shown", prog.Shown}, {"ai", prog.AI}, {"refused", Q(prog.Refused)}, {"list", programs}}},
      {"understood", in.Understood},
      {"footer", QVariantMap{{"needed", Q(foot.Needed)},
                             {"cancel", Q(foot.Cancel)},
                             {"cancelEnabled", foot.CancelEnabled},
                             {"confirm", foot.Confirm},
                             {"confirmText", Q(foot.ConfirmText)},
                             {"confirmEnabled", foot.ConfirmEnabled}}},
  };
}

// Writes one tick into the install. The index matters only for "host", "cookie" and "allow", where
// it is a position in the full list; the other kinds ignore it. An unknown kind changes no choice.
void PluginsBridge::setSheetChoice(const QString& kind, int index, bool on) {
  if (main_ == nullptr || model().Plugins.Install == nullptr) return;
  viewmodel::Install& in = *model().Plugins.Install;
  // Once the install runs, the choices stay as they were when it started.
  if (in.Installing) return;
  // Gives a pointer to the entry, or null for an index outside the list: with three entries, -1
  // and 3 both give null. The sign is tested before the cast, which would turn -1 into a huge
  // number. It is generic because programs are of another type than hosts and cookies.
  const auto at = [index](auto& list) -> decltype(&list[0]) {
    return index >= 0 && static_cast<std::size_t>(index) < list.size() ? &list[static_cast<std::size_t>(index)]
                                                                        : nullptr;
  };
  if (kind == "host") {
    if (auto* c = at(in.Hosts)) c->On = on;
  } else if (kind == "cookie") {
    if (auto* c = at(in.Cookies)) c->On = on;
  } else if (kind == "browser") {
    in.Browser.On = on;
  } else if (kind == "address") {
    in.Address.On = on;
  } else if (kind == "allow") {
    if (auto* c = at(in.Programs)) c->Allow = on;
  } else if (kind == "understood") {
    in.Understood = on;
  }
  main_->changed();
}

// Whether the sheet may close is left to the model; changed() follows either way, so the page
// reads the state again.
void PluginsBridge::closeInstall() {
  if (main_ == nullptr) return;
  model().CloseInstall();
  main_->changed();
}

void PluginsBridge::install() {
  if (main_ == nullptr) return;
  // The model works from the choices setSheetChoice() has already stored in it, so nothing is
  // passed here.
  model().Install();
  main_->changed();
}

void PluginsBridge::closeLink() {
  if (main_ == nullptr) return;
  model().CloseLink();
  main_->changed();
}

void PluginsBridge::installLink() {
  if (main_ == nullptr) return;
  // The link is taken from the model, where setLink() put it, and not from the input field.
  model().InstallLink();
  main_->changed();
}

}  // namespace wendloft::pages::plugins
