// The install sheet: reading a package file, the node's preview turned into choices, and the
// install with exactly what was granted. The sheet's identity guards every background result:
// a result for a sheet that is no longer the open one is dropped.
#include <algorithm>

#include "base/ascii.h"
#include "base/file.h"
#include "base/path.h"
#include "base/utf8.h"
#include "gui/viewmodel/viewmodel.h"
#include "i18n/i18n.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::viewmodel {
namespace {

bool holds(const std::vector<std::string>& list, std::string_view v) { return std::ranges::find(list, v) != list.end(); }

// The choices for a declared list against the part asked anew. An asked entry starts ticked
// unless optIn says the user must tick it.
std::vector<Choice> choices(const std::vector<std::string>& declared, const std::vector<std::string>& asked,
                            bool (*optIn)(std::string_view)) {
  std::vector<Choice> out;
  for (const std::string& name : declared) {
    const bool ask = holds(asked, name);
    // With declared {a.com, *} and asked {*}, a.com comes out Known and off, while * comes out
    // neither Known nor On, since anyWebsite holds it back until it is ticked.
    out.push_back({.Name = name, .On = ask && !optIn(name), .Known = !ask});
  }
  return out;
}

// Any website, and every cookie domain, are opted into like programs.
bool anyWebsite(std::string_view host) { return host == "*"; }
bool always(std::string_view) { return true; }

// The names of the choices granted: known or switched on.
std::vector<std::string> grantedNames(const std::vector<Choice>& list) {
  std::vector<std::string> out;
  for (const Choice& c : list) {
    // Known has to count by itself: choices builds an entry that is not asked anew with On false,
    // so a test of On alone would drop permissions granted earlier.
    if (c.On || c.Known) out.push_back(c.Name);
  }
  return out;
}

base::Error badPackage(std::string detail, base::Error cause = {}) {
  return model::Errorf(model::code::kExtBadPackage, {{"Detail", std::move(detail)}}, std::move(cause));
}

}  // namespace

// --- package functions

bool IsPackage(std::string_view path) {
  // Cutting off the folders first keeps a dot in a folder's name from counting:
  // "/home/u/my.wendext/readme" leaves "readme", which has no dot. Both separators end a folder,
  // on whichever platform this runs.
  const std::size_t sep = path.find_last_of("/\\");
  const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && base::EqualFoldASCII(name.substr(dot), kPackageExt);
}

bool IsHTTPS(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  const std::string_view t = base::TrimSpace(text);
  // The size test is strict, so the scheme with nothing after it is refused. What follows the
  // scheme is not looked at.
  return t.size() > kScheme.size() && base::EqualFoldASCII(t.substr(0, kScheme.size()), kScheme);
}

// Both failures come back coded kExtBadPackage with a translated detail. Too large names the
// limit; the rest name the file without its folder and keep the read error as the cause.
base::Result<std::string> readPackage(const std::string& path) {
  // At most one byte over the limit is read, so a larger file is refused before it is read whole.
  base::Result<std::string> bytes = base::ReadFile(path, kMaxPackage);
  if (bytes) return bytes;
  if (base::Is(bytes.error(), base::ErrTooLarge)) {
    return base::Fail(badPackage(
        i18n::T("plugins.install.too_big", {{"Max", i18n::Bytes(static_cast<std::int64_t>(kMaxPackage))}})));
  }
  return base::Fail(badPackage(i18n::T("plugins.install.unreadable", {{"Name", base::Base(path)}}), bytes.error()));
}

