// Stored tasks of the retired built-in video method, brought to the video plugin once,
// and the yt-dlp the tool manager downloaded for that method offered to the plugin.
#include <string>
#include <utility>

#include "base/json_codec.h"
#include "core/intake.h"
#include "core/node.h"
#include "logx/log.h"
#include "model/selection.h"
#include "store/store.h"

namespace wendloft::core {

namespace {

constexpr std::string_view kYtDlp = "yt-dlp";

std::string joinComma(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ',';
    out += p;
  }
  return out;
}

bool hasEntry(const std::map<std::string, std::string>& meta, const std::string& key) {
  auto it = meta.find(key);
  return it != meta.end() && !it->second.empty();
}

// A single matching resource is enough: a task whose handler is another method still counts when
// one resource carries the video protocol or the older "media".
bool selected(const store::Record& r) {
  if (r.Task.HandlerID == kVideoHandler) return true;
  for (const auto& res : r.Resources)
    if (res.Protocol == kVideoProtocol || res.Protocol == "media") return true;
  return false;
}

}  // namespace

// Rewrites the record in place and reports whether it differs, so the caller saves only changed
// records. Each step removes the condition that triggered it, which is why a second run over the
// same record returns false.
bool videoRecordMigrate(store::Record& r) {
  bool changed = false;
  if (auto to = handlerAliasTarget(r.Task.HandlerID)) {
    r.Task.HandlerID = std::string(*to);
    changed = true;
  }
  bool first = true;
  for (auto& res : r.Resources) {
    // Taken before the protocol checks, so it marks the first place in the list and not the first
    // video resource. With an http resource in front, no later video resource can supply the
    // options.
    const bool isFirst = std::exchange(first, false);
    if (res.Protocol == "media") {
      res.Protocol = std::string(kVideoProtocol);
      changed = true;
    }
    if (res.Protocol != kVideoProtocol) continue;

    if (res.Quality != 0 || !res.Subtitles.empty() || res.AudioOnly || !res.AudioFormat.empty()) {
      // The choices must be copied before the fields are cleared below. Options already on the
      // task win: with quality 1080 set there and 720 on the resource, 1080 stays and 720 is
      // dropped.
      if (isFirst && r.Task.Options.Empty()) {
        const model::Choice ch{.Quality = res.Quality, .Subtitles = res.Subtitles, .AudioOnly = res.AudioOnly,
                               .AudioFormat = res.AudioFormat};
        r.Task.Options = ch.Selection();
      }
      res.Quality = 0;
      res.Subtitles.clear();
      res.AudioOnly = false;
      res.AudioFormat.clear();
      changed = true;
    }

    // Subtitles gate the whole step, so qualities are copied only together with them.
    if (res.Media && !res.Media->Subtitles.empty() && !hasEntry(res.Meta, "subtitles")) {
      res.Meta["subtitles"] = joinComma(res.Media->Subtitles);
      if (!res.Media->Qualities.empty() && !hasEntry(res.Meta, "qualities")) {
        std::vector<std::string> qs;
        qs.reserve(res.Media->Qualities.size());
        for (std::int64_t q : res.Media->Qualities) qs.push_back(std::to_string(q));
        res.Meta["qualities"] = joinComma(qs);
      }
      changed = true;
    }
  }
  return changed;
}

void Core::migrateVideoTasks(const base::Context& ctx) {
  bool done = false;
  // An error, an absent flag and a stored value are three outcomes. An unreadable value counts as
  // an error and leaves the tasks as they are, while the node still opens.
  auto found = store_->Setting(ctx, kVideoMigrated, [&](const base::Json& j) { return base::DecodeJSON(j, done); });
  if (!found) {
    logx::Error("reading whether the video tasks were migrated", {logx::Err(found.error())});
    return;
  }
  if (*found && done) return;

  auto records = store_->Tasks(ctx);
  if (!records) {
    logx::Error("migrating the video tasks", {logx::Err(records.error())});
    return;
  }
  std::int64_t saved = 0;
  for (auto& r : *records) {
    if (!selected(r) || !videoRecordMigrate(r)) continue;
    if (auto err = store_->SaveTask(ctx, r)) {
      // The flag stays unset: the next start goes on from here, and the records saved
      // so far yield no change then.
      logx::Error("migrating a video task", {logx::Attr("task", logx::Value(r.Task.ID)), logx::Err(err)});
      return;
    }
    ++saved;
  }
  // Reached only when every needed save succeeded. It is also set when nothing had to change, so
  // later starts skip reading the tasks.
  if (auto err = store_->SetSetting(ctx, kVideoMigrated, base::EncodeJSON(true))) {
    logx::Error("remembering the video tasks were migrated", {logx::Err(err)});
    return;
  }
  if (saved > 0) logx::Info("brought the video tasks to the plugin", {logx::Attr("tasks", logx::Value(saved))});
}

std::vector<Adoption> Core::adoptVideoTools() const {
  if (!tools_) return {};
  const ToolStatus st = tools_->Find(kYtDlp);
  if (!st.Managed || st.Path.empty()) return {};
  return {Adoption{.Plugin = std::string(kVideoPlugin), .Program = std::string(kYtDlp), .Version = st.Version,
                   .Path = st.Path}};
}

void Core::adopted(const Adoption& a) {
  // Adoptions by other plugins arrive here too and must not delete the copy.
  if (a.Plugin != kVideoPlugin || !tools_) return;
  if (auto err = tools_->Forget(kYtDlp))
    logx::Warn("deleting the yt-dlp the app downloaded before the plugins", {logx::Err(err)});
}

}  // namespace wendloft::core
