// The text form of records: one line of key=value fields per record.
//
//   time=2024-05-01T12:00:00.500+02:00 level=INFO msg="storing a task" id=t1
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "logx/log.h"

namespace wendloft::logx {

// A destination of whole lines. Write is called under the handler's lock, once per record.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual base::Error Write(std::string_view bytes) = 0;
};

// The standard error output.
std::shared_ptr<Writer> StderrWriter();
// Writes to each writer in order and stops at the first failure, which it returns.
std::shared_ptr<Writer> MultiWriter(std::vector<std::shared_ptr<Writer>> writers);

// Rewrites one attribute before it is written. groups are the names of the groups
// that hold it (none for the record's time, level and message). An attribute whose
// key comes back empty is left out.
using ReplaceAttrFunc = std::function<Attr(std::span<const std::string> groups, Attr a)>;

struct HandlerOptions {
  Level level = Level::Info;  // records below it are dropped
  ReplaceAttrFunc replace_attr;
};

std::shared_ptr<Handler> NewTextHandler(std::shared_ptr<Writer> w, HandlerOptions opts = {});

// Whether a key or text value is written in double quotes: it is empty or holds
// a space of any kind, "=", '"', a control character, a character that does not
// print or invalid UTF-8.
bool NeedsQuoting(std::string_view s);

}  // namespace wendloft::logx
