// The plugin commands: ext ls, search, install, update, outdated, enable, disable,
// rollback, rm and set.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/utf8.h"
#include "base/format.h"
#include "cli/run.h"
#include "client/remote/remote.h"
#include "i18n/i18n.h"
#include "model/codes.h"
#include "model/error.h"
#include "model/extension.h"

namespace wendloft::cli {

namespace {

// Works byte by byte. The cast is needed because std::tolower is undefined for negative values,
// which the bytes of non-ASCII text are where char is signed.
std::string lowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The separator goes in once there is text before it, so empty items at the front leave no
// separator behind: {"", "a"} gives "a".
std::string joinList(const std::vector<std::string>& items, std::string_view sep = ", ") {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += sep;
    out += i;
  }
  return out;
}

// The four known sources have a translated name; any other value is shown as it came, so that no
// text is looked up under a key made from an unknown word.
std::string sourceText(std::string_view source) {
  if (source == model::kSourceOfficial || source == model::kSourceReviewed || source == model::kSourceCommunity ||
      source == model::kSourceUnsigned) {
    return i18n::T("cli.ext.source." + std::string(source));
  }
  return std::string(source);
}

// Problems with reading or fetching a package share this one code and differ in the Detail
// parameter. A cause that is not given is an empty error.
base::Error badPackage(std::string detail, base::Error cause = {}) {
  return model::Errorf(model::code::kExtBadPackage, {{"Detail", std::move(detail)}}, std::move(cause));
}

base::Error fetchFailed(const std::string& detail, base::Error cause = {}) {
  return badPackage(i18n::T("cli.ext.fetch_failed", {{"Detail", detail}}), std::move(cause));
}

base::Error tooBig() { return badPackage(i18n::T("cli.ext.too_big", {{"Max", i18n::Bytes(kMaxPackage)}})); }

}  // namespace

std::optional<std::string> catalogID(std::string_view arg) {
  if (arg.empty() || arg.find_first_of("/\\:") != std::string_view::npos) return std::nullopt;
  constexpr std::string_view kPackageSuffix = ".wendext";
  // The size is checked first because the subtraction would wrap around for a shorter argument.
  // The suffix matches in either case, so "A.WENDEXT" is a file too.
  if (arg.size() >= kPackageSuffix.size() &&
      base::EqualFoldASCII(arg.substr(arg.size() - kPackageSuffix.size()), kPackageSuffix)) {
    return std::nullopt;
  }
  std::error_code ec;
  // An existing file or folder of that name wins over the catalog. With the error code, a check
  // that fails counts as not existing and does not throw.
  if (std::filesystem::exists(std::filesystem::path(arg), ec)) return std::nullopt;
  auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // The first character is held to a stricter rule than the rest: "a-b" passes, "-b" and ".b" do
  // not.
  if (!lowerOrDigit(arg.front())) return std::nullopt;
  for (char c : arg) {
    if (!lowerOrDigit(c) && c != '-' && c != '.' && c != '_') return std::nullopt;
  }
  return std::string(arg);
}

// Every word has to occur somewhere in the entry's text, in any order and in any field, without
// regard to ASCII case. No words at all match every entry, so a bare search lists the whole
// catalog.
bool matches(const std::vector<std::string>& words, const model::CatalogEntry& e) {
  std::vector<std::string> parts = {e.ID, e.Name, e.Description};
  parts.insert(parts.end(), e.Handlers.begin(), e.Handlers.end());
  // The space between the parts keeps the end of one field and the start of the next from forming
  // a word that neither contains.
  const std::string text = lowerText(joinList(parts, " "));
  return std::ranges::all_of(words, [&](const std::string& w) { return text.find(lowerText(w)) != std::string::npos; });
}

// The order decides when several flags are set: an update hides the installed state, and an
// installed entry is shown as installed even if it is marked incompatible.
std::string catalogState(const model::CatalogEntry& e) {
  if (e.Update) return i18n::T("cli.ext.state.update", {{"From", e.InstalledVersion}});
  if (e.Installed) return i18n::T("cli.ext.state.installed");
  if (!e.Incompatible) return i18n::T("cli.ext.state.available");
  return i18n::T("cli.ext.state.incompatible", {{"Need", e.MinAppVersion}});
}

// The general interface takes no context for this call, so for a remote client the method that
// does is used and the call runs under the command's context.
base::Result<std::vector<model::Extension>> Run::listExtensions(client::Client& node) {
  if (auto* r = dynamic_cast<remote::Client*>(&node)) return r->ListExtensions(env_.Context);
  return node.Extensions();
}

