// The node's push part: the push manager behind the node's interface.
#include <memory>

#include "core/parts.h"
#include "core/push/push.h"

namespace wendloft::core {

namespace {

// Holds no state or lock besides the manager it owns, so the threading rules are the manager's.
// Destroying this object destroys the manager, which closes it even if Close was not called.
class pushPart final : public PushManager {
 public:
  explicit pushPart(std::unique_ptr<push::Manager> m) : m_(std::move(m)) {}

  void Close() override { m_->Close(); }
  void Seed(const model::Task& task) override { m_->Seed(task); }
  void Observe(const model::Task& task, bool added) override { m_->Observe(task, added); }
  void Forget(std::string_view id) override { m_->Forget(id); }
  std::vector<model::PushChannel> Channels() override { return m_->Channels(); }
  std::vector<std::string> IDs() override { return m_->IDs(); }
  base::Error SetChannels(const std::vector<model::PushChannel>& list) override { return m_->SetChannels(list); }
  base::Error Test(const base::Context& ctx, const model::PushChannel& ch) override { return m_->Test(ctx, ch); }

 private:
  std::unique_ptr<push::Manager> m_;
};

}  // namespace

// The manager takes its options by value, so opts may end after this call, but a clock it points
// to must outlive the result.
std::shared_ptr<PushManager> NewPush(const PushOptions& opts) { return std::make_shared<pushPart>(push::New(opts)); }

}  // namespace wendloft::core
