// A test environment that starts the script engine for the whole test program and strips the
// shipped video script once, unhurried, before any test loads it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "ext/sandbox/engine.h"
#include "ext/sandbox/module.h"
#include "plugins/plugins.h"

namespace wendloft::plugins::testenv {

class EngineEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    sandbox::StartEngine();
    // The first strip of a TypeScript text loads the stripper, which under a sanitizer on a
    // busy machine can take longer than a plugin's load allows; strip the shipped script once
    // here, so the loads in the tests find it stripped.
    auto text = plugins::Bundled().at(0)->Read("main.ts", 1 << 20);
    if (text) (void)sandbox::CompileWith("main.ts", *text, true, {}, std::chrono::minutes(5));
  }
  void TearDown() override { sandbox::StopEngine(); }
};

}  // namespace wendloft::plugins::testenv
