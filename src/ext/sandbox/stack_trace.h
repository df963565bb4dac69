// The calling thread's stack as text, for fault records.
#pragma once

#include <string>

namespace wendloft::sandbox {

std::string CurrentThreadStack();

}  // namespace wendloft::sandbox
