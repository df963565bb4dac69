// Delivery: a queue and a sender thread per channel, attempts with back-off, the
// channels' last results, and the test message.
#include <algorithm>

#include "core/push/internal.h"
#include "logx/log.h"

namespace wendloft::push {

// Called by flush with mu_ held, which guards ch.queue and senders_ and means nothing here may
// wait for a slow service.
void Manager::enqueue(channel& ch, const Message& m) {
  // A set tap_ receives the message in place of the queue, so no sender thread is started for the
  // channel.
  if (tap_) {
    tap_(ch.pub.ID, m);
    return;
  }
  if (!ch.queue) {
    ch.queue = std::make_shared<base::Queue<Message>>(kQueueSize);
    // The thread owns a copy of the ID and shares the queue, so neither depends on the channel
    // object staying alive.
    senders_.emplace_back([this, id = ch.pub.ID, q = ch.queue] { send(id, q); });
  }
  if (auto err = ch.queue->TryPush(m); base::Is(err, base::ErrQueueFull))
    logx::Warn("push: a channel is too far behind; a message is dropped", {{"channel", ch.pub.ID}, {"kind", ch.pub.Kind}});
}

void Manager::send(const std::string& id, const std::shared_ptr<base::Queue<Message>>& q) {
  for (;;) {
    auto m = q->Pop(ctx_);
    if (!m) return;  // closed and drained, or the manager closed
    deliver(id, *m);
  }
}

// The channel is looked up again for each attempt, so a retry uses the present credentials, and
// the request runs on copies without the lock.
void Manager::deliver(const std::string& id, const Message& m) {
  for (std::size_t attempt = 0;; attempt++) {
    model::PushChannel pub;
    Credentials cred;
    std::vector<std::string> secrets;
    {
      std::lock_guard lock(mu_);
      const chanPtr c = find(id);
      if (!c || !c->pub.Enabled) return;  // removed or switched off: dropped without a result
      pub = c->pub;
      cred = c->cred;
      secrets = secretsOf(c->cred);
    }
    Built b = build(cred, pub, m, o_.Services);
    Outcome r = b.err ? Outcome{.err = detail(b.err, secrets)} : doRequest(*o_.HTTP, ctx_, b.req, b.check, secrets);
    if (r.ok) {
      record(id, std::nullopt);
      return;
    }
    if (ctx_.Done().IsSet()) return;
    // Two waits in Backoff allow three attempts: the third has attempt == 2 and gives up.
    if (!r.retryable || attempt >= o_.Backoff.size()) {
      logx::Warn("push: a message did not get through", {{"channel", id}, {"kind", pub.Kind}, logx::Err(base::New(r.err))});
      record(id, r.err);
      return;
    }
    // The longer wait wins: a back-off of 2 s and a requested 5 s sleep 5 s. An error from Sleep
    // means closing, and nothing is recorded.
    if (o_.Now->Sleep(ctx_, std::max(o_.Backoff[attempt], r.wait))) return;
  }
}

// No failure means success. A failure keeps the time of the last success, and Changed runs after
// the lock is released.
void Manager::record(const std::string& id, const std::optional<std::string>& failure) {
  {
    std::lock_guard lock(mu_);
    const chanPtr c = find(id);
    if (!c) return;
    if (failure) {
      c->failed = model::Error{.Code = std::string(model::code::kPushFailed), .Params = {{"Detail", *failure}}};
    } else {
      c->sent = o_.Now->Now();
      c->failed.reset();
    }
  }
  if (o_.Changed) o_.Changed();
}

// Sends once on the caller's thread, past the queue and without back-off, whether or not the
// channel is enabled.
base::Error Manager::Test(const base::Context& ctx, const model::PushChannel& ch) {
  chanPtr stored;
  {
    std::lock_guard lock(mu_);
    stored = find(ch.ID);
  }
  // The stored channel's public record and credentials never change: read them unlocked.
  Resolved r = resolve(stored.get(), ch);
  if (r.err) return r.err;
  const std::vector<std::string> secrets = secretsOf(r.cred);
  const Message m = words{o_.Language()}.test(r.ch.Name);
  Built b = build(r.cred, r.ch, m, o_.Services);
  if (b.err) return model::Errorf(model::code::kPushFailed, {{"Detail", detail(b.err, secrets)}});
  const Outcome out = doRequest(*o_.HTTP, ctx, b.req, b.check, secrets);
  if (stored) record(stored->pub.ID, out.ok ? std::nullopt : std::optional<std::string>(out.err));
  if (out.ok) return {};
  return model::Errorf(model::code::kPushFailed, {{"Detail", out.err}});
}

}  // namespace wendloft::push
