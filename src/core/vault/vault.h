// The vault: keeps the secret parts of tasks, settings and push channels in the
// secret store, so that the task database and the stored settings never hold them.
//
// It works on copies. Sealing takes values that hold their secrets, puts the
// secrets into the store under keys of its own and gives the values back without
// them; unsealing puts them back in.
//
//   task secrets   "task/" + ID + "/secrets" (the head: piece count ":" digest) and
//                  that key + "/0", "/1", ... (base64 of the payload JSON, 2048 characters each)
//   proxy passwords "proxy/global/password", "proxy/rule/" + domain + "/password"
//                  ("proxy/rule/h-" + 32 hex digits + "/password" for long domains)
//   push channels  "push/" + ID + "/secret", "/encrypt", "/headers"
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "config/settings.h"
#include "model/resource.h"
#include "secret/secret.h"

namespace wendloft::vault {

// What the front ends see in place of a proxy password.
inline constexpr std::string_view kMask = "********";

// Pieces of a task's secrets are written this long, and at most this many are read.
inline constexpr size_t kPieceChars = 2048;
inline constexpr std::int64_t kMaxPieces = 1024;

// Whether a request header's value is a secret (the log's secret-name test):
// Cookie, Authorization, X-Api-Key are; Referer and User-Agent are not.
bool SecretHeader(std::string_view name);

// The credentials of one push channel.
struct PushSecrets {
  std::string Secret{};
  std::string EncryptKey{};
  std::map<std::string, std::string> Headers{};

  bool operator==(const PushSecrets&) const = default;
};

// A task's input link and resources.
struct TaskValues {
  std::string input{};
  std::vector<model::Resource> resources{};
};

struct SealResult {
  TaskValues values;  // stripped of their secrets, also on failure
  bool sealed = false;  // the secrets are in the store
  base::Error err;
};

struct UnsealResult {
  TaskValues values;  // with their secrets put back; as given on failure
  base::Error err;
};

class Vault {
 public:
  explicit Vault(std::shared_ptr<secret::Store> s);

  const std::shared_ptr<secret::Store>& Store() const { return s_; }

  // --- Tasks. Calls for one task come from one thread at a time.

  // Whether sealing would move anything.
  bool Holds(std::string_view input, const std::vector<model::Resource>& resources) const;
  // The values without their secrets; nothing is stored.
  TaskValues Strip(std::string_view input, const std::vector<model::Resource>& resources) const;
  // Moves the task's secrets into the store. Unchanged secrets are not written again.
  SealResult Seal(std::string_view id, std::string_view input, const std::vector<model::Resource>& resources);
  // Puts the stored secrets back into the values.
  UnsealResult Unseal(std::string_view id, std::string_view input, const std::vector<model::Resource>& resources);
  // Whether the store holds exactly the secrets of the given (unsealed) values.
  base::Error Check(std::string_view id, std::string_view input, const std::vector<model::Resource>& resources);
  // Removes the task's secrets that this vault wrote or read in this run.
  base::Error Forget(std::string_view id);

  // --- Settings. Callers serialise these.

  // Whether the global proxy or a rule's proxy URL holds a password.
  bool HoldsSettings(const config::Settings& s) const;
  // next with its proxy passwords moved into the store; passwords that prev held
  // and next no longer holds are deleted.
  std::pair<config::Settings, base::Error> SealSettings(const config::Settings& prev, const config::Settings& next);
  config::Settings UnsealSettings(const config::Settings& s);
  base::Error CheckSettings(const config::Settings& s);
  // Each proxy password replaced by kMask.
  config::Settings MaskSettings(const config::Settings& s) const;
  // next with each masked password taken from prev, when prev's URL under the same
  // key has a password for the same user on the same proxy (scheme, host and port);
  // otherwise the URL keeps no password.
  config::Settings RestoreMasked(const config::Settings& next, const config::Settings& prev) const;
  // Every proxy password of the settings (stored ones where the URL is masked or
  // holds none), sorted, without repeats: texts to scrub.
  std::vector<std::string> ProxySecrets(const config::Settings& s);

  // --- Push channels. Callers serialise these.

  base::Error SetPush(std::string_view id, const PushSecrets& secrets);
  std::pair<PushSecrets, base::Error> Push(std::string_view id);
  base::Error DeletePush(std::string_view id);
  // Secret, EncryptKey and the header values of each channel: texts to scrub.
  std::vector<std::string> PushValues(const std::vector<std::string>& ids);

 private:
  struct blob {
    std::int64_t n = 0;
    std::string digest;
  };

  base::Error drop(const std::string& key, std::int64_t from, std::int64_t to);

  std::shared_ptr<secret::Store> s_;
  mutable std::mutex mu_;
  std::map<std::string, blob, std::less<>> known_;
};

std::unique_ptr<Vault> New(std::shared_ptr<secret::Store> s);

}  // namespace wendloft::vault
