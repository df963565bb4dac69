/*
 * Implements "skill install": it picks a target folder, generates the skill text around the path
 * of the running program and writes it there.
 */
#include "i18n/i18n.h"
#include "cli/mcp.h"
#include "platform/dirs.h"
#include "skill/skill.h"

namespace wendloft::cli {

int skill(Run& r, const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "install") {
    r.usage();
    return 1;
  }
  OptionSet set("skill install", r.serr());
  std::string agent = "claude-code";
  std::string dir;
  set.Text("agent", &agent);
  set.Text("dir", &dir);
  if (!set.Parse({args.begin() + 1, args.end()})) return 1;
  std::string folder;
  // --dir wins over --agent, which is then not even checked, so a folder can be given for an agent
  // that is not in the list.
  if (!dir.empty()) {
    folder = expandHome(dir, r.env().Getenv);
  } else {
    auto a = skill::Find(agent);
    if (!a) {
      std::string ids;
      for (const auto& known : skill::Agents()) {
        if (!ids.empty()) ids += ", ";
        ids += known.ID;
      }
      r.errorLine(i18n::T("cli.skill.agents", {{"Agents", ids}}));
      return 1;
    }
    auto home = platform::HomeDir(r.env().Getenv);
    if (!home) {
      r.errorLine(home.error().Text());
      return 1;
    }
    folder = *home + "/" + std::string(a->Skills);
  }
  auto self = selfPath();
  // An unknown program path does not stop the install; Generate then gets an empty string. Only a
  // failed write ends with code 1.
  auto [path, err] = skill::Install(folder, skill::Generate(self ? *self : std::string()));
  if (err) {
    r.errorLine(err.Text());
    return 1;
  }
  r.sout() << i18n::T("cli.skill.installed", {{"Path", path}}) << "\n";
  return 0;
}

}  // namespace wendloft::cli
