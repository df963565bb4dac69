// The identity list: cleaning and checking names, fresh ids, the saved list read back.
#include "browser/profiles.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <utility>

#include "base/json_codec.h"
#include "base/utf8.h"
#include "browser/sniffer_internal.h"
#include "model/site.h"

namespace wendloft::base {

// An empty name is left out, so an unnamed default identity is written as {"id":"default"}.
template <>
struct JsonFields<browser::Profile> {
  static constexpr std::string_view kName = "Profile";
  static auto Fields() {
    return std::tuple(Field("id", &browser::Profile::ID), Field("name", &browser::Profile::Name, Omit::kEmpty));
  }
};

}  // namespace wendloft::base

namespace wendloft::browser {

WL_JSON_DEFINE(Profile)

namespace {

// Random bytes in a new id; each is written as two digits, which gives 12.
constexpr std::size_t kProfileIDBytes = 6;

// Equal under simple Unicode case folding.
bool equalFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    auto [ra, na] = base::DecodeRune(a);
    auto [rb, nb] = base::DecodeRune(b);
    // Folding maps one character to one, so "ß" and "ss" stay different names.
    if (ra != rb && u_foldCase(static_cast<UChar32>(ra), U_FOLD_CASE_DEFAULT) !=
                        u_foldCase(static_cast<UChar32>(rb), U_FOLD_CASE_DEFAULT))
      return false;
    a.remove_prefix(na);
    b.remove_prefix(nb);
  }
  // Both must end together: "Work" and "Workshop" agree up to the end of the shorter one but are
  // not equal.
  return a.empty() && b.empty();
}

bool lowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string SessionName(std::string_view id) { return std::string(kSessionPrefix) + std::string(id); }

bool ProfileIDForm(std::string_view id) {
  if (id == kDefaultProfile) return true;
  // The length and the digit set together keep path characters out: "../../etc" has 9 characters
  // and fails at once, and a dot or slash within 12 fails the digit check.
  return id.size() == 2 * kProfileIDBytes && std::all_of(id.begin(), id.end(), lowerHex);
}

std::string CleanProfileName(std::string_view name) {
  std::string out;
  // White space is only remembered here and written before the next visible character. Trailing
  // space is thus never written, and leading space is dropped because out is still empty: "  My \t
  // Work  " gives "My Work".
  bool space = false;
  while (!name.empty()) {
    auto [r, n] = base::DecodeRune(name);
    if (base::IsSpace(r)) {
      space = true;
    } else {
      if (space && !out.empty()) out += ' ';
      space = false;
      out.append(name.substr(0, n));
    }
    name.remove_prefix(n);
  }
  return out;
}

std::string SiteOf(std::string_view host) {
  if (auto reg = model::Registrable(host)) return *reg;
  return model::SiteHost(host);
}

std::shared_ptr<Profiles> NewProfiles(const std::vector<Profile>& saved, SaveProfiles save, WipeProfile wipe) {
  std::shared_ptr<Profiles> p(new Profiles(std::move(save), std::move(wipe)));
  // Added before the saved entries are read, so it stays first wherever "default" stands in them,
  // and front() below is always this entry.
  p->list_.push_back(Profile{.ID = std::string(kDefaultProfile)});
  for (const Profile& s : saved) {
    std::string name = CleanProfileName(s.Name);
    if (s.ID == kDefaultProfile) {
      p->list_.front().Name = std::move(name);
      continue;
    }
    if (s.ID.empty() || s.ID == kIncognito) continue;
    bool seen = std::any_of(p->list_.begin(), p->list_.end(), [&](const Profile& q) { return q.ID == s.ID; });
    // The first entry with an id wins. An empty name is refused here because only the default
    // identity has a label to fall back on.
    if (seen || name.empty()) continue;
    p->list_.push_back(Profile{.ID = s.ID, .Name = std::move(name)});
  }
  return p;
}

std::vector<Profile> Profiles::List() const {
  std::lock_guard lock(mu_);
  return list_;
}

std::optional<Profile> Profiles::Get(std::string_view id) const {
  std::lock_guard lock(mu_);
  for (const Profile& p : list_)
    if (p.ID == id) return p;
  return std::nullopt;
}

