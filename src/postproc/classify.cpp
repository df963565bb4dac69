/*
 * Moves a finished download into the folder mapped to its file kind, after reserving a name there,
 * and points the job at the new place.
 */
#include "base/file.h"
#include "base/path.h"
#include "engine/reserve.h"
#include "postproc/postproc.h"
#include "model/codes.h"
#include "model/error.h"
#include "model/kind.h"

namespace wendloft::postproc {

base::Error Classify::Run(const base::Context&, Job& job) {
  if (!Folders) return {};
  if (job.Resource.Protocol == "bt" || job.Resource.Protocol == "magnet") return {};
  auto folders = Folders();
  if (!folders) return {};
  auto it = folders->find(model::KindOf(base::Base(job.Path)));
  if (it == folders->end() || it->second.empty()) return {};
  // Clean drops a trailing slash, so "/dl/" and "/dl" compare equal; a file deeper in the save
  // folder stays put.
  if (base::Dir(job.Path) != base::Clean(job.Task.SaveDir)) return {};

  std::string target = base::Join(job.Task.SaveDir, it->second);
  auto reserved = engine::Reserve(target, base::Base(job.Path));
  if (!reserved) return model::Errorf(model::code::kDiskWrite, {}, reserved.error());
  const std::string placeholder = *reserved + std::string(engine::kPartSuffix);
  // The move never replaces what another writer put at the reserved name meanwhile.
  base::Error err = base::RenameNoReplace(job.Path, *reserved);
  (void)base::Remove(placeholder);
  // The placeholder is already removed by now, and job.Path still names the old place.
  if (err) return model::Errorf(model::code::kDiskWrite, {}, err);
  job.Path = *reserved;
  return {};
}

}  // namespace wendloft::postproc