// Turns a preview into a sheet of choices. Declared decides which choices exist and their order,
// Ask decides which are new, and a declared permission missing from Ask becomes Known. A null
// bytes goes with a package that is fetched by its source.
Install newInstall(std::string path, model::ExtensionSource source, std::string target,
                   model::ExtensionPreview preview, std::shared_ptr<const std::string> bytes) {
  Install in;
  in.Path = std::move(path);
  in.Source = std::move(source);
  in.Target = std::move(target);
  const model::ExtensionPermissions& declared = preview.Declared;
  const model::ExtensionPermissions& ask = preview.Ask;
  in.Hosts = choices(declared.Network, ask.Network, anyWebsite);
  in.Cookies = choices(declared.Cookies, ask.Cookies, always);
  if (declared.Browser) in.Browser = {.Name = "browser", .On = ask.Browser, .Known = !ask.Browser};
  // The address list is a single choice: one entry asked anew makes the whole list asked. Declared
  // {server, proxy} with asked {proxy} gives one choice that is On and not Known.
  if (!declared.NetworkFrom.empty()) {
    const bool asked = !ask.NetworkFrom.empty();
    in.Address = {.Name = "address", .On = asked, .Known = !asked};
  }
  for (const std::string& name : declared.Exec) {
    ProgramChoice p{};
    auto rec = std::ranges::find(preview.Programs, name, &model::ExtensionProgram::Name);
    if (rec != preview.Programs.end()) {
      // Assigning through the base reference fills the record's part of p; without a record the
      // choice carries just its name. Allow is not set from the asked list, so a new program is
      // not switched on the way an asked host is.
      static_cast<model::ExtensionProgram&>(p) = *rec;
    } else {
      p.Name = name;
    }
    p.Known = !holds(ask.Exec, name);
    in.Programs.push_back(std::move(p));
  }
  // Moved after the loops because declared and ask refer into preview, as rec does; moved earlier,
  // they would read lists already emptied.
  in.Preview = std::move(preview);
  in.data = std::move(bytes);
  return in;
}

// --- the sheet

bool Install::Ready() const { return !Reading && !Err && !Preview.ID.empty(); }

bool Install::AsksPrograms() const {
  return std::ranges::any_of(Programs, [](const ProgramChoice& p) { return !p.Known; });
}

// Refusing a program does not block the install: CanInstall looks at Understood, not Allow, and
// Granted leaves these names out.
std::vector<std::string> Install::Refused() const {
  std::vector<std::string> out;
  for (const ProgramChoice& p : Programs) {
    if (!p.Known && !p.Allow) out.push_back(p.Name);
  }
  return out;
}

// A sheet with a new program waits for Understood; one whose programs are known, or that has none,
// does not. Installing keeps a second install of the same sheet from starting.
bool Install::CanInstall() const { return Ready() && !Installing && (!AsksPrograms() || Understood); }

model::ExtensionPermissions Install::Granted() const {
  model::ExtensionPermissions out{.Network = grantedNames(Hosts), .Cookies = grantedNames(Cookies)};
  // newInstall names Browser and Address when they are declared, so an empty Name means
  // undeclared, and setting On there grants nothing.
  out.Browser = !Browser.Name.empty() && (Browser.Known || Browser.On);
  if (!Address.Name.empty() && (Address.On || Address.Known)) out.NetworkFrom = Preview.Declared.NetworkFrom;
  for (const ProgramChoice& p : Programs) {
    if (p.Known || p.Allow) out.Exec.push_back(p.Name);
  }
  return out;
}

// --- the model's operations

void Model::OpenInstall(std::string_view path, std::string_view target) {
  // The sheet is shown with Reading set before the file is touched. Storing a new pointer also
  // makes a pending result of the sheet before it stale.
  auto sheet = std::make_shared<viewmodel::Install>();
  sheet->Path = std::string(path);
  sheet->Target = std::string(target);
  sheet->Reading = true;
  Plugins.Install = sheet;
  background([client = Client, path = sheet->Path, sheet, this](const base::Context& ctx) -> std::function<void()> {
    std::shared_ptr<const std::string> data;
    base::Result<model::ExtensionPreview> preview = [&]() -> base::Result<model::ExtensionPreview> {
      base::Result<std::string> bytes = readPackage(path);
      if (!bytes) return base::Fail(bytes.error());
      // Kept so that Install sends the same bytes that were previewed, even if the file changes in
      // between.
      data = std::make_shared<const std::string>(std::move(*bytes));
      auto [limited, cancel] = base::WithTimeout(ctx, kPreviewTimeout);
      auto r = client->PreviewExtension(limited, *data);
      cancel();
      return r;
    }();
    return [this, sheet, preview = std::move(preview), data = std::move(data)]() mutable {
      previewed(sheet, std::move(preview), std::move(data));
    };
  });
}

