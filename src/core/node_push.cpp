// The node's push operations, forwarded to the push manager.
#include "core/node.h"
#include "core/vault/vault.h"
#include "logx/log.h"

namespace wendloft::core {

// Passes channel calls on to the push manager and looks up the channels' secrets in the vault by
// the manager's IDs.
std::vector<model::PushChannel> Core::PushChannels() { return push_->Channels(); }

base::Error Core::SetPushChannels(const std::vector<model::PushChannel>& list) {
  base::Error err = push_->SetChannels(list);
  // A refusal is logged here and still returned, so the caller must handle it.
  if (err) logx::Warn("push: the channels were refused", {logx::Err(err)});
  return err;
}

base::Error Core::TestPushChannel(const base::Context& ctx, const model::PushChannel& ch) { return push_->Test(ctx, ch); }

std::vector<std::string> Core::PushSecrets() { return vault_->PushValues(push_->IDs()); }

}  // namespace wendloft::core
