// The plain printing of values in the harness's failure texts: a list as its items separated
// by blanks inside square brackets, a map as "map[" key:value pairs "]", an absent value or
// error as "<nil>".
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "ext/exttest/exttest.h"

namespace wendloft::exttest {

std::string PrintList(const std::vector<std::string>& items);
std::string PrintMap(const StringMap& m);
// An error's message; "<nil>" for none.
std::string PrintError(const base::Error& err);
// The error text of a failure: a coded error's code, a blank and its parameters as a map;
// any other error's message.
std::string ErrorText(const base::Error& err);
// The "Detail" parameter of the first coded error of the chain; empty when absent or not a text.
std::string DetailOf(const base::Error& err);

}  // namespace wendloft::exttest
