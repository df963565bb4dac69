/*
 * Alternates transfer work, message draining and bounded waits on one multi handle until the easy
 * handle finishes or something stops it.
 */
#include "engine/httpdl/drive.h"

namespace wendloft::httpdl {

Driven Drive(const base::Context& ctx, CURLM* m, CURL* e) {
  Driven d;
  base::AfterFuncStop wake = base::AfterFunc(ctx, [m] { curl_multi_wakeup(m); });
  while (!d.Done && !ctx.Done().IsSet()) {
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        d.Result = msg->data.result;
        d.Done = true;
      }
    }
    // A wake-up sent before this call still ends it at once, so a cancellation just after the
    // loop's check is not missed.
    if (!d.Done) curl_multi_poll(m, nullptr, 0, 1000, nullptr);
  }
  wake.StopAndWait();  // the wake-up uses the multi handle
  curl_multi_remove_handle(m, e);
  return d;
}

}  // namespace wendloft::httpdl
