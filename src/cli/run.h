// The state of one invocation, shared by the command sources.
#pragma once

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "cli/cli.h"

namespace wendloft::cli {

class Run {
 public:
  explicit Run(Env env);

  int Dispatch(const std::vector<std::string>& args);

  // The usage text on the error stream.
  void usage();
  // Reports a failure (a JSON record with --json, else an error line); its exit code.
  int fail(const base::Error& err);
  // One JSON document, two-space indented.
  void out(const base::Json& j);
  // The client of this run, made once; a failed attempt is made again by the next call.
  base::Result<client::Client*> connect();
  base::Result<client::Client*> connect(const base::Context& ctx);
  // "wend: " and the text on the error stream.
  void errorLine(std::string_view text);

  int add(const std::vector<std::string>& args);
  int ls(const std::vector<std::string>& args);
  int status(const std::vector<std::string>& args);
  int control(const std::string& cmd, const std::vector<std::string>& args);
  int config(const std::vector<std::string>& args);
  int handlers(const std::vector<std::string>& args);
  int handler(const std::vector<std::string>& args);
  int ext(const std::vector<std::string>& args);
  // Serves the browsers' native-messaging host on the standard streams.
  int native();

  // Reads of the node that report a failed request.
  base::Result<std::vector<model::Task>> listTasks(client::Client& node, const std::vector<std::string>& statuses,
                                                   std::int64_t limit);
  base::Result<model::Task> getTask(client::Client& node, std::string_view id);
  base::Result<model::Batch> getBatch(client::Client& node, std::string_view id);
  base::Result<config::Settings> getSettings(client::Client& node);
  base::Result<std::vector<model::HandlerInfo>> listHandlers(client::Client& node);
  base::Result<std::vector<model::Extension>> listExtensions(client::Client& node);

  std::ostream& sout() { return *env_.Stdout; }
  std::ostream& serr() { return *env_.Stderr; }
  const Env& env() const { return env_; }
  bool json = false;
  std::string origin = "cli";

 private:
  base::Result<std::vector<std::string>> inputs(const std::vector<std::string>& pos, const std::string& file);
  std::vector<model::Task> wait(client::Client& node, std::vector<model::Task> tasks);
  int batchStatus(const model::Batch& b);

  int extList(const std::vector<std::string>& args);
  int extSearch(const std::vector<std::string>& args);
  int extInstall(const std::string& action, const std::vector<std::string>& args);
  int extOutdated(const std::vector<std::string>& args);
  int extControl(const std::string& action, const std::vector<std::string>& ids);
  int extSet(const std::vector<std::string>& args);
  int extUpdateAll(const base::Context& ctx, bool yes);
  // Previews, asks (unless yes) and installs a package's bytes or a repository ID.
  int installFrom(const base::Context& ctx, client::Client& node, std::string_view action, bool yes,
                  const std::optional<std::string>& package, const std::string& id);
  // The bytes of a package file or an https link; "ext.bad_package" with the reason.
  base::Result<std::string> packageOf(const base::Context& ctx, const std::string& arg);
  void printPreview(const model::ExtensionPreview& p);
  bool agree(const model::ExtensionPreview& p);
  void catalogNote(const model::Catalog& c);

  // The plugin author's commands.
  int extDeveloper(const std::string& sub, const std::vector<std::string>& args);
  int extDev(const std::vector<std::string>& args);
  int extDebug(const std::vector<std::string>& args);
  int extTest(const std::vector<std::string>& args);
  int extPack(const std::vector<std::string>& args);
  int extKeygen(const std::vector<std::string>& args);
  int extVerify(const std::vector<std::string>& args);
  // A folder argument "~/"-expanded and made absolute.
  base::Result<std::string> folderArg(const std::string& arg);
  // The options, then exactly one folder argument; none after the usage or the error is printed.
  std::optional<std::string> oneFolder(OptionSet& set, const std::vector<std::string>& args);
  void printTrace(const model::ExtensionTrace& t);
  struct DevWatch;
  bool devLoad(DevWatch& w, int& code);
  void devTraces(DevWatch& w);

  Env env_;
  client::Client* node_ = nullptr;
  std::shared_ptr<client::Client> owned_;
};

// What the download of a package gave: the final status and its text ("404 Not Found"),
// the body, whether it went over kMaxPackage, or why the request failed.
struct FetchedPackage {
  int status = 0;
  std::string status_text{};
  std::string body{};
  bool too_big = false;
  std::string failure{};
};
FetchedPackage fetchPackage(const base::Context& ctx, const std::string& url, const PackageHTTP& http);

// "status." and the status, through the catalog.
std::string statusText(std::string_view status);

}  // namespace wendloft::cli
