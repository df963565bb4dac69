/*
 * Turns the embedded skill text into one that names the local wend path, writes it into an agent's
 * skills folder and tells how an installed copy compares. The agents come from a constant table,
 * and their paths are joined to the home folder given by the caller. Agent::State compares whole
 * texts, so a caller must pass it the same Generate result that it would install.
 */
#include "skill/skill.h"

#include <sys/stat.h>

#include <array>

#include "base/file.h"
#include "embed/skill_file.h"

namespace wendloft::skill {
namespace {

constexpr std::array<Agent, 6> kAgents{{
    {"claude-code", "Claude Code", ".claude", ".claude/skills"},
    {"codex", "Codex", ".codex", ".agents/skills"},
    {"cursor", "Cursor", ".cursor", ".cursor/skills"},
    {"gemini", "Gemini CLI", ".gemini", ".gemini/skills"},
    {"copilot", "GitHub Copilot", ".copilot", ".copilot/skills"},
    {"opencode", "OpenCode", ".config/opencode", ".config/opencode/skills"},
}};

// The most a skill file is read to compare it.
constexpr std::size_t kMaxRead = 1 << 20;

// Adds a slash only where one is needed; an empty a gives b alone, a relative path.
std::string Join(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(b);
  return out;
}

}  // namespace

std::string Agent::Folder(std::string_view home) const { return Join(Join(home, Skills), kFolderName); }

State Agent::State(std::string_view home, std::string_view text) const {
  // The skill file is tried first, so it counts even when the agent's own folder is gone. A failed
  // read falls through to the folder check.
  auto bytes = base::ReadFile(Join(Folder(home), kFileName), kMaxRead);
  if (bytes) return *bytes == text ? kCurrent : kStale;
  struct stat st {};
  const std::string detect = Join(home, Detect);
  if (::stat(detect.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kMissing;
  return kAbsent;
}

std::span<const Agent> Agents() { return kAgents; }

std::optional<Agent> Find(std::string_view id) {
  for (const Agent& a : kAgents) {
    if (a.ID == id) return a;
  }
  return std::nullopt;
}

std::string_view Kept() {
  auto files = embed::skill_file();
  return files.empty() ? std::string_view() : std::string_view(files.front().data);
}

std::string Generate(std::string_view wend_path) {
  std::string_view kept = Kept();
  if (wend_path.empty()) return std::string(kept);
  // The cut falls on the newline that ends the blank line before the heading. The paragraph starts
  // and ends with a newline, so it gets one blank line on each side.
  auto at = kept.find("\n## ");
  if (at == std::string_view::npos) return std::string(kept);
  std::string out(kept.substr(0, at));
  out += "\nOn this computer `wend` is `";
  out += wend_path;
  out += "`: run it by that path if\nthe shell does not find `wend`.\n";
  out += kept.substr(at);
  return out;
}

std::pair<std::string, base::Error> Install(std::string_view folder, std::string_view text) {
  const std::string dir = Join(folder, kFolderName);
  if (auto err = base::MakeDirs(dir, 0755)) return {"", err};
  base::Error err = base::WriteFile(Join(dir, kFileName), text, 0644);
  // Sets the mode by path after the write, so that it does not hang on the process's umask.
  if (!err) ::chmod(Join(dir, kFileName).c_str(), 0644);
  return {dir, err};
}

}  // namespace wendloft::skill
