// Secret stores: small string values under string keys, kept outside the task
// database and the settings.
//
// Three backends stand behind Store: the system credential store (Keyring, the
// Secret Service on Linux), the encrypted file pair "secrets.enc"/"secrets.key"
// (File) and a map in memory (Memory). Open picks the credential store when a
// probe of it answers in time, and the file otherwise.
//
// Every backend checks keys and values with the same rules before it touches
// anything: a key has 1 to 256 bytes, no NUL and is valid UTF-8; a value has at
// most 2560 bytes and is valid UTF-8. Nothing is trimmed or converted.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace wendloft::secret {

// Get of a key that is not there, in every backend.
inline const base::Error ErrNotFound = base::New("secret: not found");
// Wrapped by every File failure that comes from a missing key file or from the
// files' contents rather than from the disk.
inline const base::Error ErrFileDamaged =
    base::New("secret: the secrets file is damaged or not under its key");

inline constexpr size_t kMaxKeyBytes = 256;
inline constexpr size_t kMaxValueBytes = 2560;

// The service names of the program's credentials.
inline constexpr std::string_view kServiceName = "com.brisel.wendloft";
inline constexpr std::string_view kDevServiceName = "com.brisel.wendloft.dev";

// How long Open waits for the credential store by default.
inline constexpr std::chrono::seconds kDefaultProbeTimeout{15};

// The kind of a store: "keyring" or "file" (BackendOf gives "" for others).
using Backend = std::string;
inline constexpr std::string_view kBackendKeyring = "keyring";
inline constexpr std::string_view kBackendFile = "file";

class Store {
 public:
  virtual ~Store() = default;
  // Removes the key; a key that is not there is no error.
  virtual base::Error Delete(std::string_view key) = 0;
  // The value under the key; ErrNotFound when it is not there.
  virtual base::Result<std::string> Get(std::string_view key) = 0;
  // Inserts or replaces.
  virtual base::Error Set(std::string_view key, std::string_view value) = 0;
};

// The keys a store holds that begin with a prefix, in ascending byte order (every backend
// here can list them).
class KeyLister {
 public:
  virtual ~KeyLister() = default;
  virtual base::Result<std::vector<std::string>> Keys(std::string_view prefix) = 0;
};

class CredentialAccess;

// The system credential store: one credential per key, named
// service + ":" + account, where the account is the key itself when it is made of
// plain characters only, and "~b64:" + its URL-safe base64 otherwise.
class Keyring final : public Store, public KeyLister {
 public:
  Keyring(std::string service, std::shared_ptr<CredentialAccess> access);

  base::Error Delete(std::string_view key) override;
  base::Result<std::string> Get(std::string_view key) override;
  base::Error Set(std::string_view key, std::string_view value) override;
  base::Result<std::vector<std::string>> Keys(std::string_view prefix) override;

  // As above; a call still waiting on the credential store when ctx ends gives
  // up and fails with ctx's cause.
  base::Error Delete(const base::Context& ctx, std::string_view key);
  base::Result<std::string> Get(const base::Context& ctx, std::string_view key);
  base::Error Set(const base::Context& ctx, std::string_view key, std::string_view value);
  // Whether the credential store keeps credentials without asking the user (see
  // CredentialAccess::Ready).
  base::Error Ready(const base::Context& ctx);
  base::Result<std::vector<std::string>> Keys(const base::Context& ctx, std::string_view prefix);

  const std::string& Service() const { return service_; }

 private:
  std::string service_;
  std::shared_ptr<CredentialAccess> access_;
};

// The encrypted file pair in a folder: "secrets.enc" (magic, nonce, AES-256-GCM
// sealing of a JSON object of strings) and "secrets.key" (32 raw bytes). Every
// operation reads both files afresh; every change rewrites "secrets.enc" as one
// atomic step with a new nonce.
class File final : public Store, public KeyLister {
 public:
  explicit File(std::string dir);

  base::Error Delete(std::string_view key) override;
  base::Result<std::string> Get(std::string_view key) override;
  base::Error Set(std::string_view key, std::string_view value) override;
  base::Result<std::vector<std::string>> Keys(std::string_view prefix) override;

  // Removes both files, and so every secret they held. Missing files are no failure.
  base::Error Reset();

  const std::string& Dir() const { return dir_; }

 private:
  std::string dataPath() const;
  std::string keyPath() const;

  std::string dir_;
  std::mutex mu_;
};

// A map in memory, lost when the process ends.
class Memory final : public Store, public KeyLister {
 public:
  base::Error Delete(std::string_view key) override;
  base::Result<std::string> Get(std::string_view key) override;
  base::Error Set(std::string_view key, std::string_view value) override;
  base::Result<std::vector<std::string>> Keys(std::string_view prefix) override;

 private:
  std::mutex mu_;
  std::map<std::string, std::string, std::less<>> m_;
};

// The credential store of the system, under the service name.
std::unique_ptr<Keyring> NewKeyring(std::string service);
std::unique_ptr<File> NewFile(std::string dir);
std::unique_ptr<Memory> NewMemory();

// "keyring" for a Keyring, "file" for a File, "" for anything else.
Backend BackendOf(const Store* store);

struct Opened {
  std::shared_ptr<Store> store;
  Backend backend;
  // Why the credential store was passed over (empty when it was chosen or not tried).
  base::Error reason;
};

// The store of the program: the File in dir when fileOnly is set; otherwise the
// Keyring for the service when a probe of it (a store that takes credentials
// without asking the user, then store, read back and delete a random key)
// succeeds within probeTimeout (zero or less: 15 seconds), else the File with
// the probe's failure as the reason.
//
// The probe runs on a thread of its own. When it has not answered in time, Open
// returns without it and cancels it: its pending credential-store call gives up
// and it makes no further one. The thread stays owned by a process-wide list of
// probes (joined once it has ended, never detached) and touches nothing but the
// probe's own shared state, so an abandoned probe cannot reach anything of the
// caller's.
base::Result<Opened> Open(std::string_view service, std::string dir, bool fileOnly,
                          std::chrono::nanoseconds probeTimeout);

}  // namespace wendloft::secret
