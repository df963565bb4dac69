// Runs one download with the "http" engine the way the scheduler does: the
// resume state is read from a file at the start and written back after every
// checkpoint (every few milliseconds), so that a test can kill the process at
// any moment and start it again on the same state.
//
//   httpdl_download_helper URL DIR NAME STATE_FILE CONNECTIONS MIN_SPLIT
//
// Prints "done <final path>" and exits 0 when the download completes; prints
// "error <code>" and exits 1 otherwise.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/file.h"
#include "engine/httpdl/http_engine.h"
#include "model/error.h"

using namespace wendloft;

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s URL DIR NAME STATE_FILE CONNECTIONS MIN_SPLIT\n", argv[0]);
    return 2;
  }
  const std::string state_file = argv[4];
  httpdl::Options opts;
  opts.MinSplit = std::atoll(argv[6]);
  opts.Proxy = [](const base::URL&) -> base::Result<std::optional<base::URL>> { return std::nullopt; };
  httpdl::Engine eng(httpdl::New(opts));

  engine::Job job;
  job.Resource.URL = argv[1];
  job.Dir = argv[2];
  job.Name = argv[3];
  job.Connections = std::atoi(argv[5]);
  if (auto st = base::ReadFile(state_file, 1 << 20)) job.State = *st;

  auto t = eng.Start(base::Background(), job);
  if (!t) {
    std::printf("error %s\n", model::CodeOf(t.error()).c_str());
    std::fprintf(stderr, "start: %s\n", t.error().Text().c_str());
    return 1;
  }
  auto save = [&] {
    if (auto cp = (*t)->Checkpoint()) (void)base::WriteFileAtomic(state_file, *cp, 0600);
  };
  save();
  while (!(*t)->Done().WaitFor(std::chrono::milliseconds(10))) save();
  if (base::Error err = (*t)->Wait()) {
    save();
    std::printf("error %s\n", model::CodeOf(err).c_str());
    std::fprintf(stderr, "download: %s\n", err.Text().c_str());
    return 1;
  }
  std::printf("done %s\n", (*t)->Progress().Path.c_str());
  return 0;
}
