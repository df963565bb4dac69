/*
 * Reads a zip package wholly into memory and refuses it at the first broken rule. Open runs
 * openStep, which takes the entries in order: the name is checked, then the declared size, then
 * the bytes are unpacked and hashed into a Data. The finished Data is shared by pointer with the
 * Package, whose methods only read it. Digest and SignedMessage turn the file hashes into the
 * bytes that a signature covers. Unchecked builds the same Data from a map without the checks on
 * names and sizes.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/file.h"
#include "base/format.h"
#include "base/utf8.h"
#include "postproc/unpack/zip/directory.h"
#include "postproc/unpack/zip/entry.h"
#include "ext/pkg/pkg.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::pkg {

// The content behind a Package. files, sums and names cover the same set of files, and the
// signature is held apart, so it is neither listed, read as a file nor part of the digest.
struct Package::Data {
  std::map<std::string, std::string> files;
  std::map<std::string, Sum> sums;
  std::vector<std::string> names;
  std::optional<std::string> signature;
  // Null only in a default-made Package, for which FS gives an empty tree.
  std::shared_ptr<const base::MapTree> tree;
};

namespace {

// Digest text and signed message start with different headers, so the bytes of one cannot pass for
// the other.
constexpr std::string_view kDigestHeader = "wendext-digest-v1\n";
constexpr std::string_view kSigHeader = "wendext-sig-v1\n";

// Puts the text of the failed step into the detail and keeps the step itself as the cause.
base::Error badPackage(const base::Error& step) {
  return model::Errorf(model::code::kExtBadPackage, {{"Detail", step.Text()}}, step);
}

std::string lowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto [r, n] = base::DecodeRune(s);
    // u_tolower maps one code point to one code point without regard to locale, so the result is
    // the same on every machine. The encoded length may change, so the input advances by the n
    // bytes that were read.
    base::AppendRune(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(r))));
    s.remove_prefix(n);
  }
  return out;
}

// The problem of one path element, or empty.
std::string_view checkPart(std::string_view part) {
  if (part.empty()) return "empty part";
  if (part == "." || part == "..") return "relative part";
  // Windows drops a dot or space at the end of a name, so "a." and "a" would meet in one file
  // there.
  if (part.back() == '.' || part.back() == ' ') return "ends in a dot or a space";
  // Windows reserves device names with any extension, so only the part before the first dot
  // counts: "Con.txt" is tested as "con".
  std::string stem(part.substr(0, part.find('.')));
  for (char& c : stem) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return "reserved name";
  // Refuses com1 to com9 and lpt1 to lpt9; "com0" and "com10" pass.
  if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9')
    return "reserved name";
  return {};
}

// What an entry is, from its stored attributes.
enum class kind { file, folder, link, other };

kind kindOf(const zip::Entry& e) {
  // The high byte tells which system wrote the attributes. For the two values accepted here the
  // upper 16 bits hold a Unix mode: 0xA1FF0000 gives 0xA1FF, whose type bits 0xA000 mean a link.
  std::uint32_t creator = e.CreatorVersion >> 8;
  bool unixAttrs = creator == 3 || creator == 19;
  std::uint32_t type = unixAttrs ? (e.ExternalAttrs >> 16) & S_IFMT : 0;
  bool nameFolder = e.Name.ends_with('/');
  if (type == S_IFLNK) return kind::link;
  if (type == S_IFDIR) return kind::folder;
  // 0x10 is the DOS folder bit, which has its meaning only when the attributes are not Unix ones.
  if (!unixAttrs && (e.ExternalAttrs & 0x10) != 0) return kind::folder;
  // The slash decides only when no type is stored. A regular file whose name ends in a slash stays
  // a file, and cleanName then refuses it.
  if (nameFolder && type == 0) return kind::folder;
  if (type == 0 || type == S_IFREG) return kind::file;
  return kind::other;
}

// The entry-name rules; the error of the first that fails, else none. Sets folder for an
// entry that is skipped as a folder.
base::Error cleanName(const zip::Entry& e, bool& folder) {
  folder = false;
  const std::string& name = e.Name;
  if (name.empty()) return base::New("an entry has no name");
  std::string q = base::Quote(name);
  // Comes before the loop over runes below, which needs valid UTF-8.
  if (!base::ValidUTF8(name)) return base::New("an entry's name is not UTF-8: " + q);
  if (name.size() > kMaxNameBytes) return base::New("an entry's name is too long: " + q);
  if (name.starts_with('/')) return base::New("an entry's path is absolute: " + q);
  // On Windows a backslash separates folders and a colon follows a drive letter, so such a name
  // could lead elsewhere there.
  if (name.find_first_of("\\:") != std::string::npos)
    return base::New("an entry's name has a character that is not allowed: " + q);
  for (std::string_view s = name; !s.empty();) {
    auto [r, n] = base::DecodeRune(s);
    if (r <= 0x1f || (r >= 0x7f && r <= 0x9f)) return base::New("an entry's name has a control character: " + q);
    s.remove_prefix(n);
  }
  std::string_view path = name;
  // Only one slash is dropped: "lib/" becomes "lib", while "lib//" keeps an empty last part and is
  // refused.
  if (path.ends_with('/')) path.remove_suffix(1);
  for (size_t at = 0;;) {
    size_t slash = path.find('/', at);
    std::string_view part = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (std::string_view p = checkPart(part); !p.empty())
      return base::Errorf("an entry's path is not allowed (%v): %s", p, q);
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  // The kind is looked at only after the path rules, so a folder entry must have a proper name
  // too, although it is skipped later.
  kind k = kindOf(e);
  if (k == kind::link) return base::New("a symbolic link is not allowed: " + q);
  if (k == kind::folder) {
    folder = true;
    return {};
  }
  if (name.ends_with('/')) return base::New("a file is named as a folder: " + q);
  if (k != kind::file) return base::New("only files and folders are allowed: " + q);
  if (e.Encrypted()) return base::New("an encrypted entry: " + q);
  return {};
}

// Reads at most limit + 1 bytes of an entry and checks its size and CRC-32.
base::Error readEntry(zip::ReaderAt& r, std::int64_t size, const zip::Entry& e, std::int64_t limit,
                      std::string& out) {
  auto cannot = [&](const base::Error& cause) { return base::Errorf("%s cannot be read: %w", e.Name, cause); };
  auto raw = zip::OpenRaw(r, size, e);
  if (!raw) return cannot(raw.error());
  std::unique_ptr<zip::Stream> s;
  if (e.Method == zip::kStore) s = std::move(*raw);
  else if (e.Method == zip::kDeflate) s = zip::NewInflater(std::move(*raw));
  else return cannot(zip::ErrAlgorithm);
  // One byte beyond the limit is enough to notice that an entry is too long without unpacking the
  // rest.
  const auto cap = static_cast<size_t>(limit) + 1;
  out.clear();
  std::uint8_t buf[32768];
  for (;;) {
    size_t want = std::min(sizeof buf, cap - out.size());
    if (want == 0) break;
    size_t n = 0;
    base::Error err = s->Read(std::span<std::uint8_t>(buf, want), n);
    // The bytes are taken before err is looked at, because a read may deliver data together with
    // the end of the stream.
    out.append(reinterpret_cast<const char*>(buf), n);
    // Stops once the data outgrows the declared size, so a false header cannot make the loop
    // unpack up to the full limit.
    if (out.size() > e.UncompressedSize) break;
    if (base::Is(err, zip::ErrEOF)) break;
    if (err) return cannot(err);
  }
  if (out.size() > static_cast<size_t>(limit) || out.size() > e.UncompressedSize)
    return cannot(base::New("larger than it says"));
  if (out.size() < e.UncompressedSize) return cannot(zip::ErrUnexpectedEOF);
  auto crc = static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size())));
  if (crc != e.CRC32) return cannot(zip::ErrChecksum);
  return {};
}

base::Error openStep(zip::ReaderAt& r, std::int64_t size, Package::Data& d) {
  if (size > kMaxPackageBytes) return base::New("the package is too large");
  auto dir = zip::ReadDirectoryEnd(r, size);
  if (!dir) return base::Errorf("not a zip file: %w", dir.error());
  // The count in the end record is tested before the entries are read, and the number really found
  // is tested again below.
  if (dir->Entries > kMaxEntries) return base::New("too many entries");
  auto entries = zip::ReadEntries(r, *dir);
  if (!entries) return base::Errorf("not a zip file: %w", entries.error());
  if (entries->size() > kMaxEntries) return base::New("too many entries");

  // Names that differ only in case would fall on one file on some systems, so "Main.js" beside
  // "main.js" is refused.
  std::map<std::string, std::string> lowered;  // lower-cased name -> the name
  std::int64_t total = 0;
  for (const zip::Entry& e : *entries) {
    bool folder = false;
    if (base::Error err = cleanName(e, folder)) return err;
    if (folder) continue;
    std::string low = lowerUnicode(e.Name);
    if (auto it = lowered.find(low); it != lowered.end())
      return base::Errorf("%q is there twice (as %q)", e.Name, it->second);
    lowered.emplace(low, e.Name);
    bool sig = e.Name == kSignatureName;
    // Only the exact spelling counts as the signature; a variant in case would otherwise slip in
    // as an ordinary file.
    if (!sig && low == "signature") return base::Errorf("%q is not the name of the signature", e.Name);
    if (d.files.size() >= kMaxFiles) return base::New("too many files");
    std::int64_t limit = sig ? kMaxSignatureBytes : kMaxFileBytes;
    // The declared size is tested before anything is unpacked, and readEntry then holds the data
    // to that size.
    if (e.UncompressedSize > static_cast<std::uint64_t>(limit)) return base::Errorf("%s is too large", e.Name);
    std::string data;
    if (base::Error err = readEntry(r, size, e, limit, data)) return err;
    total += static_cast<std::int64_t>(data.size());
    if (total > kMaxTotalBytes) return base::New("the files are too large together");
    if (sig) {
      d.signature = std::move(data);
    } else {
      // The hash must come first, since the next line moves the data away.
      d.sums[e.Name] = SHA256(data);
      d.files.emplace(e.Name, std::move(data));
    }
  }
  for (const auto& [name, _] : d.files) {
    // Tries each parent of the name: "a/b/c" gives "a" and "a/b". If one of them is also a file,
    // the package could not be laid out on disk.
    for (size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1)) {
      std::string prefix = name.substr(0, at);
      if (d.files.contains(prefix)) return base::Errorf("%q is a file and a folder", prefix);
    }
  }
  for (const auto& [name, _] : d.files) d.names.push_back(name);
  d.tree = std::make_shared<base::MapTree>(d.files);
  return {};
}

}  // namespace

// Starts with an empty Data, so the methods can use d_ without a null test.
Package::Package() : d_(std::make_shared<Data>()) {}

std::vector<std::string> Package::Files() const { return d_->names; }

std::optional<std::string> Package::Read(std::string_view name) const {
  auto it = d_->files.find(std::string(name));
  if (it == d_->files.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Package::Signature() const { return d_->signature; }

std::shared_ptr<const base::FileTree> Package::FS() const {
  if (d_->tree) return d_->tree;
  return std::make_shared<base::MapTree>();
}

Sum Package::Digest() const { return DigestOf(d_->sums); }

Sum DigestOf(const std::map<std::string, Sum>& sums) {
  std::string text(kDigestHeader);
  // Each file adds its name, a zero byte, 64 hex digits and a newline. The map is sorted, so the
  // order of entries in the zip does not matter, and cleanName lets no zero byte or newline into a
  // name, so the lines cannot be read in two ways.
  for (const auto& [name, sum] : sums) {
    text += name;
    text += '\0';
    text += HexLower(sum);
    text += '\n';
  }
  return SHA256(text);
}

std::string SignedMessage(std::string_view cls, const Sum& digest) {
  std::string m(kSigHeader);
  // The class is part of the signed bytes, so a signature made for one class does not fit another.
  m += cls;
  m += '\n';
  m.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return m;
}

base::Result<Package> Open(zip::ReaderAt& r, std::int64_t size) {
  auto d = std::make_shared<Package::Data>();
  if (base::Error err = openStep(r, size, *d)) return base::Fail(badPackage(err));
  return Package(std::move(d));
}

Package Unchecked(std::map<std::string, std::string> files, std::optional<std::string> signature) {
  auto d = std::make_shared<Package::Data>();
  for (const auto& [name, data] : files) {
    // Hashes and names are collected before files is moved below, and the tree is built from the
    // map in its new place.
    d->sums[name] = SHA256(data);
    d->names.push_back(name);
  }
  d->files = std::move(files);
  d->signature = std::move(signature);
  d->tree = std::make_shared<base::MapTree>(d->files);
  return Package(std::move(d));
}

base::Result<Package> OpenBytes(std::string_view bytes) {
  zip::BytesReader r(bytes);
  return Open(r, static_cast<std::int64_t>(bytes.size()));
}

base::Result<Package> OpenFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // The error is built before close, which could change errno.
    base::Error err = base::PathError("stat", path, errno);
    ::close(fd);
    return base::Fail(err);
  }
  zip::FileReader r(fd, "package");
  // Open has copied everything into memory when it returns, so the descriptor can be closed while
  // the Package lives on.
  auto p = Open(r, static_cast<std::int64_t>(st.st_size));
  ::close(fd);
  return p;
}

}  // namespace wendloft::pkg
