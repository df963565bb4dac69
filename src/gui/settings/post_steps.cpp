/*
 * Turns the post-processing plan into rows for drawing and carries the user's edits back. An edit
 * takes the plan from PostPlan, changes it in memory and hands it to write, which stores it in the
 * page's copy and applies; an edit that returns false stops before that. Classification has two
 * sources, the step's On and the record's Classify, and shownOn joins them for both drawing and
 * flipping.
 */
#include "gui/settings/post_steps.h"

#include <algorithm>
#include <utility>

#include "gui/settings/page.h"
#include "i18n/i18n.h"

namespace wendloft::settings {

namespace {

struct Known {
  std::string_view id;
  std::string_view title;
  std::string_view hint;
};
constexpr Known kKnown[] = {
    {config::kStepVerify, "settings.post.verify", "settings.post.verify.hint"},
    {config::kStepExtract, "settings.post.extract", "settings.post.extract.hint"},
    {config::kStepClassify, "settings.classify", "settings.classify.hint"},
};

// With Classify false the row shows off even while its step is On, so a flip has to start from
// this state and not from step.On.
bool shownOn(const config::Settings& s, const config::PostStep& step) {
  if (step.ID == config::kStepClassify) return step.On && s.Classify;
  return step.On;
}

// The plan's position of a step, or the plan's size.
std::size_t find(const std::vector<config::PostStep>& plan, std::string_view id) {
  return static_cast<std::size_t>(
      std::ranges::find_if(plan, [&](const config::PostStep& st) { return st.ID == id; }) - plan.begin());
}

// The whole plan goes into the copy, then one write.
void write(Page& page, std::vector<config::PostStep> plan) {
  page.s.PostSteps = std::move(plan);
  page.apply();
}

}  // namespace

StepKeys postStepKeys(std::string_view id) {
  for (const Known& k : kKnown) {
    if (k.id == id) return {std::string(k.title), std::string(k.hint)};
  }
  // The empty title tells postStepText to show the raw ID in place of a translation.
  return {"", "settings.post.unknown.hint"};
}

StepText postStepText(std::string_view id) {
  const StepKeys keys = postStepKeys(id);
  return {keys.title.empty() ? std::string(id) : i18n::T(keys.title), i18n::T(keys.hint)};
}

std::string postStepKey(std::string_view id) {
  if (id == config::kStepClassify) return std::string(id);
  return "post-" + std::string(id);
}

std::vector<PostRow> postRows(const config::Settings& s) {
  const std::vector<config::PostStep> plan = s.PostPlan();
  std::vector<PostRow> rows;
  rows.reserve(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const bool on = shownOn(s, plan[i]);
    rows.push_back(PostRow{.id = plan[i].ID,
                           .key = postStepKey(plan[i].ID),
                           .on = on,
                           .up = i > 0,
                           .down = i + 1 < plan.size(),
                           .deleteRow = plan[i].ID == config::kStepExtract && on});
  }
  return rows;
}

bool flipPostStep(Page& page, std::string_view id) {
  std::vector<config::PostStep> plan = page.s.PostPlan();
  const std::size_t i = find(plan, id);
  if (i == plan.size()) return false;
  const bool next = !shownOn(page.s, plan[i]);
  if (plan[i].ID == config::kStepClassify) {
    page.s.Classify = next;
    // Makes one flip enough: a step stored off with Classify true shows off, and here both end
    // true. Turning off changes Classify alone, and the step stays On.
    plan[i].On = true;
  } else {
    plan[i].On = next;
  }
  write(page, std::move(plan));
  return true;
}

bool movePostStep(Page& page, std::string_view id, int by) {
  std::vector<config::PostStep> plan = page.s.PostPlan();
  const std::size_t i = find(plan, id);
  if (i == plan.size() || by == 0) return false;
  // Only the sign of by counts, so -5 also moves one place. At i = 0 the subtraction wraps to the
  // largest size_t, which the next line rejects before plan[j] is reached.
  const std::size_t j = by < 0 ? i - 1 : i + 1;
  if ((by < 0 && i == 0) || j >= plan.size()) return false;
  std::swap(plan[i], plan[j]);
  write(page, std::move(plan));
  return true;
}

bool setDeleteArchive(Page& page, bool on) {
  if (page.s.Extract.DeleteArchive == on) return false;
  page.s.Extract.DeleteArchive = on;
  write(page, page.s.PostPlan());
  return true;
}

}  // namespace wendloft::settings
