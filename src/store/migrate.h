// Schema versions: numbered scripts run in order, each in a transaction of its own,
// with PRAGMA user_version recording the last one applied.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "embed/file.h"
#include "store/sqlite.h"

namespace wendloft::store {

// The scripts that ship with the program ("migrations/0001_init.sql", ...).
std::span<const embed::File> Migrations();

// Applies every script ending in ".sql" whose version (the number before the first "_"
// of its file name) is above the database's user_version, in name order.
[[nodiscard]] base::Error Migrate(const sql::Conn& conn, std::span<const embed::File> scripts);

}  // namespace wendloft::store
