// Archive and volume names, grouping into sets, completeness.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <unordered_set>

#include <re2/re2.h>

#include "base/ascii.h"
#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "postproc/unpack/internal.h"

namespace wendloft::unpack {

namespace {

// One row per numbered naming scheme. Each pattern must capture exactly two groups, the stem and
// then the digits, because match() reads them in that order.
struct volumeRule {
  const char* pattern;
  Layout layout;
  unpack::Format format;
  // Old-style RAR sets start at the plain .rar, which holds number 1, so .r00 has to become 2 and
  // .r01 becomes 3.
  std::int64_t add;  // added to the number
};

// The patterns are compiled once, on the first call, and the table is never freed, so it stays
// usable until the process ends.
const std::vector<std::pair<std::unique_ptr<RE2>, volumeRule>>& volumeRules() {
  static const auto* rules = [] {
    auto* v = new std::vector<std::pair<std::unique_ptr<RE2>, volumeRule>>();
    const volumeRule table[] = {
        {R"((?i)^(.+)\.7z\.(\d{3,})$)", layout7zNumbered, Format::k7z, 0},
        {R"((?i)^(.+)\.zip\.(\d{3,})$)", layoutZipNumbered, Format::kZip, 0},
        {R"((?i)^(.+)\.part(\d+)\.rar$)", layoutRarParts, Format::kRar, 0},
        {R"((?i)^(.+)\.z(\d{2,})$)", layoutZipSplit, Format::kZip, 0},
        {R"((?i)^(.+)\.r(\d{2,})$)", layoutRarOld, Format::kRar, 2},
    };
    for (const auto& r : table) v->emplace_back(std::make_unique<RE2>(r.pattern), r);
    return v;
  }();
  return *rules;
}

// The volume number of a run of digits; numbers too long to hold saturate.
std::int64_t number(std::string_view digits) {
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // 2^60 leaves headroom for match() to add the rule's offset without overflowing, and it still
  // sorts behind ordinary volume numbers.
  if (ec == std::errc::result_out_of_range) return std::int64_t{1} << 60;
  return n;
}

// A file that cannot be examined counts as 0 bytes, so the size sums and comparisons below treat
// it as empty instead of failing.
std::int64_t statSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_size;
}

struct member {
  std::string path;
  name nm;
};

// Identifies one set while grouping. Sets() lowercases the stem but keeps the folder as written,
// so names differing only in case share a set while folders differing in case do not.
struct setKey {
  std::string dir;
  std::string stem;
  Layout layout;
  unpack::Format format;
  bool operator<(const setKey& o) const {
    return std::tie(dir, stem, layout, format) < std::tie(o.dir, o.stem, o.layout, o.format);
  }
};

// Needs the members sorted by number. The first count of them must be exactly 1, 2, 3 and so on,
// so both a gap (1, 3) and a repeat (1, 2, 2) fail.
bool numbered(const std::vector<member>& ms, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (ms[i].nm.n != static_cast<std::int64_t>(i + 1)) return false;
  }
  return true;
}

// Judges by names and order, so ms must be sorted and not empty. For the purely numbered layouts a
// lost tail goes unseen: volumes 1 and 2 of 3 look whole here, which is why checkComplete() looks
// into sizes and contents.
bool missing(Layout layout, const std::vector<member>& ms) {
  switch (layout) {
    case layout7zNumbered:
    case layoutZipNumbered:
    case layoutRarParts:
    case layoutRarOld:
      return !numbered(ms, ms.size());
    case layoutZipSplit: {
      // The closing .zip sorts last. If the last member is a .zNN file instead, the end of the
      // archive has not arrived.
      if (!ms.back().nm.last) return true;
      if (!numbered(ms, ms.size() - 1)) return true;
      // The .zip itself knows how many disks there are: with .z01 and .zip present and a count of
      // 3, 2 < 3 means a volume is missing.
      return static_cast<int>(ms.size()) < zipDisks(ms.back().path);
    }
    case layoutSingle:
      return false;
  }
  return false;
}

// Reads eight bytes, lowest first, by starting from the highest one; p must have eight readable
// bytes.
std::uint64_t le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

std::string_view String(unpack::Format f) {
  switch (f) {
    case Format::kZip:
      return "zip";
    case Format::k7z:
      return "7z";
    case Format::kRar:
      return "rar";
    default:
      return "unknown";
  }
}

// The numbered patterns go first, since "film.part1.rar" also ends in .rar and would otherwise be
// taken for a single archive. The stem keeps the case of the input.
std::optional<name> match(std::string_view base_name) {
  re2::StringPiece in(base_name.data(), base_name.size());
  for (const auto& [re, rule] : volumeRules()) {
    std::string stem, digits;
    if (RE2::FullMatch(in, *re, &stem, &digits)) {
      return name{stem, rule.layout, rule.format, number(digits) + rule.add, false};
    }
  }
  // The dot is looked for only after the last separator, so a dot in a folder name is not mistaken
  // for an extension.
  size_t sep = base_name.find_last_of("/\\");
  std::string_view file = sep == std::string_view::npos ? base_name : base_name.substr(sep + 1);
  size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext = base::ToLowerASCII(file.substr(dot));
  unpack::Format f = Format::kNone;
  if (ext == ".zip") f = Format::kZip;
  else if (ext == ".7z") f = Format::k7z;
  else if (ext == ".rar") f = Format::kRar;
  else return std::nullopt;
  std::string_view stem = base_name.substr(0, base_name.size() - ext.size());
  return name{std::string(stem), layoutSingle, f, 1, true};
}

bool IsVolume(std::string_view path) { return match(base::Base(path)).has_value(); }

