// Replies of the push services and channels sent by clients: the reply checks, the
// error detail, the placeholder filling, and the normalising and building of a channel.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json_codec.h"
#include "core/push/internal.h"

using namespace wendloft;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)push::statusDetail(502, in);
  const push::Message m{.Event = "completed", .Title = "t", .Text = std::string(in), .Name = std::string(in)};
  (void)push::fill(in, push::jsonString, m);
  const push::Credentials cred{.Secret = "123456:abcdefgh", .EncryptKey = "0123456789abcdef"};
  for (std::string_view kind : model::PushKinds()) {
    model::PushChannel ch{.Kind = std::string(kind), .ChatID = "1", .Body = std::string(in)};
    push::Built b = push::build(cred, ch, m, push::Services{});
    if (b.check) (void)b.check(in);
  }
  model::PushChannel sent;
  if (!base::DecodeJSONText(in, sent)) {
    push::Resolved r = push::resolve(nullptr, sent);
    if (!r.err) (void)push::build(r.cred, r.ch, m, push::Services{});
  }
  return 0;
}
