// Filling a local folder with what the downloads ask the mirror for, under the
// same keys, each file checked against its digest before it is written.
#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "base/ascii.h"
#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "toolchain/programs.h"
#include "toolchain/unpack.h"

namespace wendloft::toolchain {
namespace {

// Makes the folders above the key's place as well, so that the write, rename or download that
// follows finds them there. A key that safeJoin refuses fails before any folder is made.
base::Result<std::string> keyPath(const std::string& out, std::string_view key) {
  auto path = safeJoin(out, key);
  if (!path) return base::Fail(path.error());
  if (base::Error err = base::MakeDirs(base::Dir(*path), 0755)) return base::Fail(err);
  return *path;
}

base::Error writeKey(const std::string& out, std::string_view key, std::string_view bytes) {
  auto path = keyPath(out, key);
  if (!path) return path.error();
  return base::WriteFileAtomic(*path, bytes, 0644);
}

// Moves a checked download to the key's place.
base::Error placeKey(const std::string& out, std::string_view key, const std::string& download) {
  auto path = keyPath(out, key);
  // If the key has no valid place, err takes that error and the download is still removed below,
  // so callers leave the clean-up of a failed move to this function.
  base::Error err = path ? base::Rename(download, *path) : path.error();
  if (!err && ::chmod(path->c_str(), 0644) != 0) err = base::PathError("chmod", *path, errno);
  if (err) (void)base::Remove(download);
  return err;
}

// Copies a written key's file to another key.
base::Error copyKey(const std::string& out, std::string_view key, const std::string& from) {
  auto path = keyPath(out, key);
  if (!path) return path.error();
  // The copy is made beside its final place and renamed once it is whole, so the key never names
  // half a file. A .tmp left by a broken run is overwritten.
  const std::string tmp = *path + ".tmp";
  std::error_code ec;
  std::filesystem::copy_file(from, tmp, std::filesystem::copy_options::overwrite_existing, ec);
  base::Error err = ec ? base::Errorf("copy %s %s: %s", from, tmp, ec.message()) : base::Error{};
  if (!err && ::chmod(tmp.c_str(), 0644) != 0) err = base::PathError("chmod", tmp, errno);
  if (!err) err = base::Rename(tmp, *path);
  if (err) (void)base::Remove(tmp);
  return err;
}

std::vector<std::string> sortedKeys(const std::set<std::string>& keys) { return {keys.begin(), keys.end()}; }

// Takes 2026.09.01 and 2026.09.01.2 and turns down nightly. The digits are counted, not held
// against a calendar.
bool dateTag(std::string_view tag) {
  static const re2::RE2 form(R"(^[0-9]{4}\.[0-9]{2}\.[0-9]{2}(\.[0-9]+)?$)");
  return re2::RE2::FullMatch(re2::StringPiece(tag.data(), tag.size()), form);
}

}  // namespace

namespace {

// One run of Mirror: what it wrote and what failed.
struct mirrorRun {
  // The references point at Mirror's arguments and its manager, so a run must not outlive that
  // call.
  Manager& m;
  const base::Context& ctx;
  const std::function<bool(std::string_view)>& present;
  const std::string& out;
  // Keeps the order of writing, which Mirror returns; written holds the same keys for lookup and
  // to drop repeats.
  std::vector<std::string> keys;
  std::set<std::string> written;
  std::vector<base::Error> errs;

  // An empty present function counts as holding nothing. Keys written earlier in the run count
  // too, so two platform rows that share one file load it once.
  bool has(const std::string& key) const { return written.contains(key) || (present && present(key)); }

  void add(const std::string& key) {
    if (written.insert(key).second) keys.push_back(key);
  }

  // Downloads, checks and writes the source's keys.
  base::Error mirrorOne(const Source& src) {
    // The download goes to the folder of its final place, so placeKey's rename stays within one
    // file system.
    auto target = keyPath(out, src.Key);
    if (!target) return target.error();
    auto got = m.fetchChecked(ctx, base::Dir(*target), {}, src);
    if (!got) return got.error();
    if (base::Error err = placeKey(out, src.Key, got->path)) return err;
    add(src.Key);
    // A source without a pinned digest gets the computed one beside it. The next run asks for this
    // key too and loads the file again if it is missing.
    if (src.SHA256.empty()) {
      if (base::Error err = writeKey(out, src.Key + ".sha256", got->digest + "  " + src.Name + "\n")) return err;
      add(src.Key + ".sha256");
    }
    // The same bytes also go under the full digest, the key that Programs::build asks a mirror
    // for. The copy reads *target, so it has to come after placeKey.
    if (!src.Program.empty()) {
      const std::string key = "programs/" + src.Program + "/" + got->digest;
      if (base::Error err = copyKey(out, key, *target)) return err;
      add(key);
    }
    return {};
  }