std::string Set::First() const { return Volumes.empty() ? std::string() : Volumes.front(); }

std::int64_t Set::Size() const {
  std::int64_t sum = 0;
  for (const auto& v : Volumes) sum += statSize(v);
  return sum;
}

// Uses the same stem as the grouping, so "film.part1.rar" gives "film" and not "film.part1"; only
// a name that match() rejects has its plain extension cut off.
std::string Set::Stem() const {
  std::string b = base::Base(First());
  if (auto m = match(b)) return m->stem;
  std::string ext = base::Ext(b);
  return b.substr(0, b.size() - ext.size());
}

// Groups the matching paths by folder, stem and layout, then sorts each group and judges it. Paths
// that match nothing are dropped, and each matching path joins one set.
std::vector<Set> Sets(const std::vector<std::string>& paths) {
  std::unordered_set<std::string> seen;
  // Lowercased copies let "b.zip" find a neighbour spelled "B.Z01" among the inputs, without
  // asking the file system.
  for (const auto& p : paths) seen.insert(base::ToLowerASCII(p));
  auto has = [&](const std::string& dir, const std::string& file) {
    return seen.contains(base::ToLowerASCII(base::Join(dir, file)));
  };

  std::map<setKey, size_t> index;
  std::vector<std::pair<setKey, std::vector<member>>> groups;
  for (const auto& p : paths) {
    auto m = match(base::Base(p));
    if (!m) continue;
    std::string dir = base::Dir(p);
    // A .zip is either an archive of its own or the end of a split one. A .z01 beside it or its
    // own disk count decides, so a lone .zip from a split set is still reported as missing
    // volumes.
    if (m->layout == layoutSingle && m->format == Format::kZip) {
      if (has(dir, m->stem + ".z01") || zipDisks(p) > 1) {
        m->layout = layoutZipSplit;
        // Places the .zip behind its .zNN volumes when the group is sorted.
        m->n = std::int64_t{1} << 30;
      }
    } else if (m->layout == layoutSingle && m->format == Format::kRar) {
      // Checking .r01 as well keeps a set that lacks .r00 together: a.rar and a.r01 get numbers 1
      // and 3, and the gap shows.
      if (has(dir, m->stem + ".r00") || has(dir, m->stem + ".r01")) m->layout = layoutRarOld;
    }
    // Format counts only for single archives, where it keeps e.zip and e.rar apart; in the other
    // layouts the layout already implies it.
    setKey k{dir, base::ToLowerASCII(m->stem), m->layout,
             m->layout == layoutSingle ? m->format : Format::kNone};
    // The map holds positions in groups, so a known key leads back to its existing group.
    auto [it, fresh] = index.emplace(k, groups.size());
    if (fresh) groups.emplace_back(k, std::vector<member>{});
    groups[it->second].second.push_back(member{p, *m});
  }

  std::vector<Set> out;
  for (auto& [k, ms] : groups) {
    // Sorting has to come before missing(), which relies on the order; equal numbers keep their
    // input order.
    std::stable_sort(ms.begin(), ms.end(),
                     [](const member& a, const member& b) { return a.nm.n < b.nm.n; });
    Set s;
    s.Format = ms.front().nm.format;
    for (const auto& m : ms) s.Volumes.push_back(m.path);
    s.layout = k.layout;
    s.Missing = missing(k.layout, ms);
    out.push_back(std::move(s));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Set& a, const Set& b) { return a.First() < b.First(); });
  return out;
}

// An empty error means that nothing was found to be missing, which includes files this check
// cannot judge.
base::Error checkComplete(const Set& set) {
  if (set.layout == layout7zNumbered) {
    int fd = ::open(set.First().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return base::PathError("open", set.First(), errno);
    std::uint8_t head[32];
    ssize_t got = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    static constexpr std::uint8_t kSig[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
    // A short file or another signature gives no sizes to compare, so the reader is left to deal
    // with it.
    if (got != 32 || !std::equal(kSig, kSig + 6, head)) return {};
    // The end of the archive is the 32-byte start header plus the offset and size of what follows
    // it: 100 and 20 give 32 + 100 + 20 = 152 bytes.
    std::uint64_t off = le64(head + 12), size = le64(head + 20);
    // Sums past 2^63 cannot be held by any set of files.
    std::uint64_t need = 32 + off + size;
    // Huge fields could wrap the unsigned sum to a small number and pass. Two values at the 2^62
    // bound still add up without wrapping, so larger ones are replaced by the maximum.
    if (off > (std::uint64_t{1} << 62) || size > (std::uint64_t{1} << 62)) need = UINT64_MAX;
    std::int64_t have = set.Size();
    if (static_cast<std::uint64_t>(have) < need) {
      return base::Errorf("%w: the volumes hold %d of %d bytes", ErrMissingVolume, have, need);
    }
    return {};
  }
  if (set.layout == layoutZipNumbered && set.Volumes.size() >= 2) {
    // A last volume as large as the first suggests that more follow: 100, 100, 100 is refused,
    // while 100, 100, 40 passes. A single volume is left out because it would be compared with
    // itself.
    if (statSize(set.Volumes.back()) >= statSize(set.Volumes.front())) {
      return base::Errorf("%w: the last volume is not the end", ErrMissingVolume);
    }
  }
  // A RAR volume says whether another follows it: a set whose last volume has not
  // arrived yet would read as a shorter archive.
  if (set.Format == Format::kRar && !set.Volumes.empty() && rarScan(set.Volumes.back()).continues) {
    return base::Errorf("%w: the last volume is not the end", ErrMissingVolume);
  }
  return {};
}

}  // namespace wendloft::unpack
