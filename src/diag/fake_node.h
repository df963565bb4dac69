// Test support: a node that answers the export from fixed records and counts the calls,
// and the local zone held at a fixed offset for the duration of a test.
#pragma once

#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/json_codec.h"
#include "diag/diag.h"

namespace wendloft::diag {

struct FakeNode final : Node {
  std::vector<model::Task> tasks;
  std::vector<model::Batch> batches;
  model::Overview overview;
  std::vector<model::PushChannel> channels;
  std::vector<model::Tool> tools;
  config::Settings settings;
  int calls[6] = {};  // per method, in the order below

  std::vector<model::Task> Tasks() override { calls[0]++; return tasks; }
  std::vector<model::Batch> Batches() override { calls[1]++; return batches; }
  model::Overview Overview() override { calls[2]++; return overview; }
  std::vector<model::PushChannel> PushChannels() override { calls[3]++; return channels; }
  std::vector<model::Tool> Tools() override { calls[4]++; return tools; }
  config::Settings Settings() override { calls[5]++; return settings; }
};

inline model::Task TaskOf(std::string status, std::string handler, std::optional<std::string> code = {}) {
  model::Task t;
  t.Status = std::move(status);
  t.HandlerID = std::move(handler);
  if (code) t.Err = model::Error{.Code = *code};
  return t;
}

// A node with something on every line of the summary.
inline FakeNode BusyNode() {
  FakeNode n;
  n.tasks = {TaskOf("completed", "builtin/http"),
             TaskOf("completed", "builtin/http"),
             TaskOf("failed", "official.yt-dlp/video", "net.failed"),
             TaskOf("failed", "builtin/http", "net.failed"),
             TaskOf("paused", ""),
             TaskOf("queued", "builtin/bt", "")};
  n.batches.resize(2);
  n.overview = model::Overview{.Speed = 1536, .Running = 2, .SpeedLimit = 1048576, .SecretStore = "file"};
  model::PushChannel tg{.Kind = "telegram", .Enabled = true};
  tg.Error = model::Error{.Code = "push.failed",
                          .Params = {{"Detail", model::Param("Post https://api.example.org/bot123: timeout")}}};
  model::PushChannel hook{.Kind = "webhook", .Enabled = false};
  model::PushChannel bark{.Kind = "bark", .Enabled = false};
  bark.Error = model::Error{.Code = "push.rejected"};
  n.channels = {tg, hook, bark};
  n.tools = {model::Tool{.Name = "yt-dlp", .Version = "2024.01.01", .Path = "/home/wendtester/.cache/Wendloft/tools/yt-dlp/2024.01.01/yt-dlp.exe", .Managed = true},
             model::Tool{.Name = "ffmpeg", .Path = "/usr/bin/ffmpeg"},
             model::Tool{.Name = "aria2c"}};
  base::Error err = base::DecodeJSONText(
      R"({"save_dir":"/home/wendtester/Downloads","max_active":3,"connections":0,"speed_limit":0,)"
      R"("proxy":{"mode":"custom","url":"http://alice:********@proxy.local:3128"},)"
      R"("classify":true,"folders":{"video":"Videos"},"verify_signatures":false,"extract":{},)"
      R"("bt_port":51735,"seed_minutes":30,"methods":{"a.com":"p/m","b.com":"p/m","c.org":"q/n"},)"
      R"("choices":{"p/m|a.com":{"quality":["720"]}},"schema":2})",
      n.settings);
  if (err) std::abort();
  return n;
}

// Sets TZ for the life of the object and restores it afterwards.
class ZoneFixed {
 public:
  explicit ZoneFixed(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneFixed() {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  ZoneFixed(const ZoneFixed&) = delete;
  ZoneFixed& operator=(const ZoneFixed&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace wendloft::diag
