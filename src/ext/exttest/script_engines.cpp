// The engine host of the harness over the script host's engine jobs.
#include "ext/exttest/exttest.h"
#include "ext/script/extractor.h"

namespace wendloft::exttest {
namespace {

// Passes engine calls on to a shared Extractor and ties its lifetime to the host: destroying the
// host closes the extractor if Close has not run yet.
class scriptHost final : public EngineHost {
 public:
  explicit scriptHost(std::shared_ptr<script::Extractor> ex) : ex_(std::move(ex)) {}
  ~scriptHost() override { Close(); }

  base::Result<EngineResult> RunEngineJob(const base::Context& ctx, std::string_view engine, const EngineJob& job,
                                          const EngineHooks& hooks) override {
    return ex_->RunEngineJob(ctx, engine, job, hooks);
  }
  base::Error RunEngineAction(const base::Context& ctx, std::string_view engine, std::string_view action,
                              const EngineJob& job, const EngineHooks& hooks) override {
    return ex_->RunEngineAction(ctx, engine, action, job, hooks);
  }
  std::set<std::string, std::less<>> EngineActions() const override { return ex_->EngineActions(); }
  void Close() override {
    // The flag keeps the destructor from closing the extractor a second time after an explicit
    // Close.
    if (!closed_) ex_->Close();
    closed_ = true;
  }

 private:
  std::shared_ptr<script::Extractor> ex_;
  bool closed_ = false;
};

}  // namespace

EngineLoader ScriptEngines() {
  return [](const EngineLoad& l) -> base::Result<std::shared_ptr<EngineHost>> {
    script::LoadOptions o;
    // l.Manifest must not be null, since it is dereferenced without a check.
    o.Manifest = *l.Manifest;
    o.Source = l.Source;
    o.Allow = l.Allow;
    // Without a rule the hook stays unset, so the extractor's own default applies. The lambda
    // holds its own copy of the rule, because l belongs to the caller, and drops the context,
    // which the rule does not take.
    if (l.AllowAddress) {
      o.AllowAddr = [rule = l.AllowAddress](const base::Context&, std::string_view host, int port) {
        return rule(host, port);
      };
    }
    o.Language = l.Language;
    auto ex = script::Extractor::Load(l.Client, std::move(o));
    if (!ex) return base::Fail(ex.error());
    return std::shared_ptr<EngineHost>(std::make_shared<scriptHost>(std::move(*ex)));
  };
}

}  // namespace wendloft::exttest
