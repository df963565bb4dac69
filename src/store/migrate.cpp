/*
 * Brings a database up to date by running the scripts above its recorded version. The names are
 * filtered and sorted first; then each script and its new version number are committed together.
 * After a failure the earlier scripts stay applied, and the next run goes on from the last
 * recorded version.
 */
#include "store/migrate.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "embed/store_migrations.h"

namespace wendloft::store {

std::span<const embed::File> Migrations() { return embed::store_migrations(); }

namespace {

std::string_view BaseName(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::int64_t> VersionOf(std::string_view path) {
  std::string_view name = BaseName(path);
  std::string_view digits = name.substr(0, name.find('_'));
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The whole part before the "_" must be a number: "0001" gives 1, while "init.sql" gives none.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return v;
}

}  // namespace

base::Error Migrate(const sql::Conn& conn, std::span<const embed::File> scripts) {
  auto current = conn.QueryInt("PRAGMA user_version");
  if (!current) return current.error();

  std::vector<const embed::File*> list;
  for (const auto& f : scripts) {
    if (f.name.ends_with(".sql")) list.push_back(&f);
  }
  // Names sort as text, so the numbers need leading zeros: "10_x.sql" would run before "9_x.sql",
  // which would then be skipped as old.
  std::sort(list.begin(), list.end(), [](const embed::File* a, const embed::File* b) {
    return BaseName(a->name) < BaseName(b->name);
  });

  for (const embed::File* f : list) {
    auto version = VersionOf(f->name);
    if (!version) return base::Errorf("%s: no version", f->name);
    if (*version <= *current) continue;

    auto tx = sql::Tx::Begin(conn);
    if (!tx) return base::Errorf("%s: %w", f->name, tx.error());
    if (auto err = conn.Exec(f->data)) return base::Errorf("%s: %w", f->name, err);
    // The version is a number of our own file name; PRAGMA takes no bound values.
    if (auto err = conn.Exec(base::Sprintf("PRAGMA user_version = %d", *version))) return err;
    if (auto err = tx->Commit()) return base::Errorf("%s: %w", f->name, err);
    *current = *version;
  }
  return {};
}

}  // namespace wendloft::store
