/*
 * Keeps secrets in an ordered map under one mutex; the calls that take a key check it, and Set its
 * value too, before they lock.
 */
#include "secret/check.h"
#include "secret/secret.h"

namespace wendloft::secret {

base::Error Memory::Delete(std::string_view key) {
  if (auto err = checkKey(key)) return err;
  std::lock_guard lock(mu_);
  if (auto it = m_.find(key); it != m_.end()) m_.erase(it);
  return {};
}

base::Result<std::string> Memory::Get(std::string_view key) {
  if (auto err = checkKey(key)) return base::Fail(err);
  std::lock_guard lock(mu_);
  auto it = m_.find(key);
  if (it == m_.end()) return base::Fail(ErrNotFound);
  return it->second;
}

base::Error Memory::Set(std::string_view key, std::string_view value) {
  if (auto err = checkKey(key)) return err;
  if (auto err = checkValue(key, value)) return err;
  std::lock_guard lock(mu_);
  m_.insert_or_assign(std::string(key), std::string(value));
  return {};
}

base::Result<std::vector<std::string>> Memory::Keys(std::string_view prefix) {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  // Keys sharing a prefix lie side by side in the map's byte order: with a/1, a/2 and b/1, prefix
  // a/ starts at a/1 and stops at b/1.
  for (auto it = m_.lower_bound(prefix); it != m_.end() && it->first.starts_with(prefix); ++it) out.push_back(it->first);
  return out;
}

std::unique_ptr<Memory> NewMemory() { return std::make_unique<Memory>(); }

}  // namespace wendloft::secret
