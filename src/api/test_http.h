// Test support: a running local API on loopback over a fake node, and a small HTTP
// client (libcurl, one kept-alive connection) to call it.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/fake_client.h"
#include "api/http.h"
#include "api/server.h"
#include "base/ascii.h"

namespace wendloft::api {

// What HttpClient::Do brings back; status stays 0 when no response arrived.
struct Answer {
  long status = 0;
  std::string body;
  Headers headers;

  std::string Header(std::string_view name) const { return HeaderValue(headers, name); }
  bool HasHeader(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (base::EqualFoldASCII(k, name)) return true;
    return false;
  }
  // Parsing does not throw: text that is no JSON gives a discarded value, which is not an object,
  // so Code() returns "" for it.
  nlohmann::ordered_json JSON() const { return nlohmann::ordered_json::parse(body, nullptr, false); }
  // The code of an error answer, "" when the body is not one.
  std::string Code() const {
    auto j = JSON();
    if (!j.is_object() || !j.contains("error") || !j["error"].contains("code")) return {};
    return j["error"]["code"].get<std::string>();
  }
};

// Owns one curl handle and reuses it for every call, which is what keeps the connection alive
// between them. A handle serves one transfer at a time, so two threads must not share a client.
class HttpClient {
 public:
  HttpClient() : h_(curl_easy_init()) {}
  ~HttpClient() { curl_easy_cleanup(h_); }
  // A copy would clean up the same handle twice.
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // headers are "Name: value" lines; a body makes the request send one.
  Answer Do(const std::string& method, const std::string& url, const std::vector<std::string>& headers = {},
            const std::optional<std::string>& body = std::nullopt) {
    Answer a;
    // Drops the options of the previous call, such as a HEAD's NOBODY or an old body pointer, but
    // keeps the open connection.
    curl_easy_reset(h_);
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h_, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(h_, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h_, CURLOPT_TIMEOUT, 120L);
    // Keeps a proxy set in the environment from taking the loopback requests.
    curl_easy_setopt(h_, CURLOPT_NOPROXY, "*");
    // CUSTOMREQUEST changes only the verb; without NOBODY curl would wait for a body that a HEAD
    // answer never carries.
    if (method == "HEAD") curl_easy_setopt(h_, CURLOPT_NOBODY, 1L);
    if (body) {
      // curl does not copy these bytes, so body has to live until the transfer ends. The explicit
      // size lets it be empty or hold NUL bytes.
      curl_easy_setopt(h_, CURLOPT_POSTFIELDS, body->data());
      curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    struct curl_slist* list = nullptr;
    for (const auto& hd : headers) list = curl_slist_append(list, hd.c_str());
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, list);
    // The plus turns the lambda into a plain function pointer, which a variadic call needs.
    // Returning any count but s * n makes curl abort the transfer.
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
      static_cast<std::string*>(u)->append(p, s * n);
      return s * n;
    });
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &a.body);
    curl_easy_setopt(h_, CURLOPT_HEADERFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
      std::string_view line(p, s * n);
      auto* hs = static_cast<Headers*>(u);
      if (line.starts_with("HTTP/")) hs->clear();  // a 100 Continue comes first
      if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view v = line.substr(colon + 1);
        while (!v.empty() && (v.front() == ' ')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
        hs->emplace_back(std::string(line.substr(0, colon)), std::string(v));
      }
      return s * n;
    });
    curl_easy_setopt(h_, CURLOPT_HEADERDATA, &a.headers);
    CURLcode rc = curl_easy_perform(h_);
    // The list must outlive the transfer. The handle still points at it afterwards, until the
    // reset at the start of the next call.
    curl_slist_free_all(list);
    // An EXPECT, since ASSERT cannot be used in a function that returns a value; the test goes on
    // with whatever arrived.
    EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc) << " for " << method << " " << url;
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &a.status);
    return a;
  }

 private:
  CURL* h_;
};

// A window that records what the routes asked of it.
struct RecordingDesktop : Desktop {
  // Routes call in from the server's request threads while the test thread reads, so the records
  // are written under this lock.
  std::mutex mu;
  std::vector<std::string> calls;
  std::vector<std::string> last_links;
  std::string last_input;

  // Answers at once with an empty result and leaves no entry in calls.
  base::Result<model::CookieImportResult> ImportCookies(const base::Context&, const model::CookieImport&) override {
    return model::CookieImportResult{};
  }
  void Open(const model::Task& t) override { Record("open " + t.ID); }
  void Reveal(const model::Task& t) override { Record("reveal " + t.ID); }
  void ShowAdd(const std::string& input, const std::map<std::string, std::string>&,
               const std::vector<model::Cookie>&) override {
    std::lock_guard lock(mu);
    last_input = input;
    calls.push_back("add");
  }
  void ShowBatch(const std::vector<std::string>& links, const std::map<std::string, std::string>&,
                 const std::vector<model::Cookie>&) override {
    std::lock_guard lock(mu);
    last_links = links;
    calls.push_back("batch");
  }
  // Returns a copy made under the lock, so the caller can inspect it while requests still append.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }

 private:
  void Record(std::string s) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(s));
  }
};

inline const std::string kToken = "s3cret-token-0123456789abcdef";
inline const std::string kExtensionOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop";

// Runs the real server and listener over a FakeClient, so that tests cross the gate, the routes
// and the HTTP layer together. SetUp starts it without a window; a test that needs one calls
// Restart.
class APITest : public ::testing::Test {
 protected:
  void Start(Desktop* desktop = nullptr) {
    Options o;
    o.Token = kToken;
    o.Info = model::NodeInfo{.ID = "node-1", .AppVersion = "1.2.3", .Platform = "windows"};
    o.AllowOrigin = [](std::string_view origin) { return origin == kExtensionOrigin; };
    o.Desktop = desktop;
    server = Server::New(client, std::move(o));
    // Both callbacks look up the server member at each request, so it must stay in place for as
    // long as the listener runs.
    auto l = Listener::Listen([this](const Request& r) { return server->ServeHTTP(r); },
                              ListenOptions{.body_limit = BodyLimit,
                                            .gate = [this](const Request& head) { return server->Gate(head); }});
    // A failed ASSERT leaves only this function, with listener still null; TearDown checks for
    // that.
    ASSERT_TRUE(l) << l.error().Text();
    listener = std::move(*l);
  }
  void SetUp() override { Start(); }
  void TearDown() override {
    if (listener) listener->Close();
  }
  void Restart(Desktop* desktop) {
    // The listener goes first, because Start replaces the server its callbacks use. The client is
    // kept, and with it the records a test has already put there.
    listener->Close();
    listener.reset();
    Start(desktop);
  }

  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listener->Port()) + path;
  }
  Answer Call(const std::string& method, const std::string& path, std::optional<std::string> body = std::nullopt,
              std::vector<std::string> headers = {}) {
    // Every request made here carries the valid token; a test of a missing or wrong one has to use
    // http.Do directly.
    headers.push_back("Authorization: Bearer " + kToken);
    if (body) headers.push_back("Content-Type: application/json");
    return http.Do(method, URL(path), headers, body);
  }

  // Members are destroyed from the last to the first: the listener before the server it calls, and
  // the client, which must outlive the server, after both.
  FakeClient client;
  std::unique_ptr<Server> server;
  std::unique_ptr<Listener> listener;
  HttpClient http;
};

}  // namespace wendloft::api
