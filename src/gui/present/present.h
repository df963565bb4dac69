// Texts of the node's records as the desktop windows show them.
//
// Every function is pure: it reads its arguments, the current catalog language
// and, where a time matters, the moment passed in as now.
//
//   present::Meta(task, clock.Now())  // "1.5 MB / 3 MB  ·  1 MB/s  ·  2 sec left"
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "model/batch.h"
#include "model/error.h"
#include "model/option.h"
#include "model/task.h"

namespace wendloft::present {

// "Magnet link", "Torrent file", or the site name as it is.
std::string Source(const model::Task& task);
// The method's name: a built-in one from the catalog, "resource" as the submitter's, else its Name.
std::string HandlerName(const model::Handler& handler);
// HandlerName of the task's method; its plugin's ID when no name is stored.
std::string TaskHandler(const model::Task& task);
// "Built-in" for a built-in method, else its Provider.
std::string Provider(const model::Handler& handler);
// A tag of a method: from the catalog for built-in methods and known tags of official ones.
std::string Tag(std::string_view tag, const model::Handler& handler);
// The message of the first coded error in the chain; the internal error's otherwise.
std::string Error(const base::Error& err);
std::string Error(const std::optional<model::Error>& err);
// The one-line status of a task row at now.
std::string Meta(const model::Task& task, base::Time now);
// The verdict of an installer-signature check.
std::string Signature(const model::Signature& sig);
// The engine that the task's method ends in.
std::string Engine(const model::Task& task);
// A path with the home folder shortened to "~"; HOME is read for the home folder.
std::string Path(std::string_view path);
// As Path, with the home folder given ("" leaves every path unchanged).
std::string Path(std::string_view path, std::string_view home);
// "Batch · added 2 min ago", with the origin when it is not the user's.
std::string BatchTitle(const model::Batch& batch, base::Time now);
// The counts of a batch: "3 tasks, 1 done  ·  1 failed  ·  1 MB/s".
std::string BatchMeta(const model::Batch& batch);
// The sources of an audited cookie use ("task,browser:default,import:edge"), each rendered.
std::string CookieSources(std::string_view sources);
// The display name of a browser that cookies were imported from.
std::string SystemBrowser(std::string_view name);

}  // namespace wendloft::present
