// The "stream" engine: HLS and DASH video on demand, fetched segment by segment
// into a work folder beside the final name, decrypted where the playlist says,
// joined per track and, for separate video and audio (or a transport stream
// when ffmpeg is there), copied into one MP4 file by ffmpeg.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "engine/engine.h"
#include "engine/httpdl/client.h"
#include "engine/stream/tools.h"

namespace wendloft::stream {

inline constexpr std::string_view kEngineName = "stream";
// Segment workers when the engine is given none.
inline constexpr int kDefaultConns = 6;

// Checkpoint of its transfers returns {"path", "done", "init", "tracks"}: the
// final path, per track a string of "1" and "0" (segment fetched or not), per
// track whether its initialization segment is fetched, and per track the
// playlist or representation it came from.
class Engine final : public engine::Engine {
 public:
  // http: every playlist, key and segment request goes through it. tools: finds
  // or fetches ffmpeg; null: none is ever used. conns: segment workers, 0 or
  // less for kDefaultConns.
  Engine(std::shared_ptr<httpdl::Client> http, std::shared_ptr<Tools> tools, int conns = 0);

  std::string Name() const override { return std::string(kEngineName); }
  // Reads the stream and claims the final name before it returns; the fetching
  // runs on threads of its own.
  base::Result<std::shared_ptr<engine::Transfer>> Start(const base::Context& ctx, const engine::Job& job) override;

  const std::shared_ptr<httpdl::Client>& HTTP() const { return http_; }
  const std::shared_ptr<Tools>& ToolManager() const { return tools_; }
  int Conns() const { return conns_; }

 private:
  std::shared_ptr<httpdl::Client> http_;
  std::shared_ptr<Tools> tools_;
  int conns_;
};

}  // namespace wendloft::stream