  // Whether the source is in place after this.
  bool source(const Source& src) {
    bool upToDate = has(src.Key) && (!src.SHA256.empty() || has(src.Key + ".sha256"));
    // The programs key contains the digest, so an unpinned source needs its sum looked up even
    // when its file is held. A failed lookup counts as a failed source.
    if (upToDate && !src.Program.empty()) {
      std::string digest = src.SHA256;
      if (digest.empty()) {
        auto sum = m.lookupSum(ctx, src);
        if (!sum) {
          errs.push_back(sum.error());
          return false;
        }
        digest = *sum;
      }
      upToDate = has("programs/" + src.Program + "/" + base::ToLowerASCII(digest));
    }
    // One missing key is enough to load the source again and rewrite its other keys.
    if (upToDate) return true;
    if (base::Error err = mirrorOne(src)) {
      errs.push_back(err);
      return false;
    }
    return true;
  }
};

}  // namespace

// Fills in the configured rows first, then the newest yt-dlp release, and yt-dlp/latest last.
// Failures are gathered and joined while the other sources go on, and the keys returned are those
// written by this call.
Manager::Mirrored Manager::Mirror(const base::Context& ctx, const std::function<bool(std::string_view)>& present,
                                  const std::string& out) {
  mirrorRun run{.m = *this, .ctx = ctx, .present = present, .out = out};
  std::vector<std::string> assets;
  for (std::string_view tool : {kYtDlp, kFFmpeg}) {
    auto rows = c_.sources.find(tool);
    if (rows == c_.sources.end()) continue;
    for (const auto& [platform, src] : rows->second) {
      if (src.Key.empty()) continue;
      // The result is dropped on purpose: a failed configured row is reported through errs but
      // does not hold back the latest tag.
      run.source(src);
      if (tool == kYtDlp && std::find(assets.begin(), assets.end(), src.Name) == assets.end())
        assets.push_back(src.Name);
    }
  }
  auto tag = latestReleaseTag(ctx, c_.ytdlp + "/releases/latest", dateTag);
  if (!tag) {
    run.errs.push_back(tag.error());
    return {std::move(run.keys), base::Join(std::move(run.errs))};
  }
  bool all = true;
  const std::string folder = c_.ytdlp + "/releases/download/" + *tag + "/";
  for (const std::string& name : assets) {
    // No digest is set here, so the release's sums file supplies it and source() also wants a
    // .sha256 key.
    Source src{
        .Version = *tag,
        .URL = folder + name,
        .SumsURL = folder + "SHA2-256SUMS",
        .Name = name,
        .Key = "yt-dlp/" + *tag + "/" + name,
        .Program = std::string(kYtDlp),
    };
    // The call stands before && so that the remaining assets are still tried after one has failed.
    all = run.source(src) && all;
  }
  // The tag moves on only when every asset is in place; until then it keeps naming the earlier
  // release. It is rewritten even if nothing else was.
  if (all) {
    if (base::Error err = writeKey(out, "yt-dlp/latest", *tag + "\n")) run.errs.push_back(err);
    else run.add("yt-dlp/latest");
  }
  return {std::move(run.keys), base::Join(std::move(run.errs))};
}

Manager::Mirrored Manager::MirrorPrograms(const base::Context& ctx,
                                          const std::function<bool(std::string_view)>& present,
                                          const std::string& out, const std::vector<Program>& programs) {
  auto store = Programs(c_.dir);
  std::set<std::string> written;
  std::vector<base::Error> errs;
  auto one = [&](const Program& p) {
    const std::string key = "programs/" + p.Name + "/" + base::ToLowerASCII(p.SHA256);
    // Entries with the same name and digest share one key, whatever the case of their digits, and
    // are loaded once.
    if (written.contains(key) || (present && present(key))) return;
    auto target = keyPath(out, key);
    if (!target) {
      errs.push_back(target.error());
      return;
    }
    auto got = fetchChecked(ctx, base::Dir(*target), {}, Source{.URL = p.URL, .SHA256 = base::ToLowerASCII(p.SHA256)});
    if (!got) {
      errs.push_back(base::Errorf("%s %s: %w", p.Name, p.Version, got.error()));
      return;
    }
    if (base::Error err = placeKey(out, key, got->path)) {
      errs.push_back(err);
      return;
    }
    written.insert(key);
  };
  for (const Program& p : programs) {
    if (base::Error err = check(p)) {
      errs.push_back(err);
      continue;
    }
    one(p);
    // Reached even if the declared build failed, so a newer release can still be mirrored.
    if (!p.Update || !p.Official) continue;
    auto latest = store->Latest(ctx, p);
    if (!latest) {
      errs.push_back(base::Errorf("%s: the latest release: %w", p.Name, latest.error()));
      continue;
    }
    if (latest->second) one(latest->first);
  }
  store->Close();
  return {sortedKeys(written), base::Join(std::move(errs))};
}

}  // namespace wendloft::toolchain
