// The after-download steps editor: the node's post-processing plan as the rows of the
// group "After Download", and the edits that write it. It keeps no state of its own; every
// edit changes the page's copy, writes the whole plan into PostSteps and applies once.
//
//   for (const PostRow& r : postRows(page.s)) ...   // the rows, in plan order
//   movePostStep(page, "extract", -1);               // up: one SetSettings with all steps
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

namespace wendloft::settings {

struct Page;

// The message keys of a step's title and hint; an unknown step has no title key.
struct StepKeys {
  std::string title;
  std::string hint;
};
StepKeys postStepKeys(std::string_view id);

// A step's title and hint in the current language; an unknown ID is its own title.
struct StepText {
  std::string title;
  std::string hint;
};
StepText postStepText(std::string_view id);

// The element key of a step's row and switch: "classify", else "post-" + ID.
std::string postStepKey(std::string_view id);

// One row of the group as drawn.
struct PostRow {
  std::string id;
  std::string key;
  bool on = false;  // the shown state: for "classify" its step and Classify both
  bool up = false;  // whether the Up button shows (else an empty box keeps its place)
  bool down = false;
  // "extract" while it is on: the delete-archive row shows under it.
  bool deleteRow = false;

  bool operator==(const PostRow&) const = default;
};

// The plan of the record (defaults merged in) as rows.
std::vector<PostRow> postRows(const config::Settings& s);

// Flips the step's shown state: for "classify" the new state goes to Classify and the step is
// set on. False, and nothing written, when the plan has no such step.
bool flipPostStep(Page& page, std::string_view id);
// Swaps the step with the one before (by < 0) or after it. False at either end.
bool movePostStep(Page& page, std::string_view id, int by);
// Whether archives go once extracted. False when it already was so.
bool setDeleteArchive(Page& page, bool on);

}  // namespace wendloft::settings