bool Profiles::Has(std::string_view id) const { return Get(id).has_value(); }

// Call with mu_ held. DefaultName runs under that lock, which is not recursive, so a callback into
// this object would deadlock.
std::string Profiles::labelLocked(const Profile& p) const {
  if (!p.Name.empty()) return p.Name;
  return DefaultName ? DefaultName() : std::string();
}

std::string Profiles::Label(std::string_view id) const {
  std::lock_guard lock(mu_);
  for (const Profile& p : list_)
    if (p.ID == id) return labelLocked(p);
  return "";
}

std::string Profiles::Resolve(std::string_view id) const {
  std::lock_guard lock(mu_);
  for (const Profile& p : list_)
    if (p.ID == id) return p.ID;
  return std::string(kDefaultProfile);
}

// Call with mu_ held and a cleaned name. Labels are compared, not stored names, so "default" is
// taken while the unnamed default identity is shown as "Default". The identity in except is
// skipped, which lets a rename change only the case of its own name.
base::Error Profiles::checkLocked(const std::string& name, std::string_view except) const {
  if (name.empty()) return ErrProfileNeedsName;
  if (base::RuneCount(name) > kMaxProfileName) return ErrProfileNameTooLong;
  for (const Profile& p : list_) {
    if (p.ID == except) continue;
    if (equalFold(labelLocked(p), name)) return ErrProfileNameTaken;
  }
  return {};
}

void Profiles::persist(std::vector<Profile> copy) const {
  if (save_) save_(std::move(copy));
}

base::Result<Profile> Profiles::Add(std::string_view name) {
  std::string clean = CleanProfileName(name);
  Profile added;
  std::vector<Profile> copy;
  {
    std::lock_guard lock(mu_);
    // The check and the insertion share one lock, so two threads cannot both add the same name.
    // The empty exception matches no entry, as ids in the list are never empty.
    if (base::Error err = checkLocked(clean, {})) return base::Fail(err);
    std::string id;
    // Drawn again until no listed identity has the id.
    do {
      id = randomHex(kProfileIDBytes);
    } while (std::any_of(list_.begin(), list_.end(), [&](const Profile& p) { return p.ID == id; }));
    added = Profile{.ID = std::move(id), .Name = std::move(clean)};
    list_.push_back(added);
    copy = list_;
  }
  persist(std::move(copy));
  return added;
}

base::Error Profiles::Rename(std::string_view id, std::string_view name) {
  std::string clean = CleanProfileName(name);
  std::vector<Profile> copy;
  {
    std::lock_guard lock(mu_);
    auto it = std::find_if(list_.begin(), list_.end(), [&](const Profile& p) { return p.ID == id; });
    if (it == list_.end()) return ErrNoProfile;
    // An unknown id is reported before a bad name. The default identity passes the same check, so
    // it cannot be renamed back to an empty name.
    if (base::Error err = checkLocked(clean, id)) return err;
    it->Name = std::move(clean);
    copy = list_;
  }
  persist(std::move(copy));
  return {};
}

base::Error Profiles::Delete(std::string_view id) {
  if (id == kDefaultProfile) return ErrDefaultProfileKept;
  if (!Has(id)) return ErrNoProfile;
  // Runs without the lock, so the callback may use this object, and before the removal, so a
  // failure leaves the list unchanged and unsaved.
  if (wipe_) {
    if (base::Error err = wipe_(std::string(id))) return err;
  }
  std::vector<Profile> copy;
  {
    std::lock_guard lock(mu_);
    // Searched again because the lock was free during the wipe, and another thread may have
    // deleted the identity meanwhile.
    auto it = std::find_if(list_.begin(), list_.end(), [&](const Profile& p) { return p.ID == id; });
    if (it == list_.end()) return ErrNoProfile;
    list_.erase(it);
    copy = list_;
  }
  persist(std::move(copy));
  return {};
}

base::Error Profiles::Clear(std::string_view id) {
  if (!Has(id)) return ErrNoProfile;
  // Without a wipe callback, clearing a known identity succeeds and does nothing. The list does
  // not change, so nothing is saved either.
  if (!wipe_) return {};
  return wipe_(std::string(id));
}

}  // namespace wendloft::browser
