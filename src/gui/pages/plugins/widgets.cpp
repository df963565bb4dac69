#include "gui/pages/plugins/widgets.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "gui/present/present.h"
#include "i18n/i18n.h"

namespace wendloft::pages::plugins {

std::uint32_t TileHash(std::string_view id) {
  std::uint32_t h = 0;
  while (!id.empty()) {
    auto [r, n] = base::DecodeRune(id);
    h = h * 31u + static_cast<std::uint32_t>(r);
    id.remove_prefix(n);
  }
  return h;
}

theme::Color TileColor(std::string_view id) { return kTilePalette[TileHash(id) % std::size(kTilePalette)]; }

std::string Initial(std::string_view name) {
  while (!name.empty()) {
    auto [r, n] = base::DecodeRune(name);
    name.remove_prefix(n);
    if (r == base::kRuneError) continue;
    if (u_isalpha(static_cast<UChar32>(r)) || u_isdigit(static_cast<UChar32>(r))) {
      std::string out;
      base::AppendRune(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(r))));
      return out;
    }
  }
  return "?";
}

Tone StatusTone(std::string_view status) {
  if (status == model::kExtActive) return Tone::kSuccess;
  if (status == model::kExtFailedStatus) return Tone::kDanger;
  if (status == model::kExtPreparing) return Tone::kBrand;
  return Tone::kMuted;
}

std::string StatusText(std::string_view status) { return i18n::T("plugins.status." + std::string(status)); }

std::string Short(std::string_view text) {
  if (text.size() <= 20) return std::string(text);
  return std::string(text.substr(0, 12)) + "\u2026" + std::string(text.substr(text.size() - 8));
}

int Columns(double width) {
  if (!(width > 0)) return 2;
  return std::max(1, static_cast<int>(std::floor((width + kCardGap) / kColumnStep)));
}

CardText CardTextOf(const model::Extension& e) {
  if (e.Status == model::kExtFailedStatus && e.Error) return {present::Error(e.Error), Tone::kDanger};
  if (e.Status == model::kExtPreparing) return {PrepareText(e), Tone::kBrand};
  return {e.Description, Tone::kMuted};
}

bool MissingSetting(const model::Extension& e) {
  return std::ranges::any_of(e.Settings, [](const model::ExtensionSetting& s) {
    return s.Required && s.Value.empty() && s.Default.empty();
  });
}

std::string PrepareText(const model::Extension& e) {
  if (e.Status != model::kExtPreparing) return {};
  if (!e.Prepare) return i18n::T("plugins.status.preparing");
  if (e.Prepare->Total <= 0) return i18n::T("plugins.prepare", {{"Program", e.Prepare->Program}});
  return i18n::T("plugins.prepare.progress", {{"Program", e.Prepare->Program},
                                              {"Done", i18n::Bytes(e.Prepare->Done)},
                                              {"Total", i18n::Bytes(e.Prepare->Total)}});
}

std::optional<double> PreparingFraction(const model::Extension& e) {
  if (e.Status != model::kExtPreparing || !e.Prepare || e.Prepare->Total <= 0) return std::nullopt;
  return std::clamp(static_cast<double>(e.Prepare->Done) / static_cast<double>(e.Prepare->Total), 0.0, 1.0);
}

ProgramLine ProgramStatus(const model::ExtensionProgram& p, bool busy, const viewmodel::ProgramResult* result) {
  ProgramLine line;
  if (p.Ready) {
    line.Text = i18n::T("plugins.program.ready");
    if (!p.Version.empty()) line.Text = i18n::T("plugins.program.version", {{"Version", p.Version}}) + " · " + line.Text;
    line.Color = Tone::kSuccess;
  } else if (p.Preparing) {
    line.Text = i18n::T("plugins.status.preparing");
  } else if (p.Failed) {
    line.Text = i18n::T("plugins.program.optional_failed");
  } else {
    line.Text = i18n::T("plugins.program.not_ready");
  }
  const bool retryable = p.Optional && !p.Ready && !p.Preparing;
  if (!p.Follows && !retryable) return line;
  if (result != nullptr && !busy && (p.Follows || result->Err)) {
    if (result->Err) {
      line.Result = present::Error(result->Err);
    } else {
      line.Result = i18n::T(result->Latest ? "plugins.program.latest" : "plugins.program.updated");
    }
  }
  line.Button = true;
  line.Enabled = !busy;
  if (busy) {
    line.ButtonText = i18n::T("plugins.program.checking");
  } else if (retryable && !p.Follows) {
    line.ButtonText = i18n::T("plugins.program.retry");
  } else {
    line.ButtonText = i18n::T("plugins.program.update");
  }
  return line;
}

std::string UpdateText(std::string_view version) { return i18n::T("plugins.update.to", {{"Version", std::string(version)}}); }

std::string UpdateLabel(std::string_view name, std::string_view version) {
  return i18n::T("plugins.update.label", {{"Name", std::string(name)}, {"Version", std::string(version)}});
}

bool UpdateDisabled(const viewmodel::Plugins& p, std::string_view id) {
  return p.Install != nullptr || p.Busy.contains(std::string(id));
}

}  // namespace wendloft::pages::plugins
