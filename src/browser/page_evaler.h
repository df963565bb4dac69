// The sniffer on a QWebEnginePage: installing its script in every frame, and evaluating in
// the page's top frame for Poll. The web engine's headers stay in the source.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "browser/sniffer.h"

class QVariant;
class QWebEnginePage;

namespace wendloft::browser {

inline const base::Error ErrPageGone = base::New("browser: the page is gone");

// A value a page answered, as JSON: texts, booleans, numbers, lists and maps (a script value
// is read as its variant first); anything else is null.
base::Json JSONOfVariant(const QVariant& v);

// Installs the sniffer's script in the page, to run at document creation in every frame, in
// the page's own world (it wraps the page's fetch and XHR). Call before the first load; a
// script installed before is replaced.
void InstallSniffer(QWebEnginePage* page, const Sniffer& sniffer);
// As InstallSniffer, with the sniffer's script as text.
void InstallScript(QWebEnginePage* page, const std::string& script);

// Evaluates in the page's top frame from any thread: off the page's thread the call waits
// for the page's thread to answer; on it, it runs a local event loop until the answer comes.
// An answer that comes after the context ended is dropped; a page destroyed meanwhile gives
// ErrPageGone.
class PageEvaler final : public Evaler {
 public:
  // Made on the page's thread; it may outlive the page.
  explicit PageEvaler(QWebEnginePage* page);
  ~PageEvaler() override;
  PageEvaler(const PageEvaler&) = delete;
  PageEvaler& operator=(const PageEvaler&) = delete;

  base::Result<base::Json> EvalContext(const base::Context& ctx, const std::string& script) override;

  struct State;

 private:
  std::shared_ptr<State> st_;
};

}  // namespace wendloft::browser
