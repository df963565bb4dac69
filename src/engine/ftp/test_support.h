// Shared by the package's tests: bounded runs of the engine and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "engine/ftp/ftp_engine.h"
#include "model/error.h"
#include "testing/body.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace wendloft::ftp {

using namespace std::chrono_literals;

// Eight attempts are enough to exercise a whole retry sequence, while waits of a millisecond or
// two keep it short on a real clock.
inline const engine::Backoff kQuick{.Base = 1ms, .Max = 2ms, .Attempts = 8};
inline const base::Error kPaused = base::New("task paused");

// No error gives an empty string, so one comparison covers both the success and the failure a test
// expects.
inline std::string Code(const base::Error& err) { return err ? model::CodeOf(err) : ""; }

// A file that cannot be hashed yields the reason in place of the digest, so a failed comparison
// prints why.
inline std::string Sha(const std::filesystem::path& path) {
  auto s = testing::FileSha256(path);
  return s ? *s : "unreadable: " + s.error().Text();
}

inline engine::Job JobFor(std::string url, const std::filesystem::path& dir, std::string name = {},
                          std::string state = {}) {
  engine::Job job;
  job.TaskID = "t1";
  job.Resource.URL = std::move(url);
  job.Dir = dir.string();
  job.Name = std::move(name);
  job.State = std::move(state);
  return job;
}

// What one run of the engine ended with.
struct Outcome {
  base::Error start;  // Start's failure
  base::Error err;    // Wait's result
  std::shared_ptr<engine::Transfer> t;
};

// Starts the job and waits (bounded) for its end.
inline Outcome RunJob(Engine& e, const engine::Job& job, const base::Context& ctx = base::Background()) {
  Outcome o;
  auto t = e.Start(ctx, job);
  if (!t) {
    // Here t stays null, so a caller looks at start before touching t.
    o.start = t.error();
    return o;
  }
  o.t = *t;
  if (!o.t->Done().WaitFor(60s)) {
    // ASSERT_* cannot be used in a function that returns a value. The recorded failure matters
    // because err stays empty here and would otherwise read as success.
    ADD_FAILURE() << "the transfer did not end";
    return o;
  }
  o.err = o.t->Wait();
  return o;
}

// A macro, because GTEST_SKIP and ASSERT_TRUE return from the function they stand in, which must
// be the test body or another void function. The argument is evaluated several times, so pass a
// variable and not a call.
#define FTP_SKIP_IF_NOT_INSTALLED(result)                                                  \
  do {                                                                                     \
    if (!(result) && base::Is((result).error(), testing::ErrNotInstalled))                 \
      GTEST_SKIP() << (result).error().Text();                                             \
    ASSERT_TRUE(result) << (result).error().Text();                                        \
  } while (0)

}  // namespace wendloft::ftp
