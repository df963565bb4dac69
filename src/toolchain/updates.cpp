// Program updates and adoption: the version order, the latest release of a
// program's repository, the remembered newer versions and taking in a file
// that is already on the machine.
#include <fcntl.h>
#include <openssl/evp.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/error.h"
#include "toolchain/programs.h"
#include "toolchain/unpack.h"

namespace wendloft::toolchain {
namespace {

// Turns a version into numbers, taking the leading digits of the parts between dots: "v1.10.0-rc1"
// gives 1, 10, 0. A part without leading digits counts as 0, and so does an empty string, so the
// result has at least one number.
std::vector<std::int64_t> versionParts(std::string_view v) {
  if (v.starts_with('v')) v.remove_prefix(1);
  std::vector<std::int64_t> out;
  for (bool more = true; more;) {
    const std::size_t dot = v.find('.');
    std::string_view part = v.substr(0, dot);
    more = dot != std::string_view::npos;
    if (more) v.remove_prefix(dot + 1);
    std::int64_t n = 0;
    std::size_t digits = 0;
    for (char c : part) {
      if (c < '0' || c > '9') break;
      digits++;
      // Eighteen digits fit an int64 whatever they are. A longer run is pinned to the maximum
      // instead of overflowing, so two such parts compare as equal.
      if (digits > 18) {
        n = std::numeric_limits<std::int64_t>::max();
        continue;
      }
      n = n * 10 + (c - '0');
    }
    out.push_back(n);
  }
  return out;
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // An empty pattern would match at every position without moving on, and the loop would not end.
  if (from.empty()) return s;
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t hit = s.find(from, at);
    if (hit == std::string::npos) {
      out.append(s, at);
      return out;
    }
    out.append(s, at, hit - at);
    out.append(to);
    // The search goes on behind the match in the source, so inserted text is not searched again:
    // replacing "1.2" with "1.2.1" ends normally.
    at = hit + from.size();
  }
}

// Finds a key without regard to ASCII case. If several spellings are present, the first in the
// object's sorted order wins, "URL" before "url". The pointer leads into obj and is valid only as
// long as obj is.
const nlohmann::json* member(const nlohmann::json& obj, std::string_view name) {
  for (const auto& [k, v] : obj.items())
    if (base::EqualFoldASCII(k, name)) return &v;
  return nullptr;
}

// A missing or null field leaves out unchanged and counts as success; false means a value of the
// wrong type.
bool text(const nlohmann::json& obj, std::string_view name, std::string& out) {
  const nlohmann::json* v = member(obj, name);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

// Checks only the JSON types: missing fields keep their defaults and unknown ones are ignored.
// Whether the values make a usable program is left to check, which Effective calls.
std::optional<Program> programOf(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  Program p;
  if (!text(j, "Name", p.Name) || !text(j, "Version", p.Version) || !text(j, "URL", p.URL) ||
      !text(j, "SHA256", p.SHA256) || !text(j, "Archive", p.Archive) || !text(j, "PathInArchive", p.PathInArchive))
    return std::nullopt;
  if (const nlohmann::json* o = member(j, "Official"); o && !o->is_null()) {
    if (!o->is_boolean()) return std::nullopt;
    p.Official = o->get<bool>();
  }
  if (const nlohmann::json* u = member(j, "Update"); u && !u->is_null()) {
    if (!u->is_object()) return std::nullopt;
    ProgramUpdate up;
    if (!text(*u, "Kind", up.Kind) || !text(*u, "Repo", up.Repo) || !text(*u, "Sums", up.Sums)) return std::nullopt;
    p.Update = up;
  }
  return p;
}

base::Error programUnavailable(std::string_view name, base::Error cause) {
  return model::Errorf(model::code::kToolUnavailable, {{"Tool", std::string(name)}}, std::move(cause));
}

// Frees the digest context on the early returns in adopt as well.
struct mdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::int64_t nanosOf(const struct stat& sb) {
  return static_cast<std::int64_t>(sb.st_mtim.tv_sec) * 1'000'000'000 + sb.st_mtim.tv_nsec;
}

// Writes "updates.json.tmp" beside the target, flushed, and renames it over the target.
base::Error writeUpdates(const std::string& dir, const std::string& text) {
  if (base::Error err = base::MakeDirs(dir, 0755)) return err;
  const std::string tmp = dir + "/" + std::string(kUpdatesName) + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return base::PathError("open", tmp, errno);
  base::Error err;
  // The mode given to open is reduced by the umask and ignored for a file that already exists, so
  // it is set explicitly.
  if (::fchmod(fd, 0644) != 0) err = base::PathError("chmod", tmp, errno);
  for (std::string_view rest = text; !err && !rest.empty();) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = base::PathError("write", tmp, errno);
    else rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Flushed before the rename, so that after a crash the final name does not stand for data that
  // had not reached the disk.
  if (!err && ::fsync(fd) != 0) err = base::PathError("sync", tmp, errno);
  if (::close(fd) != 0 && !err) err = base::PathError("close", tmp, errno);
  if (!err) err = base::Rename(tmp, dir + "/" + std::string(kUpdatesName));
  if (err) {
    (void)base::Remove(tmp);
    return err;
  }
  (void)base::SyncDir(dir);
  return {};
}

}  // namespace

// Compares number by number, so "1.10" is newer than "1.9". Missing parts count as 0 and suffixes
// are dropped, so "1.2", "1.2.0" and "1.2.0-rc1" are equal and none is newer than another.
bool Newer(std::string_view a, std::string_view b) {
  const auto pa = versionParts(a), pb = versionParts(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); i++) {
    const std::int64_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

// Latest passes this as the filter for tags and later builds URLs from the result. The form allows
// no slash and at most 41 characters after an optional "v": "v1.2.3" matches, "release-1" does
// not.
bool releaseTag(std::string_view tag) {
  static const re2::RE2 form(R"(^v?[0-9][0-9A-Za-z._-]{0,40}$)");
  return re2::RE2::FullMatch(re2::StringPiece(tag.data(), tag.size()), form);
}

// Only text that is not JSON is an error, and Remember then moves the file aside. JSON of another
// shape than an object gives an empty map, and an entry that programOf rejects is left out alone.
base::Result<std::map<std::string, Program>> parseUpdates(std::string_view text) {
  // With exceptions turned off, a syntax error comes back as a discarded value.
  nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return base::Fail(base::New("the updates file is not JSON"));
  std::map<std::string, Program> out;
  if (!j.is_object()) return out;
  for (const auto& [k, v] : j.items())
    if (auto p = programOf(v)) out[k] = std::move(*p);
  return out;
}

std::string updatesText(const std::map<std::string, Program>& updates) {
  nlohmann::ordered_json all = nlohmann::ordered_json::object();
  for (const auto& [key, p] : updates) {
    nlohmann::ordered_json e;
    e["Name"] = p.Name;
    e["Version"] = p.Version;
    e["URL"] = p.URL;
    e["SHA256"] = p.SHA256;
    e["Archive"] = p.Archive;
    e["PathInArchive"] = p.PathInArchive;
    e["Official"] = p.Official;
    if (p.Update) {
      nlohmann::ordered_json u;
      u["Kind"] = p.Update->Kind;
      u["Repo"] = p.Update->Repo;
      u["Sums"] = p.Update->Sums;
      e["Update"] = std::move(u);
    } else {
      // programOf reads null as no update, so the entry survives the round trip.
      e["Update"] = nullptr;
    }
    all[key] = std::move(e);
  }
  // The replace handler puts a substitute character for invalid UTF-8, where the default would
  // throw.
  return all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Asks the program's repository for its latest release and derives the new download from the
// current one. The flag is true only with a newer, checked program; without one, or when p is not
// official or has no update source, p comes back unchanged with false. Failures are wrapped as the
// tool being unavailable.
base::Result<std::pair<Program, bool>> Programs::Latest(const base::Context& ctx, const Program& p) {
  if (!p.Official || !p.Update) return std::pair{p, false};
  const Config c = m_->config();
  const std::string repo = (p.Update->Kind == "codeberg-release" ? c.codeberg : c.github) + "/" + p.Update->Repo;
  auto fail = [&](base::Error err) { return base::Fail(programUnavailable(p.Name, std::move(err))); };
  auto tag = m_->latestReleaseTag(ctx, repo + "/releases/latest", releaseTag);
  if (!tag) return fail(tag.error());
  // The version loses its "v", but the URLs below need the tag exactly as published.
  const std::string version = tag->starts_with('v') ? tag->substr(1) : *tag;
  if (!Newer(version, p.Version)) return std::pair{p, false};

  const std::string base = repo + "/releases/download/";
  std::string_view rest = p.URL;
  // The current URL must read base, tag, slash, asset. The tests below refuse an empty tag, an
  // empty asset and any further slash, since the new URL is built from the same pattern.
  const std::size_t slash = rest.starts_with(base) ? rest.find('/', base.size()) : std::string_view::npos;
  const std::string_view asset = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  if (slash == std::string_view::npos || slash == base.size() || asset.empty() || asset.find('/') != std::string_view::npos)
    return fail(base::Errorf("%s is not an asset of a release of %s", p.URL, p.Update->Repo));
  // From version 1.2.0 to 1.3.0, "tool-1.2.0-linux.tar.gz" becomes "tool-1.3.0-linux.tar.gz". A
  // name without the version stays the same.
  const std::string newAsset = replaceAll(std::string(asset), p.Version, version);
  // The checksum is looked up in the sums file of the same new release, under the new asset name.
  auto sum = m_->lookupSum(ctx, Source{.SumsURL = base + *tag + "/" + p.Update->Sums, .Name = newAsset});
  if (!sum) return fail(sum.error());
  Program next = p;
  next.Version = version;
  next.URL = base + *tag + "/" + newAsset;
  next.SHA256 = *sum;
  next.PathInArchive = replaceAll(p.PathInArchive, p.Version, version);
  if (base::Error err = check(next)) return fail(err);
  return std::pair{std::move(next), true};
}

base::Error Programs::Remember(std::string_view key, const Program& p) {
  // Held from the read to the write, so that two calls on this object cannot overwrite each
  // other's entries.
  std::lock_guard lock(updatesMu_);
  const std::string path = dir_ + "/" + std::string(kUpdatesName);
  std::map<std::string, Program> updates;
  auto text = base::ReadFile(path, 16 << 20);
  // A missing file is no error and starts an empty map.
  if (!text && !base::Is(text.error(), base::ErrNotExist)) {
    // What cannot be read now may be readable later: nothing is written over it.
    return text.error();
  }
  if (text) {
    auto parsed = parseUpdates(*text);
    if (parsed) {
      updates = std::move(*parsed);
    } else if (base::Error err = base::Rename(path, path + ".bad")) {
      return err;
    } else {
      logx::Warn("toolchain: the updates file is damaged; moved aside", {{"path", path + ".bad"}});
    }
  }
  updates[std::string(key)] = p;
  return writeUpdates(dir_, updatesText(updates));
}

// Picks between the declared program and a remembered newer one. A file that is missing,
// unreadable or damaged simply leaves the declaration in force.
Program Programs::Effective(std::string_view key, const Program& declared) {
  if (!declared.Official) return declared;
  std::map<std::string, Program> updates;
  {
    std::lock_guard lock(updatesMu_);
    if (auto text = base::ReadFile(dir_ + "/" + std::string(kUpdatesName), 16 << 20)) {
      if (auto parsed = parseUpdates(*text)) updates = std::move(*parsed);
    }
  }
  auto it = updates.find(std::string(key));
  if (it == updates.end()) return declared;
  Program e = it->second;
  // The remembered entry must name the same program, be official, pass check and still be newer.
  // Once the declaration catches up, say both at 1.3.0, the declared one is used again.
  if (e.Name != declared.Name || !e.Official || check(e) || !Newer(e.Version, declared.Version)) return declared;
  // Taken from the declaration, so the remembered file cannot change which repository is asked
  // next time.
  e.Update = declared.Update;
  return e;
}

base::Result<std::string> Programs::Adopt(const std::string& file, const Program& p) {
  if (base::Error err = check(p)) return base::Fail(err);
  if (!p.Archive.empty())
    return base::Fail(base::Errorf("%s: only a program that is a plain file can be adopted", p.Name));
  // If Path already accepts an installed copy, file is not even opened.
  if (auto path = Path(p)) return *path;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("open", file, errno));
  auto work = workDir(dir_ + "/" + p.Name);
  // adopt only borrows the descriptor; it is closed here on success and failure, and the work
  // folder is removed either way. After a success the content has already been renamed out of it.
  base::Result<std::string> r = work ? adopt(fd, file, p, *work) : base::Fail(work.error());
  ::close(fd);
  if (work) (void)base::RemoveAll(*work);
  return r;
}

base::Result<std::string> Programs::adopt(int fd, const std::string& file, const Program& p, const std::string& work) {
  const std::string content = work + "/content";
  if (base::Error err = base::MakeDirs(content, 0755)) return base::Fail(err);
  const std::string r = rel(p);
  const std::string program = content + "/" + r;
  int out = ::open(program.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (out < 0) return base::Fail(base::PathError("open", program, errno));
  std::unique_ptr<EVP_MD_CTX, mdFree> md(EVP_MD_CTX_new());
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  base::Error err;
  // Bounds the copy: at most kMaxProgram + 1 bytes are read, and the digest covers just those.
  std::int64_t left = kMaxProgram + 1;
  char buf[64 * 1024];
  while (left > 0 && !err) {
    ssize_t n = ::read(fd, buf, static_cast<std::size_t>(std::min<std::int64_t>(sizeof buf, left)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = base::PathError("read", file, errno);
      break;
    }
    if (n == 0) break;
    left -= n;
    // The digest is taken from the same buffer that is written to the copy, so a source that
    // changes during the read cannot make the two differ.
    EVP_DigestUpdate(md.get(), buf, static_cast<std::size_t>(n));
    for (std::string_view rest(buf, static_cast<std::size_t>(n)); !rest.empty() && !err;) {
      ssize_t w = ::write(out, rest.data(), rest.size());
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) err = base::PathError("write", program, errno);
      else rest.remove_prefix(static_cast<std::size_t>(w));
    }
  }
  if (::close(out) != 0 && !err) err = base::PathError("close", program, errno);
  if (err) return base::Fail(err);
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(md.get(), sum, &len);
  static constexpr char digits[] = "0123456789abcdef";
  std::string got;
  for (unsigned i = 0; i < len; i++) {
    // The high half of the byte comes first: 0xAF gives "a" and then "f".
    got += digits[sum[i] >> 4];
    got += digits[sum[i] & 15];
  }
  // The computed digest uses lower-case letters, while the declared one may not.
  const std::string want = base::ToLowerASCII(p.SHA256);
  if (got != want) return base::Fail(base::Errorf("%s: sha256 %s, want %s", file, got, want));
  struct stat sb {};
  // The umask may have taken bits from the mode given to open. The size and time are read after
  // the file is closed, when the copy's own writes can no longer change them.
  if (::chmod(program.c_str(), 0755) != 0 || ::lstat(program.c_str(), &sb) != 0)
    return base::Fail(base::PathError("chmod", program, errno));
  const programFile record{.sha256 = want, .file = r, .size = sb.st_size, .modTime = nanosOf(sb)};
  // Written before the rename, so that the version folder appears with program and record
  // together.
  if (base::Error e = base::WriteFile(content + "/" + std::string(kRecordName), recordText(record), 0644))
    return base::Fail(e);
  const std::string version = dirOf(p);
  // Adopt found no acceptable program here, so whatever remains in the folder is cleared to make
  // way for the rename.
  if (base::Error e = base::RemoveAll(version)) return base::Fail(e);
  // If another run has created the version folder in the meantime, that folder is kept, and its
  // program is returned if Path accepts it.
  if (base::Error e = base::RenameNoReplace(content, version)) {
    if (auto path = Path(p)) return *path;
    return base::Fail(e);
  }
  // The installed result goes through the same lookup as an existing program before it is reported
  // as adopted.
  if (auto path = Path(p)) {
    logx::Info("toolchain: adopted a program", {{"program", p.Name}, {"version", p.Version}});
    return *path;
  }
  return base::Fail(base::New("the program did not check out after it was adopted"));
}

}  // namespace wendloft::toolchain
