/*
 * Runs the steps in order over one job, each seeing what the last one changed, and stops at the
 * first error or cancellation.
 */
#include "base/format.h"
#include "postproc/postproc.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::postproc {

std::pair<Job, base::Error> Pipeline::Run(const base::Context& ctx, Job job) const {
  StepList steps = Resolve ? Resolve() : Steps;
  for (const auto& step : steps) {
    if (ctx.Err()) return {std::move(job), ctx.Err()};
    if (!step) continue;
    base::Error err = step->Run(ctx, job);
    if (!err) continue;
    // A coded error passes unchanged; others become kInternal, prefixed with the step's name.
    if (model::ErrorOf(err)) return {std::move(job), err};
    return {std::move(job),
            model::Errorf(model::code::kInternal, {}, base::Errorf("%s: %w", step->Name(), err))};
  }
  return {std::move(job), base::Error{}};
}

}  // namespace wendloft::postproc