// args starts at the subcommand, with "ext" already gone. The name is passed on where one method
// serves several: extInstall for install and update, extControl for the four that take a list of
// IDs.
int Run::ext(const std::vector<std::string>& args) {
  if (args.empty()) {
    usage();
    return 1;
  }
  const std::string& sub = args.front();
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (sub == "ls" || sub == "list") return extList(rest);
  if (sub == "search") return extSearch(rest);
  if (sub == "install" || sub == "update") return extInstall(sub, rest);
  if (sub == "outdated") return extOutdated(rest);
  if (sub == "enable" || sub == "disable" || sub == "rollback" || sub == "rm") return extControl(sub, rest);
  if (sub == "set") return extSet(rest);
  usage();
  return 1;
}

int Run::extList(const std::vector<std::string>& args) {
  if (!args.empty()) {
    usage();
    return 1;
  }
  auto node = connect();
  if (!node) return fail(node.error());
  auto list = listExtensions(**node);
  if (!list) return fail(list.error());
  // Comes before the check for an empty list, so that a script gets an empty array and not a
  // sentence.
  if (json) {
    base::Json j = base::Json::array();
    for (const auto& e : *list) j.push_back(model::ToJSON(e));
    out(j);
    return 0;
  }
  if (list->empty()) {
    sout() << i18n::T("cli.ext.none") << "\n";
    return 0;
  }
  Aligner a;
  a.Row(i18n::T("cli.ext.header"));
  for (const auto& e : *list) {
    std::string status = i18n::T("cli.ext.status." + e.Status);
    if (e.Error) status += ": " + model::ErrorText(*e.Error);
    a.Row(e.ID + "\t" + e.Name + "\t" + e.Version + "\t" + sourceText(e.Source) + "\t" + status);
  }
  a.Write(sout());
  return 0;
}

// A catalog can arrive together with an error and still hold entries, so this is a note on the
// error stream and does not change the exit code. The callers use it for text output, after the
// JSON branch has returned.
void Run::catalogNote(const model::Catalog& c) {
  if (!c.Error) return;
  errorLine(i18n::T("cli.ext.catalog_stale", {{"Error", model::ErrorText(*c.Error)}}));
}

int Run::extSearch(const std::vector<std::string>& args) {
  bool check = false;
  OptionSet set("search", serr());
  set.Switch("check", &check);
  auto words = parseInterspersed(set, args);
  // The option set was given the error stream, so there is nothing more to print here.
  if (!words) return 1;
  auto node = connect();
  if (!node) return fail(node.error());
  auto cat = (*node)->Catalog(env_.Context, check);
  if (!cat) return fail(cat.error());
  // Entries that are absent are treated like an empty list.
  const auto entries = cat->Entries.value_or(std::vector<model::CatalogEntry>{});
  std::vector<model::CatalogEntry> found;
  for (const auto& e : entries) {
    if (matches(*words, e)) found.push_back(e);
  }
  if (json) {
    base::Json j = base::Json::array();
    for (const auto& e : found) j.push_back(model::ToJSON(e));
    out(j);
    return 0;
  }
  catalogNote(*cat);
  if (found.empty()) {
    // Tells an empty catalog apart from one in which no entry fits the words.
    sout() << i18n::T(entries.empty() ? "cli.ext.search.empty" : "cli.ext.search.none") << "\n";
    return 0;
  }
  Aligner a;
  a.Row(i18n::T("cli.ext.search.header"));
  for (const auto& e : found) a.Row(e.ID + "\t" + e.Name + "\t" + e.Version + "\t" + catalogState(e) + "\t" + e.Description);
  a.Write(sout());
  return 0;
}

