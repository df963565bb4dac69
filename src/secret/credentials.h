// Access to the system credential store: read, write (replacing) and delete one
// generic credential by its target name. On Linux the Secret Service through
// libsecret; tests put their own access under a Keyring.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace wendloft::secret {

// Read or Delete of a credential that is not there.
inline const base::Error ErrCredentialMissing = base::New("credential not found");
// The store has no default collection to keep credentials in (a fresh account, many desktops):
// writing one would have the user choose a password for a new keyring.
inline const base::Error ErrNoDefaultCollection = base::New("the Secret Service has no default collection");
// The default collection is locked: using it would have the user unlock it.
inline const base::Error ErrCollectionLocked = base::New("the Secret Service's default collection is locked");

class CredentialAccess {
 public:
  virtual ~CredentialAccess() = default;
  // The credential's secret; ErrCredentialMissing when there is none.
  virtual base::Result<std::string> Read(const base::Context& ctx, const std::string& target) = 0;
  // Creates or replaces the credential.
  virtual base::Error Write(const base::Context& ctx, const std::string& target,
                            const std::string& user, const std::string& secret) = 0;
  // ErrCredentialMissing when there is none.
  virtual base::Error Remove(const base::Context& ctx, const std::string& target) = 0;
  // Whether credentials can be kept without asking the user anything: none when they can;
  // ErrNoDefaultCollection, ErrCollectionLocked or why the store cannot be asked. Never prompts.
  virtual base::Error Ready(const base::Context& ctx) = 0;
  // The target names of the credentials whose names begin with the prefix.
  virtual base::Result<std::vector<std::string>> Targets(const base::Context& ctx, const std::string& prefix) = 0;
};

// The system's credential store (the Secret Service).
std::shared_ptr<CredentialAccess> SystemCredentials();

}  // namespace wendloft::secret
