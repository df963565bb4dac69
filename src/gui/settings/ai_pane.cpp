/*
 * Builds the MCP settings JSON by hand, so that key order and escapes are fixed, and derives the
 * agents' rows from two stores on the Page. page.skillStates caches what was found on disk:
 * skillRows fills it when its size does not fit, and a successful install reads it again.
 * page.skillNote holds an agent's last failure and wins over its state in the subtitle. Node
 * settings are changed in page.s and handed on by page.apply(), while the MCP switch and token go
 * straight to page.Local, which may be null.
 */
#include "gui/settings/ai_pane.h"

#include <filesystem>

#include "base/format.h"
#include "base/utf8.h"
#include "gui/present/present.h"
#include "gui/settings/page.h"
#include "i18n/i18n.h"
#include "skill/skill.h"

namespace wendloft::settings {

namespace {

// Indexed by an agent's state, and the last part of a translation key: state 2 gives
// "settings.skills.state.stale". The order must therefore match the state numbers of skill.h.
constexpr std::string_view kSkillStateNames[] = {"absent", "missing", "stale", "current"};
constexpr std::size_t kTokenBytesShown = 6;

// A JSON string with the usual escapes, and those that keep it safe inside HTML.
std::string jsonQuote(std::string_view s) {
  // Repaired before the loop, since JSON text has to be valid UTF-8. From here on i and n count
  // bytes of this copy, not of s.
  const std::string text = base::ToValidUTF8(s);
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    auto [r, n] = base::DecodeRune(std::string_view(text).substr(i));
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (r < 0x20 || r == '<' || r == '>' || r == '&' || r == 0x2028 || r == 0x2029) {
          out += base::Sprintf("\\u%04x", static_cast<unsigned>(r));
        } else {
          out.append(text, i, n);
        }
    }
    i += n;
  }
  return out + "\"";
}

std::string jsonIndent(int level) { return std::string(static_cast<std::size_t>(level) * 2, ' '); }

// The entry's members at that level, in the record's order.
std::string entryMembers(const mcpEntry& e, int level) {
  // Any member may be absent, so they are collected first and the commas set when joining; a comma
  // after the last one would make the JSON invalid.
  std::vector<std::string> lines;
  const std::string pad = jsonIndent(level);
  if (!e.Command.empty()) lines.push_back(pad + "\"command\": " + jsonQuote(e.Command));
  if (!e.Args.empty()) {
    std::string l = pad + "\"args\": [\n";
    for (std::size_t i = 0; i < e.Args.size(); ++i) {
      l += jsonIndent(level + 1) + jsonQuote(e.Args[i]) + (i + 1 < e.Args.size() ? ",\n" : "\n");
    }
    lines.push_back(l + pad + "]");
  }
  if (!e.Type.empty()) lines.push_back(pad + "\"type\": " + jsonQuote(e.Type));
  if (!e.URL.empty()) lines.push_back(pad + "\"url\": " + jsonQuote(e.URL));
  if (!e.Headers.empty()) {
    std::string l = pad + "\"headers\": {\n";
    for (std::size_t i = 0; i < e.Headers.size(); ++i) {
      l += jsonIndent(level + 1) + jsonQuote(e.Headers[i].first) + ": " + jsonQuote(e.Headers[i].second) +
           (i + 1 < e.Headers.size() ? ",\n" : "\n");
    }
    lines.push_back(l + pad + "}");
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += lines[i] + (i + 1 < lines.size() ? ",\n" : "\n");
  return out;
}

// A state outside 0 to 3 reads as "absent" instead of indexing past the array.
std::string skillStateName(int state) {
  return state >= 0 && state < 4 ? std::string(kSkillStateNames[state]) : std::string(kSkillStateNames[0]);
}

}  // namespace

std::string mcpJSON(const mcpEntry& entry) {
  // Level 3 is the depth inside the root, "mcpServers" and "wendloft", so members start after six
  // spaces. An entry without members closes at once as {}.
  const std::string body = entryMembers(entry, 3);
  return "{\n" + jsonIndent(1) + "\"mcpServers\": {\n" + jsonIndent(2) + "\"wendloft\": {" +
         (body.empty() ? "}" : "\n" + body + jsonIndent(2) + "}") + "\n" + jsonIndent(1) + "}\n}";
}

std::string skillData(const Page& page) { return skill::Generate(page.Wend); }

