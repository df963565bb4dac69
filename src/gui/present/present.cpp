/*
 * Turns task, method, batch, signature and error records into one-line display texts. Meta is the
 * largest part: it branches on the task's status and calls Error, Source and TaskHandler to fill
 * the placeholders of a catalog sentence. Wording is looked up through i18n::T, and sizes, speeds
 * and times go through the i18n formatters, so a text is only right for the language set when it
 * was built. Several catalog keys are put together from record values, so a new status, origin or
 * built-in method also needs its catalog entry.
 */
#include "gui/present/present.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "i18n/i18n.h"

namespace wendloft::present {
namespace {

// The slash is part of the prefix, so an ID such as "builtinx/a" does not count as built in.
constexpr std::string_view kBuiltinPrefix = "builtin/";

// The tags that an official plugin's method may show with catalog texts.
constexpr std::array<std::string_view, 11> kOfficialTags = {
    "multithread", "threads", "proxy",   "headers",   "resume",       "dht",
    "select_files", "merge",  "quality", "subtitles", "audio_tracks",
};

// "builtin/" alone is not a built-in method.
bool BuiltIn(std::string_view id) { return id.size() > kBuiltinPrefix.size() && id.starts_with(kBuiltinPrefix); }

// The separator goes between parts only, and an empty list gives "". An empty part still gets its
// separator.
std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// The prefix is copied into a string first because two string_views cannot be joined with +.
std::string Key(std::string_view prefix, std::string_view rest) {
  std::string key(prefix);
  key += rest;
  return key;
}

}  // namespace

// The match is exact and case-sensitive: "magnet" is translated, while "Magnet" is returned as
// stored.
std::string Source(const model::Task& task) {
  if (task.Source == "magnet") return i18n::T("source.magnet");
  if (task.Source == "torrent") return i18n::T("source.torrent");
  return task.Source;
}

// The ID decides before the Name does, so a Name stored with a built-in method is ignored. The
// result can be empty when a plugin's method has no Name; TaskHandler relies on that to choose its
// fallback.
std::string HandlerName(const model::Handler& handler) {
  if (handler.ID == "resource") return i18n::T("handler.resource");
  if (BuiltIn(handler.ID)) {
    // Catalog keys use dots: "builtin/bt" becomes "handler.builtin/bt" and then
    // "handler.builtin.bt".
    std::string key = Key("handler.", handler.ID);
    std::replace(key.begin(), key.end(), '/', '.');
    return i18n::T(key);
  }
  return handler.Name;
}

std::string TaskHandler(const model::Task& task) {
  // A temporary Handler with just these two fields is enough, since HandlerName reads nothing
  // else.
  std::string name = HandlerName(model::Handler{.ID = task.HandlerID, .Name = task.HandlerName});
  if (!name.empty()) return name;
  std::string_view id = task.HandlerID;
  // "com.example.videos/page" gives "com.example.videos". Without a slash, find returns npos and
  // substr keeps the whole ID.
  return std::string(id.substr(0, id.find('/')));
}

std::string Provider(const model::Handler& handler) {
  if (BuiltIn(handler.ID)) return i18n::T("handler.provider.builtin");
  return handler.Provider;
}

// An official badge alone is not enough: the tag must also be in kOfficialTags, or it is shown as
// the plugin wrote it. Built-in methods skip that list, so each tag they carry needs a "tag."
// entry in the catalog.
std::string Tag(std::string_view tag, const model::Handler& handler) {
  bool known = handler.Badge == model::kBadgeOfficial &&
               std::find(kOfficialTags.begin(), kOfficialTags.end(), tag) != kOfficialTags.end();
  if (BuiltIn(handler.ID) || known) return i18n::T(Key("tag.", tag));
  return std::string(tag);
}

std::string Error(const base::Error& err) { return Error(model::ErrorOf(err)); }

// An error without a code is treated like no error at all, so a failed task with nothing stored
// still gets a readable reason.
std::string Error(const std::optional<model::Error>& err) {
  if (!err || err->Code.empty()) return i18n::T("error.internal");
  return model::ErrorText(*err);
}

// Each status block returns its own text. A block whose extra condition fails, such as a queued
// task whose start time has passed or post-processing without a Post record, falls through to the
// general status line at the end.
std::string Meta(const model::Task& task, base::Time now) {
  using namespace std::chrono;
  const std::string done = i18n::Bytes(task.Downloaded);
  const std::string size = i18n::Bytes(task.Size);
  const std::string& status = task.Status;

  if (status == model::kStatusFailed) {
    std::string reason = Error(task.Err);
    if (task.RetryAt) {
      // A retry time already past would give a negative wait, so the floor is one second: 30
      // seconds late still reads as 1 second. The explicit template argument converts both values
      // to base::Duration, as std::max needs one common type.
      base::Duration in = std::max<base::Duration>(*task.RetryAt - now, seconds(1));
      return i18n::T("task.meta.retrying", {{"Reason", reason}, {"In", i18n::Duration(in)}});
    }
    return i18n::T("task.meta.failed", {{"Reason", reason}});
  }
  // The comparison is strict, so at the start moment itself the task already reads as queued.
  if (status == model::kStatusQueued && task.StartAt && now < *task.StartAt) {
    return i18n::T("task.meta.scheduled", {{"At", i18n::At(*task.StartAt, now)}, {"Done", done}, {"Size", size}});
  }
  if (status == model::kStatusCompleted) {
    std::string source = Source(task);
    // Tested before FinishedAt, so that an invalid signature replaces the usual method and age
    // text instead of being hidden by it.
    if (task.Signature && task.Signature->Status == model::kSignatureInvalid) {
      return i18n::T("task.meta.signature_invalid", {{"Source", source}});
    }
    std::string handler = TaskHandler(task);
    if (task.FinishedAt) {
      return i18n::T("task.meta.completed_ago",
                     {{"Source", source}, {"Handler", handler}, {"Ago", i18n::Ago(now - *task.FinishedAt)}});
    }
    return i18n::T("task.meta.completed", {{"Source", source}, {"Handler", handler}});
  }
  if (status == model::kStatusDownloading) {
    std::string left = i18n::T("time.unknown");
    // A speed of 0 would divide by zero, and a size of 0 gives nothing to count down from; in both
    // cases the "unknown" text set above stays. With 5120 of 10240 bytes done at 1024 per second,
    // 5 seconds are left.
    if (task.Speed > 0 && task.Size > 0) {
      // More downloaded than the size is nothing left, not a negative time.
      double secs = std::max(0.0, static_cast<double>(task.Size - task.Downloaded) / static_cast<double>(task.Speed));
      left = i18n::Duration(duration_cast<base::Duration>(duration<double>(secs)));
    }
    std::string speed = i18n::Speed(task.Speed);
    if (task.Limit > 0) {
      return i18n::T("task.meta.downloading_limited", {{"Done", done},
                                                       {"Size", size},
                                                       {"Speed", speed},
                                                       {"Limit", i18n::Speed(task.Limit)},
                                                       {"Left", left}});
    }
    return i18n::T("task.meta.downloading", {{"Done", done}, {"Size", size}, {"Speed", speed}, {"Left", left}});
  }
  if (status == model::kStatusPendingConfirm) {
    return i18n::T("task.meta.pending", {{"Origin", i18n::T(Key("origin.", task.Origin))}, {"Source", Source(task)}});
  }
  if (status == model::kStatusPostProcessing && task.Post) {
    const model::PostState& post = *task.Post;
    // The password phase is settled before the totals are looked at, so its text carries no sizes.
    if (post.Phase == model::kPostPassword) {
      return i18n::T(post.Wrong ? "task.meta.password_wrong" : "task.meta.password", {{"Name", post.Name}});
    }
    // Without a positive total the progress sizes would mean nothing, so only the name is passed.
    if (post.Total < 1) return i18n::T("task.meta.extracting", {{"Name", post.Name}});
    return i18n::T("task.meta.extracting_size",
                   {{"Name", post.Name}, {"Done", i18n::Bytes(post.Done)}, {"Total", i18n::Bytes(post.Total)}});
  }
  return i18n::T("task.meta.other", {{"Status", i18n::T(Key("status.", status))}, {"Done", done}, {"Size", size}});
}

// Signer and Notarized are read for a valid signature only; a signer stored with another status is
// not shown. An empty or unrecognised status ends in the "unknown" text.
std::string Signature(const model::Signature& sig) {
  if (sig.Status == model::kSignatureValid) {
    std::vector<std::string> parts{i18n::T("signature.valid")};
    if (!sig.Signer.empty()) parts.push_back(sig.Signer);
    if (sig.Notarized) parts.push_back(i18n::T("signature.notarized"));
    return Join(parts, " · ");
  }
  if (sig.Status == model::kSignatureInvalid) return i18n::T("signature.invalid");
  if (sig.Status == model::kSignatureChecking) return i18n::T("signature.checking");
  if (sig.Status == model::kSignatureUnsigned) return i18n::T("signature.unsigned");
  return i18n::T("signature.unknown");
}

// Decided by the end of HandlerID, so a plugin's "org.v/video" works like a built-in ID, and
// Task's own Engine field is not consulted. The slash in each suffix keeps a longer name that
// merely ends in "bt" from matching. Anything else, an empty ID included, counts as HTTP.
std::string Engine(const model::Task& task) {
  std::string_view id = task.HandlerID;
  if (id.ends_with("/bt")) return i18n::T("engine.bt");
  if (id.ends_with("/yt-dlp") || id.ends_with("/video")) return i18n::T("engine.media");
  if (id.ends_with("/stream")) return i18n::T("engine.stream");
  if (id.ends_with("/ftp")) return i18n::T("engine.ftp");
  return i18n::T("engine.http");
}

std::string Path(std::string_view path) {
  const char* home = std::getenv("HOME");
  // getenv returns null when HOME is unset, and a string_view must not be built from null. The
  // empty string makes the other overload return the path unchanged.
  return Path(path, home ? home : "");
}

std::string Path(std::string_view path, std::string_view home) {
  if (home.empty()) return std::string(path);
  if (path == home) return "~";
  // The size test comes first because it makes path[home.size()] a valid index. The slash test
  // keeps "/home/u2" from being taken for a folder under "/home/u". The home folder is expected
  // without a trailing slash.
  if (path.size() > home.size() && path.starts_with(home) && path[home.size()] == '/') {
    return "~/" + std::string(path.substr(home.size() + 1));
  }
  return std::string(path);
}

std::string BatchTitle(const model::Batch& batch, base::Time now) {
  std::string title = i18n::T("batch.title", {{"Ago", i18n::Ago(now - batch.CreatedAt)}});
  if (!batch.Origin.empty() && batch.Origin != model::kOriginGUI) {
    title += " · ";
    title += i18n::T(Key("origin.", batch.Origin));
  }
  return title;
}

std::string BatchMeta(const model::Batch& batch) {
  std::vector<std::string> parts{i18n::T("batch.meta.total", {{"Count", batch.Total}, {"Done", batch.Completed}})};
  // The order of this array is the order on screen. The total above is shown even at zero, while
  // these counts appear only when positive.
  const std::pair<const char*, std::int64_t> counts[] = {
      {"batch.meta.failed", batch.Failed},
      {"batch.meta.running", batch.Running},
      {"batch.meta.paused", batch.Paused},
      {"batch.meta.pending", batch.Pending},
  };
  for (const auto& [key, n] : counts) {
    if (n > 0) parts.push_back(i18n::T(key, {{"Count", n}}));
  }
  if (batch.Speed > 0) parts.push_back(i18n::Speed(batch.Speed));
  return Join(parts, "  ·  ");
}

// Splits at commas without trimming, so " task" with a leading space is not recognised and is
// shown as it stands, like any other unknown piece.
std::string CookieSources(std::string_view sources) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t comma = sources.find(',', start);
    std::string_view piece = sources.substr(start, comma == std::string_view::npos ? comma : comma - start);
    if (piece == "task") {
      parts.push_back(i18n::T("plugins.cookies.use.source.task"));
    } else if (piece.starts_with("browser:")) {
      // 8 is the length of "browser:", as 7 below is that of "import:"; change them together with
      // the prefixes.
      std::string_view profile = piece.substr(8);
      std::string shown = profile == "default" ? i18n::T("browser.profile.default") : std::string(profile);
      parts.push_back(i18n::T("plugins.cookies.use.source.browser", {{"Profile", shown}}));
    } else if (piece.starts_with("import:")) {
      parts.push_back(i18n::T("plugins.cookies.use.source.import", {{"Browser", SystemBrowser(piece.substr(7))}}));
    } else {
      parts.emplace_back(piece);
    }
    // Must come before start is moved: npos + 1 wraps round to 0, and the loop would begin again
    // at the first piece.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return Join(parts, ", ");
}

// Keys are matched in lower case only. An unlisted name is returned as given, and an empty one or
// "browser" gets the general wording.
std::string SystemBrowser(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"arc", "Arc"},         {"edge", "Edge"},       {"brave", "Brave"},       {"opera", "Opera"},
      {"chrome", "Chrome"},   {"firefox", "Firefox"}, {"vivaldi", "Vivaldi"},   {"chromium", "Chromium"},
  };
  for (const auto& [key, shown] : kNames) {
    if (name == key) return std::string(shown);
  }
  if (name.empty() || name == "browser") return i18n::T("import.browser.system");
  return std::string(name);
}

}  // namespace wendloft::present
