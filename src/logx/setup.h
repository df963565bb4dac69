// The program's log: the file "wendloft.log" in the logs folder, three older
// copies, every attribute redacted.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "logx/log.h"
#include "logx/text_handler.h"

namespace wendloft::logx {

inline constexpr std::string_view kLogFile = "wendloft.log";
// Older copies are "wendloft.1.log" (the newest) to "wendloft.3.log".
inline constexpr int kKeptLogs = 3;
// A log larger than this is rotated at set-up; one of exactly this size is kept.
inline constexpr std::int64_t kRotateSize = 10 * 1024 * 1024;

class Closer {
 public:
  virtual ~Closer() = default;
  virtual base::Error Close() = 0;
};

// Rotates the log when it is due, opens it for appending (created 0600) and installs
// a logger that writes records at `level` and above to it and then to `second`, if
// given, with every attribute passed through Redact. Returns the open file, to be
// closed when the program ends. When the file cannot be opened, the error is returned
// and the previous default logger stays.
base::Result<std::shared_ptr<Closer>> Setup(std::string_view logs_dir, Level level,
                                            std::shared_ptr<Writer> second = nullptr);

}  // namespace wendloft::logx