// Gets the bytes of a package from a link or a file, with the same upper limit for both. The limit
// itself is allowed; one byte more is not.
base::Result<std::string> Run::packageOf(const base::Context& ctx, const std::string& arg) {
  const std::string low = lowerText(arg);
  if (low.starts_with("http://") || low.starts_with("https://")) {
    if (!low.starts_with("https://")) return base::Fail(badPackage(i18n::T("cli.ext.https_only", {{"URL", arg}})));
    const PackageHTTP http = env_.HTTPClient.value_or(PackageHTTP{});
    auto got = fetchPackage(ctx, arg, http);
    // The checks go from the most specific to the most general: the size, then a failure of the
    // transfer, then a status other than 200. The body is used after all three.
    if (got.too_big) return base::Fail(tooBig());
    if (!got.failure.empty()) return base::Fail(fetchFailed(got.failure));
    if (got.status != 200) return base::Fail(fetchFailed(got.status_text));
    return std::move(got.body);
  }
  std::ifstream in(arg, std::ios::binary);
  if (!in) return base::Fail(badPackage(std::strerror(errno)));
  // One byte more than the limit is requested: a count of kMaxPackage + 1 proves that the file is
  // too big without reading the rest of it.
  std::string data(static_cast<std::size_t>(kMaxPackage) + 1, '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  // A shorter file sets the end and fail bits, which is normal here, so just a real read error is
  // checked. gcount then gives the true length.
  if (in.bad()) return base::Fail(badPackage(std::strerror(errno)));
  data.resize(static_cast<std::size_t>(in.gcount()));
  if (data.size() > static_cast<std::size_t>(kMaxPackage)) return base::Fail(tooBig());
  return data;
}

// Shows what is about to be installed, before agree() asks. Optional fields are left out when
// empty, but the permissions heading is always there.
void Run::printPreview(const model::ExtensionPreview& p) {
  auto line = [&](std::string_view key, const std::string& value) { sout() << i18n::T(key) << ": " << value << "\n"; };
  line("cli.ext.field.name", base::Sprintf("%s %s (%s)", p.Name, p.Version, p.ID));
  line("cli.ext.field.action", p.Update ? i18n::T("cli.ext.action.update", {{"From", p.InstalledVersion}})
                                        : i18n::T("cli.ext.action.install"));
  std::string source = sourceText(p.Source);
  // The badge is added when it says something other than the source, so the same word is not shown
  // twice.
  if (!p.Badge.empty() && p.Badge != p.Source) source += " (" + i18n::T("badge." + p.Badge) + ")";
  line("cli.ext.field.source", source);
  if (!p.Author.empty()) line("cli.ext.field.author", p.Author);
  if (!p.Fingerprint.empty()) line("cli.ext.field.key", p.Fingerprint);
  if (!p.Handlers.empty()) {
    std::vector<std::string> ids;
    for (const auto& h : p.Handlers) ids.push_back(h.ID);
    line("cli.ext.field.handlers", joinList(ids));
  }
  sout() << i18n::T("cli.ext.field.permissions") << ":\n";
  const auto& d = p.Declared;
  // With nothing declared, "none" is printed and all the conditions further down are false.
  if (d.Network.empty() && d.Cookies.empty() && !d.Browser && d.NetworkFrom.empty() && d.Exec.empty()) {
    sout() << "  " << i18n::T("cli.ext.perm.none") << "\n";
  }
  const std::string fresh = " (" + i18n::T("cli.ext.perm.new") + ")";
  // Marks the permissions that an update asks for anew: with a and b declared and b asked, the
  // line reads "a, b (new)". On a first installation nothing is marked, since everything would be.
  auto marked = [&](const std::vector<std::string>& declared, const std::vector<std::string>& asked) {
    std::vector<std::string> out;
    for (const auto& v : declared) {
      const bool anew = p.Update && std::ranges::find(asked, v) != asked.end();
      out.push_back(anew ? v + fresh : v);
    }
    return joinList(out);
  };
  auto perm = [&](std::string_view key, const std::string& value) {
    sout() << "  " << i18n::T(key) << ": " << value << "\n";
  };
  if (!d.Network.empty()) perm("cli.ext.perm.network", marked(d.Network, p.Ask.Network));
  if (!d.Cookies.empty()) perm("cli.ext.perm.cookies", marked(d.Cookies, p.Ask.Cookies));
  if (d.Browser) perm("cli.ext.perm.browser", i18n::T("cli.ext.perm.yes") + (p.Update && p.Ask.Browser ? fresh : ""));
  if (!d.NetworkFrom.empty()) perm("cli.ext.perm.address", marked(d.NetworkFrom, p.Ask.NetworkFrom));
  if (!d.Exec.empty()) perm("cli.ext.perm.exec", marked(d.Exec, p.Ask.Exec));
  // The warning names all the declared programs, not just the new ones.
  if (!d.Exec.empty()) sout() << i18n::T("cli.ext.exec_warning", {{"Programs", joinList(d.Exec)}}) << "\n";
}

// The question goes to the error stream, so standard output carries results alone, and is flushed
// so that it shows before the wait. No input, the end of it or an empty line count as no; " Y "
// and "YES" count as yes.
bool Run::agree(const model::ExtensionPreview& p) {
  serr() << i18n::T(p.Update ? "cli.ext.confirm_update" : "cli.ext.confirm",
                    {{"Name", p.Name}, {"Version", p.Version}});
  serr().flush();
  if (!env_.Stdin) return false;
  std::string answer;
  if (!std::getline(*env_.Stdin, answer)) return false;  // the end of the input or a read error
  answer = lowerText(base::TrimSpace(answer));
  return answer == "y" || answer == "yes";
}

// Previews, asks, then installs, either from the package's bytes or, when there are none, by
// catalog ID; id is not used in the first case. Returns 0 when installed, 1 when the user
// declines, 2 when --json lacks --yes, and otherwise what fail() gives for the error.
int Run::installFrom(const base::Context& ctx, client::Client& node, std::string_view action, bool yes,
                     const std::optional<std::string>& package, const std::string& id) {
  auto preview = package ? node.PreviewExtension(ctx, *package) : node.PreviewExtensionFrom(ctx, {.ID = id});
  if (!preview) return fail(preview.error());
  // An update needs an installed plugin. The other way round is allowed: install on one that is
  // already there goes on as an update and says so at the end.
  if (action == "update" && !preview->Update) {
    return fail(model::Errorf(model::code::kExtNotFound, {{"ID", preview->ID}}));
  }
  if (!yes) {
    // A question would not fit output meant for a program, so the preview is printed as JSON and
    // the code 2 tells the caller to run it again with --yes.
    if (json) {
      out(model::ToJSON(*preview));
      errorLine(i18n::T("cli.ext.needs_yes"));
      return 2;
    }
    printPreview(*preview);
    if (!agree(*preview)) {
      errorLine(i18n::T("cli.ext.cancelled"));
      return 1;
    }
  }
  // Grants the full set of permissions the preview declared, the same that was printed for the
  // user, and not just the newly asked ones.
  auto installed = package ? node.InstallExtension(ctx, *package, preview->Declared)
                           : node.InstallExtensionFrom(ctx, {.ID = id}, preview->Declared);
  if (!installed) return fail(installed.error());
  if (json) {
    out(model::ToJSON(*installed));
  } else if (preview->Update) {
    sout() << i18n::T("cli.ext.updated", {{"Name", installed->Name}, {"Version", installed->Version}}) << "\n";
  } else {
    sout() << i18n::T("cli.ext.installed", {{"Name", installed->Name}, {"Version", installed->Version}}) << "\n";
  }
  return 0;
}

int Run::extInstall(const std::string& action, const std::vector<std::string>& args) {
  bool yes = false, all = false;
  OptionSet set(action, serr());
  set.Switch("yes", &yes);
  set.Switch("y", &yes);
  // Registered for update alone, so that "install --all" is an unknown option.
  if (action == "update") set.Switch("all", &all);
  auto pos = parseInterspersed(set, args);
  if (!pos) return 1;
  // --all and named plugins exclude each other; without --all exactly one argument is taken.
  if (all) {
    if (!pos->empty()) {
      usage();
      return 1;
    }
    return extUpdateAll(env_.Context, yes);
  }
  if (pos->size() != 1) {
    usage();
    return 1;
  }
  const std::string& arg = pos->front();
  std::optional<std::string> package;
  auto id = catalogID(arg);
  // The package is read or fetched before the node is contacted, so a bad link or file is reported
  // even when no node is running.
  if (!id) {
    auto bytes = packageOf(env_.Context, arg);
    if (!bytes) return fail(bytes.error());
    package = std::move(*bytes);
  }
  auto node = connect();
  if (!node) return fail(node.error());
  // Exactly one of the two is set: the package when the argument was no ID, otherwise the ID.
  return installFrom(env_.Context, **node, action, yes, package, id.value_or(""));
}

int Run::extUpdateAll(const base::Context& ctx, bool yes) {
  auto node = connect(ctx);
  if (!node) return fail(node.error());
  // Has to come before the list: the check refreshes the catalog, and the list read after it tells
  // which plugins have an update.
  if (auto cat = (*node)->Catalog(ctx, true); !cat) return fail(cat.error());
  auto list = listExtensions(**node);
  if (!list) return fail(list.error());
  std::vector<model::Extension> candidates;
  for (const auto& e : *list) {
    if (!e.UpdateAvailable.empty()) candidates.push_back(e);
  }
  if (candidates.empty()) {
    if (json) {
      out(base::Json::array());
    } else {
      sout() << i18n::T("cli.ext.up_to_date") << "\n";
    }
    return 0;
  }
  // All the previews go into one array, so the output is a single JSON value. One that fails ends
  // the command before anything is printed to standard output.
  if (json && !yes) {
    base::Json j = base::Json::array();
    for (const auto& e : candidates) {
      auto p = (*node)->PreviewExtensionFrom(ctx, {.ID = e.ID});
      if (!p) return fail(p.error());
      j.push_back(model::ToJSON(*p));
    }
    out(j);
    errorLine(i18n::T("cli.ext.needs_yes"));
    return 2;
  }
  int code = 0;
  // A plugin that fails or is declined does not stop the others. The last code other than 0 is
  // kept: results of 0, 1 and 0 return 1.
  for (const auto& e : candidates) {
    if (int c = installFrom(ctx, **node, "update", yes, std::nullopt, e.ID); c != 0) code = c;
  }
  return code;
}

int Run::extOutdated(const std::vector<std::string>& args) {
  if (!args.empty()) {
    usage();
    return 1;
  }
  auto node = connect();
  if (!node) return fail(node.error());
  // As in extUpdateAll, the catalog is checked before the list is read, so that UpdateAvailable
  // reflects the check.
  auto cat = (*node)->Catalog(env_.Context, true);
  if (!cat) return fail(cat.error());
  auto list = listExtensions(**node);
  if (!list) return fail(list.error());
  std::vector<model::Extension> outdated;
  for (const auto& e : *list) {
    if (!e.UpdateAvailable.empty()) outdated.push_back(e);
  }
  if (json) {
    base::Json j = base::Json::array();
    for (const auto& e : outdated) j.push_back(model::ToJSON(e));
    out(j);
    return 0;
  }
  catalogNote(*cat);
  if (outdated.empty()) {
    sout() << i18n::T("cli.ext.up_to_date") << "\n";
    return 0;
  }
  Aligner a;
  a.Row(i18n::T("cli.ext.outdated.header"));
  for (const auto& e : outdated) a.Row(e.ID + "\t" + e.Name + "\t" + e.Version + "\t" + e.UpdateAvailable);
  a.Write(sout());
  return 0;
}

// Goes through all the IDs even after a failure; each failure is reported, and the code of the
// last one is returned.
int Run::extControl(const std::string& action, const std::vector<std::string>& ids) {
  if (ids.empty()) {
    usage();
    return 1;
  }
  auto node = connect();
  if (!node) return fail(node.error());
  int code = 0;
  for (const auto& id : ids) {
    // Starts empty, which counts as no error, and is made anew for each ID so that one failure
    // does not carry over to the next.
    base::Error err;
    if (action == "enable" || action == "disable") {
      err = (*node)->SetExtensionEnabled(id, action == "enable");
    } else if (action == "rm") {
      err = (*node)->UninstallExtension(id);
    } else {
      // What remains is rollback, as ext() sends just four names here. It alone prints something
      // on success, because the version it went back to is news to the user.
      auto back = (*node)->RollbackExtension(id);
      if (back) {
        if (json) {
          out(model::ToJSON(*back));
        } else {
          sout() << i18n::T("cli.ext.rolled_back", {{"Name", back->Name}, {"Version", back->Version}}) << "\n";
        }
      } else {
        err = back.error();
      }
    }
    if (err) code = fail(err);
  }
  return code;
}

// All the pairs are checked before the node is contacted, so one bad pair means that nothing is
// changed. The values then go over in a single call.
int Run::extSet(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    usage();
    return 1;
  }
  const std::string& id = args.front();
  std::map<std::string, std::string> values;
  for (auto it = args.begin() + 1; it != args.end(); ++it) {
    // The first equals sign splits the pair: "a=b=c" sets a to "b=c", and "a=" sets it to an empty
    // text. "a" and "=b" are refused.
    auto eq = it->find('=');
    if (eq == std::string::npos || eq == 0) {
      errorLine(i18n::T("cli.ext.bad_pair", {{"Arg", *it}}));
      return 1;
    }
    values[it->substr(0, eq)] = it->substr(eq + 1);  // the later value of a key wins
  }
  auto node = connect();
  if (!node) return fail(node.error());
  if (auto err = (*node)->SetExtensionSettings(id, values)) return fail(err);
  // The list is read again so that the output shows the plugin after the change. Without --json,
  // success prints nothing.
  if (json) {
    auto list = listExtensions(**node);
    if (!list) return fail(list.error());
    for (const auto& e : *list) {
      if (e.ID == id) {
        out(model::ToJSON(e));
        break;
      }
    }
  }
  return 0;
}

}  // namespace wendloft::cli
