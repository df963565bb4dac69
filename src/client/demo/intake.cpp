// How the demo takes links: canned download methods by the form of a link, new tasks,
// submissions and batches, and canned resolutions.
#include <algorithm>

#include "base/format.h"
#include "base/url.h"
#include "base/utf8.h"
#include "client/demo/demo.h"
#include "client/demo/plugins.h"
#include "model/codes.h"
#include "model/site.h"

namespace wendloft::demo {

namespace {

constexpr std::string_view kYouTubeShort = "youtu.be";
constexpr std::string_view kBiliShort = "b23.tv";

// The ID is matched whole in method and ResolveOptions, and its "/video" ending makes kindOf file
// the task as a video.
constexpr std::string_view kVideoMethod = "official.yt-dlp/video";

// Offers one value for each file kind but the torrent itself; the code of a value is "folder."
// followed by that value.
model::Option kindsOption() {
  model::Option o{.Key = "kinds", .Code = "add.kinds", .Kind = std::string(model::kOptionMulti)};
  for (auto kind : model::FileKinds()) {
    if (kind == model::kKindTorrent) continue;
    o.Values.push_back({.Value = std::string(kind), .Code = "folder." + std::string(kind)});
  }
  return o;
}

// The canned record for a method ID. A new ID needs a branch of its own, since any text not
// matched above the last return yields the Bilibili record. The badge has an effect beyond
// display: Add marks a task as trusted when its method is official.
model::Handler method(std::string_view id) {
  using V = std::vector<std::string>;
  auto official = std::string(model::kBadgeOfficial);
  if (id == "builtin/direct") return {.ID = "builtin/direct", .Badge = official, .Tags = V{"multithread", "resume"}};
  if (id == "builtin/advanced")
    return {.ID = "builtin/advanced", .Badge = official, .Tags = V{"threads", "proxy", "headers"}};
  if (id == "builtin/bt")
    return {.ID = "builtin/bt", .Badge = official, .Tags = V{"dht", "select_files"}, .Options = {kindsOption()}};
  if (id == "builtin/stream") return {.ID = "builtin/stream", .Badge = official, .Tags = V{"merge"}};
  if (id == kVideoMethod)
    return {.ID = std::string(kVideoMethod),
            .Name = "Video download (yt-dlp)",
            .Provider = "Video sites (yt-dlp)",
            .Badge = official,
            .Tags = V{"quality", "subtitles", "audio_tracks"},
            .Choose = true,
            .Options = model::VideoGroupOptions()};
  if (id == "ext.yt/video")
    return {.ID = "ext.yt/video", .Name = "YouTube Video", .Provider = "YT Pro", .Badge = "reviewed",
            .Tags = V{"4K", "Subtitles"}};
  if (id == "ext.yt-list/video")
    return {.ID = "ext.yt-list/video", .Name = "YouTube Video", .Provider = "TubeKit", .Badge = "community",
            .Tags = V{"Playlists"}};
  return {.ID = "ext.bili/video", .Name = "Bilibili Video", .Provider = "BiliWend", .Badge = "reviewed",
          .Tags = V{"4K", "Danmaku"}};
}

// Keeps the order of the IDs, which matters because Submit takes the first method when none is
// named.
std::vector<model::Handler> methods(std::initializer_list<std::string_view> ids) {
  std::vector<model::Handler> out;
  for (auto id : ids) out.push_back(method(id));
  return out;
}

// The link's host without port and one leading "www.", when the text parses with a host.
std::optional<std::string> hostOf(std::string_view text) {
  auto u = base::ParseURL(text);
  // A magnet link may parse and still have no host, which is why candidates deals with those
  // before it asks for one.
  if (!u || u->Host.empty()) return std::nullopt;
  std::string host = u->Hostname();
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

std::string nameOf(std::string_view input) {
  auto u = base::ParseURL(input);
  if (!u) return std::string(input);
  if (u->Scheme == "magnet") {
    std::string dn = u->Query().Get("dn");
    return dn.empty() ? "magnet" : dn;
  }
  std::string host = u->Hostname();
  if (host.starts_with("www.")) host.erase(0, 4);
  // The view looks into the parsed link, so u must outlive it. Trailing slashes go first so that
  // "/files/" still ends in the segment "files".
  std::string_view path = u->Path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string last;
  // Without a slash rfind returns npos, and adding 1 wraps to 0, so the whole path is taken.
  if (!path.empty()) last = std::string(path.substr(path.rfind('/') + 1));
  std::string name;
  if (last.find('.') != std::string::npos) {
    name = last;
  } else {
    // The "v" value goes before the last segment, which on a watch page is the same for every
    // video.
    std::string tail = u->Query().Get("v");
    if (tail.empty()) tail = last;
    name = tail.empty() ? host : host + " · " + tail;
  }
  // A text that parses but names nothing keeps itself as its name.
  return name.empty() ? std::string(input) : name;
}

std::string sourceOf(std::string_view input) {
  if (input.size() > 6 && input.starts_with("magnet:")) return "magnet";
  return hostOf(input).value_or("");
}

// Decides by the ending of the method ID, never by the link: whatever goes through
// "builtin/direct" is filed as an archive, even a video file.
model::FileKind kindOf(std::string_view handler_id) {
  if (handler_id.ends_with("/bt")) return std::string(model::kKindTorrent);
  if (handler_id.ends_with("/video") || handler_id.ends_with("/yt-dlp") || handler_id.ends_with("/stream"))
    return std::string(model::kKindVideo);
  return std::string(model::kKindArchive);
}

// The name with its extension (after the last "." that follows the last "/") replaced.
std::string withExtension(const std::string& name, std::string_view ext) {
  auto dot = name.rfind('.');
  auto slash = name.rfind('/');
  // A dot before the last slash belongs to a folder: in "v1.2/clip" the dot is at 2 and the slash
  // at 4, so ".mp3" is appended. "clip.mp4" becomes "clip.mp3".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + std::string(ext);
  return name.substr(0, dot) + std::string(ext);
}

}  // namespace

// The form of the link is tested before its host, so a playlist on a video site gets the stream
// method. Each list is in order of preference. Reads no member, so it needs no lock.
std::vector<model::Handler> Client::candidates(std::string_view input) const {
  std::string_view in = base::TrimSpace(input);
  if (in.empty()) return {};
  if (in.starts_with("magnet:") || in.ends_with(".torrent")) return methods({"builtin/bt"});
  if (in.ends_with(".m3u8") || in.ends_with(".mpd"))
    return methods({"builtin/stream", "builtin/direct", "builtin/advanced"});
  auto host = hostOf(in);
  if (!host) return {};
  if (*host == kYouTubeMain || *host == kYouTubeShort)
    return methods({"ext.yt/video", "ext.yt-list/video", kVideoMethod, "builtin/direct", "builtin/advanced"});
  if (*host == kBiliMain || *host == kBiliShort)
    return methods({"ext.bili/video", kVideoMethod, "builtin/direct", "builtin/advanced"});
  return methods({"builtin/direct", "builtin/advanced"});
}

// Puts the method remembered for the link's site in front of the canned list and keeps the others
// in order: a, b, c with c remembered becomes c, a, b. A remembered method that the link does not
// offer changes nothing.
std::vector<model::Handler> Client::Candidates(std::string_view input) {
  auto list = candidates(input);
  std::string remembered;
  {
    std::lock_guard lock(mu_);
    auto it = settings_.Methods.find(model::SiteOf(base::TrimSpace(input)));
    if (it != settings_.Methods.end()) remembered = it->second;
  }
  auto it = std::ranges::find(list, remembered, &model::Handler::ID);
  if (it != list.end()) std::rotate(list.begin(), it, it + 1);
  return list;
}

// The method must be one that Candidates offers for this link, so an empty ID is refused here;
// choosing a default is left to Submit.
base::Result<model::Task> Client::Add(const base::Context&, std::string_view input, std::string_view handler_id) {
  std::string in(base::TrimSpace(input));
  if (in.empty()) return base::Fail(model::Errorf(model::code::kInputEmpty));
  // Candidates takes the lock itself, so it has to run before the block below.
  auto list = Candidates(in);
  auto m = std::ranges::find(list, handler_id, &model::Handler::ID);
  if (m == list.end()) return base::Fail(model::Errorf(model::code::kHandlerNone));
  const base::Time now = clock_.Now();
  model::Task copy;
  {
    std::lock_guard lock(mu_);
    model::Task t;
    // The counter is shared with batches: after a batch "b101" the next task is "t102".
    t.ID = base::Sprintf("t%d", ++seq_);
    t.Input = in;
    t.Name = nameOf(in);
    t.Kind = kindOf(m->ID);
    t.Source = sourceOf(in);
    t.SaveDir = settings_.SaveDir;
    t.Path = t.SaveDir + "/" + t.Name;
    t.HandlerID = m->ID;
    t.HandlerName = m->Name;
    t.Origin = std::string(model::kOriginGUI);
    t.Status = std::string(model::kStatusQueued);
    t.Size = kAddedSize;
    t.Trusted = m->Badge == model::kBadgeOfficial;
    t.CreatedAt = now;
    t.SampledAt = now;
    tasks_.push_back(std::move(t));
    // Copied while the lock is held, because other calls may change the list as soon as it is
    // released.
    copy = tasks_.back().Clone();
  }
  // Called after the block has released the lock, so that a subscriber can read the client.
  notify();
  return copy;
}

// Adds a plain task through Add, then applies the rest of the submission in up to three updates.
// Subscribers can therefore see the task before its headers, name or final status are set.
base::Result<model::Task> Client::Submit(const base::Context& ctx, const model::Submission& sub) {
  {
    std::lock_guard lock(mu_);
    // Recorded before any check, so Submissions also lists what is refused below.
    sent_.push_back(sub);
  }
  const std::string link = sub.Resource && !sub.Resource->URL.empty() ? sub.Resource->URL : sub.Input;
  std::string handler = sub.Handler;
  if (handler.empty()) {
    auto list = Candidates(link);
    // With no candidates the handler stays empty and Add reports the error.
    if (!list.empty()) handler = list.front().ID;
  }
  auto added = Add(ctx, link, handler);
  if (!added) return added;
  const std::string id = added->ID;

  // Each change below is told on its own; a task removed in between comes back empty.
  if (!sub.Header.empty() || !sub.Cookies.empty() || sub.Proxy) {
    const std::string cookie = model::CookieHeader(link, sub.Cookies, base::UnixSeconds(clock_.Now()));
    (void)update(id, [&](model::Task& t) {
      t.URL = link;
      t.Header = sub.Header;
      t.Proxy = sub.Proxy;
      // Has to follow the assignment of the whole header, which would drop it; the cookies given
      // thus replace a "Cookie" entry of the submission.
      if (!cookie.empty()) t.Header["Cookie"] = cookie;
    });
  }
  const model::Selection sel = (sub.Choice ? sub.Choice->Selection() : model::Selection{}).Merge(sub.Options);
  if (!sub.Name.empty() || !sel.Empty()) {
    (void)update(id, [&](model::Task& t) {
      // The given name is set first, so the audio qualities change its ending too: "clip.mp4"
      // becomes "clip.m4a" for "audio" and "clip.mp3" for "mp3".
      if (!sub.Name.empty()) t.Name = sub.Name;
      t.Options = sel;
      const std::string quality = sel.First("quality");
      if (quality == "audio") t.Name = withExtension(t.Name, ".m4a");
      if (quality == "mp3") t.Name = withExtension(t.Name, ".mp3");
    });
  }
  // Add writes the GUI origin and the queued status, so both are replaced here. SubmitBatch relies
  // on this status to leave such tasks waiting.
  if (sub.Origin == model::kOriginMCP) {
    (void)update(id, [](model::Task& t) {
      t.Status = std::string(model::kStatusPendingConfirm);
      t.Origin = std::string(model::kOriginMCP);
    });
  }
  return Task(id).value_or(model::Task{});
}

// Items are submitted one by one, and a failed one does not stop the others. The call itself fails
// only when there are no items; otherwise each item's error is listed in Failed.
base::Result<model::BatchResult> Client::SubmitBatch(const base::Context& ctx, const model::BatchSubmission& sub) {
  if (!sub.Items || sub.Items->empty()) return base::Fail(model::Errorf(model::code::kInputEmpty));
  model::Batch batch;
  {
    std::lock_guard lock(mu_);
    std::string folder = sub.SaveDir.empty() ? settings_.SaveDir : sub.SaveDir;
    // With the save folder "/home/demo/Downloads" and the folder "Trip", the tasks go to
    // "/home/demo/Downloads/Trip".
    if (!sub.Folder.empty()) folder += "/" + sub.Folder;
    batch = model::Batch{.ID = base::Sprintf("b%d", ++seq_),
                         .Origin = sub.Origin.empty() ? std::string(model::kOriginGUI) : sub.Origin,
                         .CreatedAt = clock_.Now(),
                         .SaveDir = folder};
    batches_.push_back(batch);
  }
  model::BatchResult result;
  for (const auto& item : *sub.Items) {
    model::Submission one = item;
    // The batch's origin overrides the item's, so one batch is either confirmed throughout or not
    // at all.
    one.Origin = batch.Origin;
    auto t = Submit(ctx, one);
    if (!t) {
      // Failed and Tasks are created on first use and stay unset when they would be empty.
      if (!result.Failed) result.Failed.emplace();
      result.Failed->push_back({.Input = item.Input, .Error = model::ErrorOf(t.error())});
      continue;
    }
    (void)update(t->ID, [&](model::Task& task) {
      task.BatchID = batch.ID;
      task.SaveDir = batch.SaveDir;
      // Waiting for confirmation goes before a start time or a pause. The batch ID and folder are
      // set above this return so that waiting tasks get them as well.
      if (task.Status == model::kStatusPendingConfirm) return;
      // A start time wins when the batch is also marked as paused.
      if (sub.StartAt) {
        task.Status = std::string(model::kStatusQueued);
        task.StartAt = sub.StartAt;
      } else if (sub.Paused) {
        task.Status = std::string(model::kStatusPaused);
      }
    });
    if (!result.Tasks) result.Tasks.emplace();
    // Read again because t still holds the state from before the update.
    result.Tasks->push_back(Task(t->ID).value_or(model::Task{}));
  }
  result.Batch = Batch(batch.ID).value_or(model::Batch{});
  return result;
}

// The sums come from a copy of the tasks taken before the lock. A batch without an entry in them
// is left out of the answer but stays in batches_.
std::vector<model::Batch> Client::Batches() {
  const auto tasks = Tasks();
  const auto sums = model::SumBatches(tasks);
  std::lock_guard lock(mu_);
  std::vector<model::Batch> out;
  for (const auto& b : batches_)
    if (auto it = sums.find(b.ID); it != sums.end()) out.push_back(b.With(it->second));
  return out;
}

std::optional<model::Batch> Client::Batch(std::string_view batch_id) {
  // The loop keeps the temporary list alive, and the return copies the match out of it.
  for (auto& b : Batches())
    if (b.ID == batch_id) return b;
  return std::nullopt;
}

base::Result<std::vector<model::Resource>> Client::Resolve(const base::Context& ctx, std::string_view input,
                                                           std::string_view handler_id) {
  auto r = ResolveOptions(ctx, input, handler_id, {});
  if (!r) return base::Fail(r.error());
  return r->Resources.value_or(std::vector<model::Resource>{});
}

// The answer depends on the method and the link only; the selection is ignored. The video method
// gives a playlist or a single video, and any other ID gives the link itself without options.
base::Result<model::Resolution> Client::ResolveOptions(const base::Context&, std::string_view input,
                                                       std::string_view handler_id, const model::Selection&) {
  if (Candidates(input).empty()) return base::Fail(model::Errorf(model::code::kHandlerNone));
  const std::string in(base::TrimSpace(input));
  const std::string ext = std::string(model::kProtocolExtPrefix) + std::string(kVideoMethod);
  model::Resolution r;
  r.Resources.emplace();
  if (handler_id == kVideoMethod && in.find("playlist?list=") != std::string::npos) {
    // Gives "part1" to "part3", named "Part 1.mp4" to "Part 3.mp4". They carry no media details,
    // so the options are those for a group.
    for (int n = 1; n <= 3; ++n)
      r.Resources->push_back({.URL = base::Sprintf("https://www.%s/watch?v=part%d", kYouTubeMain, n),
                              .Protocol = ext,
                              .Filename = base::Sprintf("Part %d.mp4", n)});
    r.Options = model::VideoGroupOptions();
  } else if (handler_id == kVideoMethod) {
    model::Media media{.Title = "Big Buck Bunny",
                       .Duration = 596,
                       .Uploader = "Blender",
                       .Qualities = {2160, 1080, 720, 480, 360},
                       .Subtitles = {"en", "zh-Hans", "ja"}};
    r.Resources->push_back({.URL = in, .Protocol = ext, .Filename = "Big Buck Bunny.mp4", .Media = media});
    // The choices are derived from the qualities and subtitles of the sample above, so changing it
    // changes what is offered.
    r.Options = model::VideoOptions(media);
  } else {
    r.Resources->push_back({.URL = in, .Protocol = std::string(model::kProtocolHTTP)});
  }
  return r;
}

}  // namespace wendloft::demo
