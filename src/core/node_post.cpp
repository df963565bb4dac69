// The node's post-processing: the steps it builds from the settings' plan for each
// run, and the answers to archive-password prompts.
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "core/node.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::core {
namespace {

using stepMaker = std::function<std::shared_ptr<postproc::Step>()>;
using settingsFunc = std::function<config::Settings()>;

// The known steps by ID; each reads the settings in force where it consults them.
std::map<std::string_view, stepMaker> postRegistry(const settingsFunc& live) {
  return {
      {config::kStepVerify, [] { return std::make_shared<postproc::Verify>(); }},
      {config::kStepExtract,
       [live] {
         auto step = std::make_shared<postproc::Extract>();
         step->DeleteArchive = [live] { return live().Extract.DeleteArchive; };
         return step;
       }},
      {config::kStepClassify,
       [live] {
         auto step = std::make_shared<postproc::Classify>();
         step->Folders = [live] { return live().FoldersIfClassifying(); };
         return step;
       }},
  };
}

}  // namespace

postproc::StepList Core::postSteps() const {
  const auto registry = postRegistry([this] { return liveSettings(); });
  postproc::StepList steps;
  for (const auto& planned : liveSettings().PostPlan()) {
    if (!planned.On) continue;
    auto it = registry.find(planned.ID);
    if (it == registry.end()) continue;  // an ID no step answers to
    steps.push_back(it->second());
  }
  return steps;
}

base::Error Core::PostPassword(std::string_view id, std::string_view password) {
  if (password.empty()) return model::Errorf(model::code::kAPIBadRequest);
  return sched_->AnswerPost(id, password, false);
}

base::Error Core::PostSkip(std::string_view id) { return sched_->AnswerPost(id, "", true); }

}  // namespace wendloft::core
