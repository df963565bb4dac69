// The agent skill file: its text kept in the program, made for this computer, written
// into an AI agent's skills folder, and the state of the skill for each known agent.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace wendloft::skill {

inline constexpr std::string_view kFolderName = "wendloft";
inline constexpr std::string_view kFileName = "SKILL.md";

// The skill's state for one agent.
enum State : int {
  kAbsent = 0,   // neither the agent nor the skill is there
  kMissing = 1,  // the agent is there, the skill is not
  kStale = 2,    // a skill file differs from the current text
  kCurrent = 3,  // the skill file equals the current text
};

// One supported AI agent; its folders are relative to the home folder, with "/".
struct Agent {
  std::string_view ID;
  std::string_view Name;
  std::string_view Detect;  // the agent's own folder: its presence shows it is installed
  std::string_view Skills;  // the agent's skills folder

  // The home folder, the skills folder and "wendloft".
  std::string Folder(std::string_view home) const;
  // Whether the skill file there equals text; else whether the agent is there.
  skill::State State(std::string_view home, std::string_view text) const;
};

// The supported agents, in the order the settings window lists them.
std::span<const Agent> Agents();
// The agent of that ID (exact match); none when there is none.
std::optional<Agent> Find(std::string_view id);

// The skill file as the program keeps it.
std::string_view Kept();
// The skill text for this computer: with a path of wend, a paragraph naming it before
// the first second-level heading.
std::string Generate(std::string_view wend_path);
// Writes text as folder/wendloft/SKILL.md (folders 0755, the file 0644, replacing
// any); the subfolder's path, beside the write's error. The path is empty when the
// folder could not be made.
std::pair<std::string, base::Error> Install(std::string_view folder, std::string_view text);

}  // namespace wendloft::skill
