// One invocation of Main against a given client, with captured streams.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "i18n/i18n.h"

namespace wendloft::cli {

struct Outcome {
  // Stays -1 until Main has returned its code.
  int code = -1;
  std::string out;
  std::string err;
};

class CliTest : public ::testing::Test {
 protected:
  // The language is set for the whole process, so it is put back for the tests that follow.
  ~CliTest() override { i18n::SetLanguage("zh-CN"); }

  Outcome wend(const std::vector<std::string>& args, std::string stdin_text = {}) {
    std::istringstream in(stdin_text);
    std::ostringstream out, err;
    Env env;
    env.Stdin = &in;
    env.Stdout = &out;
    env.Stderr = &err;
    // Main sees just the variables in vars, not those of the real environment; an unset name reads
    // as empty.
    env.Getenv = [this](const std::string& name) {
      auto it = vars.find(name);
      return it == vars.end() ? std::string() : it->second;
    };
    env.Node = node;
    env.HTTPClient = http;
    env.Version = version;
    env.Clock = waitClock;
    Outcome o;
    o.code = Main(args, std::move(env));
    o.out = out.str();
    o.err = err.str();
    return o;
  }

  // A test changes these members before it calls wend, which hands them to a new Env on each call.
  std::map<std::string, std::string> vars{{"LANG", "en_US.UTF-8"}};
  // When null, the mcp command dials a client of its own from the data folder.
  client::Client* node = nullptr;
  base::Clock* waitClock = nullptr;  // Env.Clock; empty: the real clock
  std::optional<PackageHTTP> http;
  std::string version = "1.1.1";
};

}  // namespace wendloft::cli
