/*
 * Flattens lists, maps and errors into the short texts that the judging in run.cpp puts into
 * failures, with PrintMap also rendering a coded error's parameters for ErrorText.
 */
#include "ext/exttest/print.h"

#include "model/error.h"

namespace wendloft::exttest {

std::string PrintList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  return out + "]";
}

std::string PrintMap(const StringMap& m) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ' ';
    first = false;
    out += k + ":" + v;
  }
  return out + "]";
}

std::string PrintError(const base::Error& err) { return err ? err.Text() : "<nil>"; }

std::string ErrorText(const base::Error& err) {
  if (!err) return "<nil>";
  if (auto coded = model::ErrorOf(err)) {
    // PrintMap takes text values only, so the parameters are converted into a StringMap first.
    StringMap params;
    for (const auto& [k, v] : coded->Params) params[k] = v.String();
    return coded->Code + " " + PrintMap(params);
  }
  return err.Text();
}

std::string DetailOf(const base::Error& err) {
  auto coded = model::ErrorOf(err);
  if (!coded) return "";
  auto it = coded->Params.find("Detail");
  // A missing and a non-text parameter look the same to the caller: both give "".
  if (it == coded->Params.end() || !it->second.IsText()) return "";
  return it->second.Text();
}

}  // namespace wendloft::exttest