void readSkills(Page& page, std::string_view data) {
  const std::string home = page.home();
  // Refilled in the order of skill::Agents(), because skillRows pairs states and agents by index.
  page.skillStates.clear();
  for (const skill::Agent& a : skill::Agents()) page.skillStates.push_back(a.State(home, data));
}

std::vector<skillRow> skillRows(Page& page) {
  const std::string data = skillData(page);
  // Only a cache of the wrong size is read here, so a folder changed elsewhere stays unnoticed
  // until an install succeeds or a new Page is opened.
  if (page.skillStates.size() != skill::Agents().size()) readSkills(page, data);
  const std::string home = page.home();
  std::vector<skillRow> out;
  for (std::size_t i = 0; i < skill::Agents().size(); ++i) {
    const skill::Agent& a = skill::Agents()[i];
    const int state = page.skillStates[i];
    skillRow row{.ID = std::string(a.ID), .Name = std::string(a.Name), .State = state};
    // An empty note counts as none. The button below follows the state even while a failure note
    // is shown.
    auto note = page.skillNote.find(row.ID);
    if (note != page.skillNote.end() && !note->second.empty()) {
      row.Subtitle = note->second;
    } else {
      row.Subtitle = i18n::T("settings.skills.state." + skillStateName(state));
      if (state == skill::kStale || state == skill::kCurrent) {
        row.Subtitle = i18n::T("settings.skills.at",
                               {{"State", row.Subtitle}, {"Path", present::Path(a.Folder(home), home)}});
      }
    }
    row.Button = i18n::T(state == skill::kStale     ? "settings.skills.update"
                         : state == skill::kCurrent ? "settings.skills.reinstall"
                                                    : "settings.skills.install");
    out.push_back(std::move(row));
  }
  return out;
}

std::string installSkill(Page& page, std::string_view id) {
  const auto agent = skill::Find(id);
  // An unknown ID returns an empty toast too, but leaves no note.
  if (!agent) return {};
  const std::string data = skillData(page);
  const std::string home = page.home();
  // skill::Install adds the skill's own folder to its target, so the last part is taken off:
  // ~/.claude/skills/wendloft is installed through ~/.claude/skills.
  const std::string target = std::filesystem::path(agent->Folder(home)).parent_path().string();
  auto [path, err] = skill::Install(target, data);
  if (err) {
    page.skillNote[std::string(id)] = i18n::T("settings.skills.failed", {{"Reason", err.Text()}});
    return {};
  }
  // Clears an earlier failure, which would otherwise keep hiding the new state in the row.
  page.skillNote[std::string(id)] = "";
  readSkills(page, data);
  return i18n::T("settings.skills.installed",
                 {{"Agent", std::string(agent->Name)}, {"Path", present::Path(path, home)}});
}

std::string exportSkill(Page& page, const std::string& folder) {
  auto [path, err] = skill::Install(folder, skillData(page));
  if (err) {
    page.err = i18n::T("settings.skills.failed", {{"Reason", err.Text()}});
    return {};
  }
  page.err.clear();
  return i18n::T("settings.skills.exported", {{"Path", present::Path(path, page.home())}});
}

std::string stdioJSON(const Page& page) {
  return mcpJSON({.Command = page.Wend.empty() ? std::string("wend") : page.Wend, .Args = {"mcp"}});
}

std::string httpJSON(const Page& page, bool whole) {
  if (!page.Local) return {};
  const std::string token = page.Local->MCPToken();
  // "8c2e4a6b0d1f3579" is shown as "8c2e4a…"; a token of three bytes is shown in full, still with
  // the ellipsis.
  const std::string shown = whole ? token : token.substr(0, std::min(token.size(), kTokenBytesShown)) + "…";
  return mcpJSON({.Type = "http", .URL = page.Local->MCPURL(), .Headers = {{"Authorization", "Bearer " + shown}}});
}

bool httpShown(const Page& page) {
  return page.Local && page.Local->MCPEnabled() && !page.Local->MCPURL().empty();
}

void setTrustAgents(Page& page, bool on) {
  page.s.TrustAgents = on;
  page.apply();
}

void setPluginTools(Page& page, bool on) {
  page.s.NoPluginTools = !on;
  page.apply();
}

void setMCPHTTP(Page& page, bool on) {
  if (page.Local) page.Local->SetMCPEnabled(on);
}

void resetMCPToken(Page& page) {
  if (!page.Local) return;
  auto token = page.Local->ResetMCPToken();
  if (!token) {
    page.err = present::Error(token.error());
    return;
  }
  page.err.clear();
}

}  // namespace wendloft::settings
