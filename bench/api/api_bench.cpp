// Times the local API on loopback over a node held in memory: GET /v1/tasks with
// 10,000 tasks in the queue (goal: under 100 ms), and 1,000 sequential
// GET /v1/tasks/{id} over one kept-alive connection (goal: under 0.2 ms each).
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "api/fake_client.h"
#include "api/http.h"
#include "api/server.h"

namespace {

using namespace wendloft;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// libcurl write callback: u is the size_t counter set as CURLOPT_WRITEDATA, and the body itself is
// dropped. It must return s * n, because libcurl takes any other count as a write error and aborts
// the transfer.
size_t sink(char*, size_t s, size_t n, void* u) {
  *static_cast<size_t*>(u) += s * n;
  return s * n;
}

// One GET on the handle's kept-alive connection; the bytes of the answer's body.
size_t get(CURL* h, const std::string& url, curl_slist* headers) {
  size_t bytes = 0;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // "*" turns proxies off for every host, so a proxy set in the environment cannot slip into the
  // timed loopback requests.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sink);
  // The handle keeps this pointer to a local of the current call, so it has to be set again before
  // each transfer.
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &bytes);
  long status = 0;
  // Zero means failure to the callers: a transfer error or a status other than 200.
  if (curl_easy_perform(h) != CURLE_OK) return 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status == 200 ? bytes : 0;
}

}  // namespace

int main() {
  constexpr int kTasks = 10000;
  constexpr int kGets = 1000;
  api::FakeClient client;
  const base::Time created = std::chrono::system_clock::now();
  for (int i = 0; i < kTasks; ++i) {
    model::Task t;
    t.ID = "task-" + std::to_string(i);
    t.Input = "https://downloads.example/files/" + std::to_string(i) + ".zip";
    t.Name = std::to_string(i) + ".zip";
    // Indexes divisible by 3 are queued with nothing downloaded, the rest completed in full: 3,334
    // queued and 6,666 completed out of 10,000.
    t.Status = i % 3 ? "completed" : "queued";
    t.Origin = "cli";
    t.Size = 1 << 20;
    t.Downloaded = i % 3 ? t.Size : 0;
    t.SaveDir = "/home/user/Downloads";
    t.Path = t.SaveDir + "/" + t.Name;
    t.CreatedAt = created;
    t.Segments = {model::Segment{.Start = 0, .End = t.Size, .Done = t.Downloaded}};
    t.History = std::vector<std::int64_t>(60, 1000);
    client.AddTask(std::move(t));
  }
  // The token has to match the Authorization header built below, as any status but 200 ends the
  // benchmark.
  auto server = api::Server::New(client, api::Options{.Token = "bench-token"});
  auto listener = api::Listener::Listen([&](const api::Request& r) { return server->ServeHTTP(r); });
  if (!listener) {
    std::fprintf(stderr, "listen: %s\n", listener.error().Text().c_str());
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string((*listener)->Port());
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* h = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer bench-token");

  std::vector<double> lists;
  size_t list_bytes = 0;
  for (int round = 0; round < 7; ++round) {
    // The first round also pays for opening the connection; later ones can reuse it. With seven
    // rounds the sorted middle, index 3, is the median, so one slow start does not shift it much.
    auto t0 = Clock::now();
    list_bytes = get(h, base + "/v1/tasks", headers);
    lists.push_back(ms(Clock::now() - t0));
    if (list_bytes == 0) {
      std::fprintf(stderr, "GET /v1/tasks failed\n");
      return 1;
    }
  }
  std::sort(lists.begin(), lists.end());
  std::printf("GET /v1/tasks with %d tasks: median %.1f ms (best %.1f, %zu bytes; goal: under 100 ms)\n", kTasks,
              lists[lists.size() / 2], lists.front(), list_bytes);

  auto t0 = Clock::now();
  for (int i = 0; i < kGets; ++i) {
    // Steps through the ids by 7: task-0, task-7, up to task-6993. With 1,000 requests the product
    // stays under 10,000, so no id is asked for twice.
    if (get(h, base + "/v1/tasks/task-" + std::to_string(i * 7 % kTasks), headers) == 0) {
      std::fprintf(stderr, "GET /v1/tasks/{id} failed\n");
      return 1;
    }
  }
  const double total = ms(Clock::now() - t0);
  std::printf("%d sequential GET /v1/tasks/{id} on one connection: %.1f ms, %.3f ms each (goal: under 0.2 ms)\n",
              kGets, total, total / kGets);

  // libcurl does not copy the header list, so it is freed only after the last request.
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  (*listener)->Close();
  curl_global_cleanup();
  return 0;
}
