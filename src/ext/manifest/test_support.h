// Test support: a valid manifest and a table runner for validation cases.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ext/manifest/manifest.h"

namespace wendloft::manifest::test {

// A valid script plugin "acme.tool" with one site handler; cases change it.
inline Manifest Valid() {
  Manifest m;
  m.ID = "acme.tool";
  m.Name = "Acme";
  m.Version = "1.0.0";
  m.Kind = "script";
  m.Main = "main.js";
  m.Author.Name = "Acme Ltd";
  m.Handlers = {Handler{.ID = "video", .Name = "Video", .Rule = {.Domains = {"example.com"}}, .Specificity = "site"}};
  return m;
}

struct Case {
  std::string name;
  std::function<void(Manifest&)> change;
  std::vector<std::string> want;  // "path: message" in order
  bool official = false;
};

inline void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Manifest m = Valid();
    c.change(m);
    std::vector<std::string> got;
    for (const FieldError& fe : m.validate(c.official)) got.push_back(fe.Text());
    EXPECT_EQ(got, c.want) << c.name;
  }
}

inline std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

}  // namespace wendloft::manifest::test