// No file is read on this path: the client gets the source, and the sheet ends up with null bytes.
void Model::OpenInstallFrom(const model::ExtensionSource& source, std::string_view target) {
  auto sheet = std::make_shared<viewmodel::Install>();
  sheet->Source = source;
  sheet->Target = std::string(target);
  sheet->Reading = true;
  Plugins.Install = sheet;
  Plugins.LinkOpen = false;
  background([client = Client, source, sheet, this](const base::Context& ctx) -> std::function<void()> {
    auto [limited, cancel] = base::WithTimeout(ctx, kPreviewFromTimeout);
    base::Result<model::ExtensionPreview> preview = client->PreviewExtensionFrom(limited, source);
    cancel();
    return [this, sheet, preview = std::move(preview)]() mutable { previewed(sheet, std::move(preview), nullptr); };
  });
}

void Model::previewed(const std::shared_ptr<viewmodel::Install>& sheet, base::Result<model::ExtensionPreview> preview,
                      std::shared_ptr<const std::string> bytes) {
  if (Plugins.Install != sheet) return;
  if (!preview) {
    sheet->Reading = false;
    sheet->Err = preview.error();
    return;
  }
  // An update has to be of the plugin it was opened for; an empty Target accepts whichever plugin
  // the package holds.
  if (!sheet->Target.empty() && preview->ID != sheet->Target) {
    sheet->Reading = false;
    sheet->Err = badPackage(i18n::T("plugins.install.not_update", {{"Name", pluginName(sheet->Target)}}));
    return;
  }
  // A new object replaces the one that was reading, so a pointer taken before the preview arrived
  // no longer matches Plugins.Install and must be fetched again.
  Plugins.Install = std::make_shared<viewmodel::Install>(
      newInstall(sheet->Path, sheet->Source, sheet->Target, std::move(*preview), std::move(bytes)));
}

void Model::OpenLink() {
  Plugins.LinkOpen = true;
  Plugins.Link.clear();
}

void Model::CloseLink() { Plugins.LinkOpen = false; }

void Model::InstallLink() {
  const std::string_view link = base::TrimSpace(Plugins.Link);
  // A refused link leaves the link box open, because LinkOpen is cleared in OpenInstallFrom.
  if (!IsHTTPS(link)) return;
  OpenInstallFrom(model::ExtensionSource{.URL = std::string(link)}, "");
}

void Model::CloseInstall() {
  if (Plugins.Install && Plugins.Install->Installing) return;
  Plugins.Install.reset();
}

void Model::Install() {
  std::shared_ptr<viewmodel::Install> sheet = Plugins.Install;
  if (!sheet || !sheet->CanInstall()) return;
  sheet->Installing = true;
  sheet->Failure = {};
  // The grant is worked out and captured here, so ticks changed while the install runs do not
  // alter what is sent.
  background([client = Client, granted = sheet->Granted(), source = sheet->Source, data = sheet->data, sheet,
              this](const base::Context& ctx) -> std::function<void()> {
    auto [limited, cancel] = base::WithTimeout(ctx, kInstallTimeout);
    const bool file = source.ID.empty() && source.URL.empty();
    base::Result<model::Extension> got =
        file ? client->InstallExtension(limited, data ? std::string_view(*data) : std::string_view(), granted)
             : client->InstallExtensionFrom(limited, source, granted);
    cancel();
    return [this, sheet, got = std::move(got)] {
      // Comes before the identity check: an install can have taken effect although its sheet was
      // replaced, and the lists have to be reloaded for it. A failed install reloads them too.
      reloadPlugins();
      if (Plugins.Install != sheet) return;
      sheet->Installing = false;
      if (!got) {
        sheet->Failure = got.error();
        return;
      }
      Plugins.Install.reset();
      Plugins.Done.push_back({.Kind = sheet->Preview.Update ? "updated" : "installed", .Name = got->Name});
      if (!sheet->Target.empty()) Plugins.Detail = sheet->Target;
    };
  });
}

}  // namespace wendloft::viewmodel
