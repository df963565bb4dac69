// The AI Tools pane: the agent skill installed into the known agents' skill folders or
// exported into any folder, the MCP settings JSON for starting wend mcp, the two node
// settings that govern AI tools, and MCP over HTTP on the local server.
//
//   auto rows = skillRows(page);            // reads the agents' states once
//   std::string toast = installSkill(page, "claude-code");
//   std::string json = mcpJSON({.Command = "wend", .Args = {"mcp"}});
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wendloft::settings {

struct Page;

// One server entry of an AI tool's MCP settings; written in this order, empty fields left out.
struct mcpEntry {
  std::string Command{};
  std::vector<std::string> Args{};
  std::string Type{};
  std::string URL{};
  std::vector<std::pair<std::string, std::string>> Headers{};
};

// {"mcpServers": {"wendloft": entry}} indented by two spaces, without a final line break;
// "<", ">" and "&" are written as \u003c, \u003e and \u0026.
std::string mcpJSON(const mcpEntry& entry);

// The skill text for this computer's wend.
std::string skillData(const Page& page);
// The state of every agent, in the agents' order.
void readSkills(Page& page, std::string_view data);

// One agent's row of the Skill view.
struct skillRow {
  std::string ID;
  std::string Name;
  std::string Subtitle;
  std::string Button;  // the install button's label
  int State = 0;
  bool operator==(const skillRow&) const = default;
};
// The rows of the Skill view; the agents' states are read the first time.
std::vector<skillRow> skillRows(Page& page);
// Installs the skill for the agent of that ID: the toast to show, or empty when it failed
// (the row's subtitle then says why).
std::string installSkill(Page& page, std::string_view agent);
// Writes the skill into a folder chosen by the user: the toast to show, or empty when it
// failed (the page's error line then says why).
std::string exportSkill(Page& page, const std::string& folder);

// The stdio entry: wend's path, or "wend" when it was not found.
std::string stdioJSON(const Page& page);
// The HTTP entry with the bearer token: shown, with at most 6 bytes of it; or whole.
std::string httpJSON(const Page& page, bool whole);
// What the HTTP group shows beyond its switch: MCP over HTTP on, with an address.
bool httpShown(const Page& page);

void setTrustAgents(Page& page, bool on);
// The switch shows the negation of NoPluginTools.
void setPluginTools(Page& page, bool on);
void setMCPHTTP(Page& page, bool on);
// A new MCP token; a failure keeps the old one and fills the error line.
void resetMCPToken(Page& page);

}  // namespace wendloft::settings
