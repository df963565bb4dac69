// A comma-separated reader with lax quoting (package-private).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wendloft::linkscan {

// The records of the content, each a list of fields. Records may differ in
// length; empty lines are skipped; "\r\n" ends a line like "\n". A field that
// starts with a quote is quoted: "" stands for one quote, a quote that is not
// followed by a comma or the end of the line is kept as text, and the field may
// run over several lines or to the end of the content. A quote inside an
// unquoted field is text.
std::vector<std::vector<std::string>> ReadCSV(std::string_view content);

}  // namespace wendloft::linkscan
