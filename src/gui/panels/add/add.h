// What the New Download panel decides, Qt-free: the layer the panel shows, the add window's
// hold of the layers area while its height catches up, the hint bar's text and key chips, the
// submit button's rule, the main action with its toast, the paste rule, and the method option
// rows with their values' texts and the options summary. The Qt Quick side reads it through
// AddBridge.
//
//   panels::AddState st;                         // one per host
//   bool hidden = panels::BeginFrame(st, panels::LayerOf(m), true, window_height);
//   ... lay the content out, hidden or not, and measure its height h ...
//   if (panels::EndFrame(st, h)) window.requestUpdate();
//   std::string toast = panels::submit(ctx, m);  // empty: nothing to show
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "gui/viewmodel/viewmodel.h"
#include "model/option.h"
#include "model/selection.h"

namespace wendloft::panels {

// The per-host record of the panel. Only the add window uses the fields after batch.
struct AddState {
  double batch = 0;      // the batch list's scroll position
  std::string layer{};   // last shown: "", "link", "methods", "choosing", "advanced", "batch"
  bool holding = false;  // the layers area is hidden until the window height catches up
  int since = 0;         // frames built since the last layer change
  float lastH = 0;       // the content height of the previous frame
  bool echo = false;     // this frame is the follow-up of the one before
};

// The layers of the panel.
inline constexpr std::string_view kLayerLink = "link";
inline constexpr std::string_view kLayerMethods = "methods";
inline constexpr std::string_view kLayerChoosing = "choosing";
inline constexpr std::string_view kLayerAdvanced = "advanced";
inline constexpr std::string_view kLayerBatch = "batch";

// The fewest and most frames a hold lasts.
inline constexpr int kHoldMin = 2;
inline constexpr int kHoldMax = 8;  // released once since exceeds it: nine frames at most

// The layer the model puts the panel in; empty while not adding.
std::string LayerOf(const viewmodel::Model& m);

// The first half of an add window frame: notes a layer change (a hold starts when the host
// follows the height), releases the hold once due. Whether the layers area is hidden.
bool BeginFrame(AddState& st, std::string_view layer, bool follows_height, double window_height);
// The second half, after the content was measured at height h: whether to ask for one more
// frame.
bool EndFrame(AddState& st, float h);

// The hint bar's text.
std::string hint(const viewmodel::Model& m);

// A key chip of the hint bar: the key's glyph and its label's catalog key.
struct KeyChip {
  std::string glyph;
  std::string label;
  bool operator==(const KeyChip&) const = default;
};
// The glyph of the primary modifier with Enter.
inline constexpr std::string_view kPrimaryEnter = "Ctrl+⏎";
// The chips by state.
std::vector<KeyChip> keyChips(const viewmodel::Model& m);

// Whether the submit button is enabled.
bool submitEnabled(const viewmodel::Model& m);

// The panel's main action for the current state; the toast it leaves (empty: none).
std::string submit(const base::Context& ctx, viewmodel::Model& m);
// The toast of a submission's outcome.
std::string outcome(const viewmodel::Submitted& s);

// The paste rule of the link field: the new draft when the pasted text holds two or more
// distinct links (the old draft, a line feed and the paste, trimmed), else none (the field
// pastes normally).
std::optional<std::string> pasted(std::string_view draft, std::string_view text);
// Clipboard text longer than this is not pasted.
inline constexpr std::size_t kMaxPaste = 16 * 1024 * 1024;

// A duration of whole seconds as "m:ss" below an hour, else "h:mm:ss".
std::string clock(std::int64_t seconds);

// The options layer's heading: the media title (else the file name) and the uploader with
// the duration.
struct Heading {
  std::string title;
  std::string subtitle;
};
Heading heading(const model::Resource& r);

// --- method option rows

// How option rows read and change the picks.
class picker {
 public:
  virtual ~picker() = default;
  // Whether the option shows under the current picks.
  virtual bool OptionShown(const model::Option& option) const = 0;
  // Sets the key's picks; none removes the pick.
  virtual void Pick(std::string_view key, std::vector<std::string> values) = 0;
  virtual void PickSwitch(std::string_view key, bool on) = 0;
  virtual void PickToggle(std::string_view key, std::string_view value) = 0;
  // The key's picks, else the option's default.
  virtual std::vector<std::string> Picked(std::string_view key) const = 0;
};

// The view model as a picker of the add dialog's options.
class ModelPicker final : public picker {
 public:
  explicit ModelPicker(viewmodel::Model& m) : m_(m) {}
  bool OptionShown(const model::Option& option) const override { return m_.OptionShown(option); }
  void Pick(std::string_view key, std::vector<std::string> values) override { m_.Pick(key, std::move(values)); }
  void PickSwitch(std::string_view key, bool on) override { m_.PickSwitch(key, on); }
  void PickToggle(std::string_view key, std::string_view value) override { m_.PickToggle(key, value); }
  std::vector<std::string> Picked(std::string_view key) const override {
    return m_.Picked(key).value_or(std::vector<std::string>{});
  }

 private:
  viewmodel::Model& m_;
};

// The option's text: its label, else its localised code, else its key.
std::string optionText(const model::Option& o);
// A value's short text: its label, else its localised code, else the value.
std::string shortText(const model::OptionValue& v);
// The display text of a value: the short text, and " · " with the detail when there is one.
std::string valueText(std::string_view value, std::string_view label, std::string_view code, std::string_view detail);

// The control of a single-choice option.
enum class SingleControl { Segmented, Select };
SingleControl singleControl(const model::Option& o);

// One row of optionRows, as the view draws it.
struct OptionRow {
  std::string key;
  std::string text;     // the option's text
  std::string control;  // "multi", "toggle", "segmented" or "select"
  // multi: the chips' short texts; segmented: the short texts; select: the value texts.
  std::vector<std::string> entries{};
  std::vector<bool> on{};  // multi: which chips are on
  bool checked = false;    // toggle
  int index = 0;           // single choice: the current index
};
// The rows of the options that show, in order.
std::vector<OptionRow> optionRows(const std::vector<model::Option>& options, const picker& p);
// A chip of a multi option was clicked.
void toggleChip(const std::vector<model::Option>& options, picker& p, std::string_view key, int index);
// A toggle was flipped.
void flip(picker& p, std::string_view key, bool on);
// A single-choice control chose the index (a select: the entry's text, matched to the first
// equal entry).
void choose(const std::vector<model::Option>& options, picker& p, std::string_view key, int index);
int entryIndex(const OptionRow& row, std::string_view text);

// One line that condenses the selection; "add.batch.options" when nothing stands out.
std::string optionsSummary(const std::vector<model::Option>& options, const model::Selection& sel);

}  // namespace wendloft::panels
