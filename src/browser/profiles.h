// The built-in browser's identities ("profiles"): the list with its naming rules and its
// persistence callbacks, and the web session each identity maps to.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace wendloft::browser {

// The identity that always exists, first in the list.
inline constexpr std::string_view kDefaultProfile = "default";
// Never stored: a fresh in-memory session that is never written to disk.
inline constexpr std::string_view kIncognito = "incognito";
// The longest name, in characters.
inline constexpr std::size_t kMaxProfileName = 32;
// The prefix of an identity's persistent session name.
inline constexpr std::string_view kSessionPrefix = "browser-";

struct Profile {
  std::string ID{};    // "default", else 12 lower-case hexadecimal digits
  std::string Name{};  // may be empty only for the default identity

  bool operator==(const Profile&) const = default;
};

WL_JSON_DECLARE(Profile);

inline const base::Error ErrProfileNeedsName = base::New("browser: a profile needs a name");
inline const base::Error ErrProfileNameTooLong = base::New("browser: the profile name is too long");
inline const base::Error ErrProfileNameTaken = base::New("browser: there is a profile of that name");
inline const base::Error ErrNoProfile = base::New("browser: no such profile");
inline const base::Error ErrDefaultProfileKept = base::New("browser: the default profile cannot be deleted");

// The persistent session of an identity: "browser-" and the id.
std::string SessionName(std::string_view id);
// Whether the text has the form of a stored identity's id ("default" or 12 lower-case
// hexadecimal digits): only such ids name a session folder.
bool ProfileIDForm(std::string_view id);

class Profiles;

// Called with a copy of the list after every change.
using SaveProfiles = std::function<void(std::vector<Profile> list)>;
// Clears the stored browsing data of one identity.
using WipeProfile = std::function<base::Error(const std::string& id)>;

// The identities from the saved list: the default one first (a saved "default" entry gives
// it its cleaned name), then each other saved entry with a usable id not seen before and a
// name that is not empty after cleaning. save and wipe may be absent.
std::shared_ptr<Profiles> NewProfiles(const std::vector<Profile>& saved, SaveProfiles save, WipeProfile wipe);

// Every operation may run on any thread. save and wipe are called without the lock held,
// so they may call back; DefaultName is called with it held and must not.
class Profiles {
 public:
  Profiles(const Profiles&) = delete;
  Profiles& operator=(const Profiles&) = delete;

  // The label of an identity without a name. Set it before the identities are shared;
  // absent gives the empty label.
  std::function<std::string()> DefaultName = [] { return std::string("Default"); };

  std::vector<Profile> List() const;
  std::optional<Profile> Get(std::string_view id) const;
  bool Has(std::string_view id) const;
  // The identity's name, or DefaultName's text for one without; empty for an unknown id.
  std::string Label(std::string_view id) const;
  // The id when it exists, else "default".
  std::string Resolve(std::string_view id) const;

  base::Result<Profile> Add(std::string_view name);
  base::Error Rename(std::string_view id, std::string_view name);
  // Wipes the identity's data first; a failed wipe keeps the identity.
  base::Error Delete(std::string_view id);
  // Wipes the identity's data.
  base::Error Clear(std::string_view id);

 private:
  friend std::shared_ptr<Profiles> NewProfiles(const std::vector<Profile>&, SaveProfiles, WipeProfile);
  Profiles(SaveProfiles save, WipeProfile wipe) : save_(std::move(save)), wipe_(std::move(wipe)) {}

  std::string labelLocked(const Profile& p) const;
  base::Error checkLocked(const std::string& name, std::string_view except) const;
  void persist(std::vector<Profile> copy) const;

  mutable std::mutex mu_;
  std::vector<Profile> list_;  // guarded by mu_; the default identity first
  const SaveProfiles save_;
  const WipeProfile wipe_;
};

// Collapses every run of white space to one space and trims the ends.
std::string CleanProfileName(std::string_view name);

// The site of a host: its registrable domain, else the cleaned host (empty for unusable input).
std::string SiteOf(std::string_view host);

}  // namespace wendloft::browser
