/*
 * Finds parsed pictures by icon text or by ID, with one mutex guarding all the changing state. A
 * new text is parsed, filed in entries_, uses_ and byId_, and then older entries are trimmed. The
 * last two hold pointers to the keys of entries_, which stay valid through a rehash, so an entry
 * has to leave all three together.
 */
#include "gui/pages/plugins/icons.h"

#include <utility>

namespace wendloft::pages::plugins {

IconCache::IconCache(Parse parse) : IconCache(std::move(parse), Limits{}) {}

// The parser runs while mu_ is held, so it must not call back into the cache.
IconCache::IconCache(Parse parse, Limits limits) : parse_(std::move(parse)), limits_(limits) {}

IconCache::Found IconCache::Get(std::string_view text) {
  if (text.empty() || text.size() > limits_.text) return {};
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(text); it != entries_.end()) {
    // Splicing relinks the node without invalidating the stored iterator.
    uses_.splice(uses_.begin(), uses_, it->second.use);
    return {it->second.id, it->second.picture};
  }
  // Parsed under the lock, so that two threads asking for a new text parse it once.
  std::shared_ptr<const Picture> picture = parse_ ? parse_(text) : nullptr;
  ++parses_;
  auto [it, _] = entries_.emplace(std::string(text), Entry{.id = next_++, .picture = std::move(picture)});
  uses_.push_front(&it->first);
  it->second.use = uses_.begin();
  byId_.emplace(it->second.id, &it->first);
  bytes_ += text.size();
  Found found{it->second.id, it->second.picture};
  trim();
  return found;
}

std::shared_ptr<const Picture> IconCache::ById(std::uint64_t id) {
  std::lock_guard lock(mu_);
  auto at = byId_.find(id);
  if (at == byId_.end()) return nullptr;
  auto it = entries_.find(*at->second);
  uses_.splice(uses_.begin(), uses_, it->second.use);
  return it->second.picture;
}

void IconCache::trim() {
  // The newest entry always stays: each text alone is within the byte limit.
  while (uses_.size() > 1 && (uses_.size() > limits_.entries || bytes_ > limits_.bytes)) {
    const std::string* key = uses_.back();
    uses_.pop_back();
    auto it = entries_.find(*key);
    bytes_ -= it->first.size();
    // Both indexes are cleared first, because erasing the entry destroys the key and the ID they
    // are found by.
    byId_.erase(it->second.id);
    entries_.erase(it);
  }
}

std::size_t IconCache::Size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::size_t IconCache::Bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

std::size_t IconCache::Parses() const {
  std::lock_guard lock(mu_);
  return parses_;
}

}  // namespace wendloft::pages::plugins
