// libarchive handles for this package: an owning pointer, its failures as
// errors, and UTF-8 entry names.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>

#include "base/error.h"
#include "base/locale.h"

namespace wendloft::toolchain::detail {

// Entry names come out of libarchive as UTF-8 only under a UTF-8 character type.
using utf8Names = base::ScopedUTF8CType;

struct archiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using archivePtr = std::unique_ptr<archive, archiveFree>;

// The reader's own text for its last failure.
inline base::Error archiveError(archive* a) {
  const char* m = archive_error_string(a);
  return base::New(m != nullptr ? m : "the archive cannot be read");
}

// The stored name of the entry, as UTF-8 where libarchive has it so.
inline std::string entryName(archive_entry* e) {
  if (const char* u = archive_entry_pathname_utf8(e)) return u;
  if (const char* p = archive_entry_pathname(e)) return p;
  return {};
}

}  // namespace wendloft::toolchain::detail
