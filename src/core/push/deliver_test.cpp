// Delivery against the loopback server: attempts and waits on the fake clock, error
// details, the four services over HTTP and HTTPS, queues, closing and the test message.
#include <openssl/evp.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/sync.h"
#include "logx/capture.h"
#include "testing/deadline.h"
#include "testing/http_server.h"
#include "testing/test_ca.h"
#include "core/push/push_test.h"

namespace wendloft::push {
namespace {

using namespace std::chrono_literals;
using wendloft::testing::HttpServer;
using wendloft::testing::Reply;
namespace tst = wendloft::testing;

// The part after the colon is what the tests search for in logs and error details, so it must not
// occur in an expected text.
constexpr const char* kToken = "123456:SECRETTOKEN";

// Answers with the replies in order; the last one repeats.
tst::Handler scripted(std::vector<Reply> replies) {
  // The counter sits behind a shared pointer because the handler may be copied and an atomic
  // cannot be; copies then go on in one sequence. With two replies, requests one, two and three
  // get indexes 0, 1 and 1. The list must hold at least one reply, as size() - 1 would wrap on an
  // empty one.
  auto next = std::make_shared<std::atomic<size_t>>(0);
  return [replies, next](const tst::Request&) { return replies[std::min(next->fetch_add(1), replies.size() - 1)]; };
}

Reply json(int status, std::string body, tst::Headers headers = {}) {
  headers.emplace_back("Content-Type", "application/json");
  return Reply{.status = status, .headers = std::move(headers), .body = std::move(body)};
}

// Waits, at most 20 seconds, until the server has answered n requests of the path.
bool waitRequests(const HttpServer& s, const std::string& path, std::uint64_t n) {
  // The steady clock is used, not the harness's fake one, because the server's threads run in real
  // time.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (s.RequestCount(path) < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Counts lines that contain the text, so a line with two occurrences counts once.
int count(const std::vector<std::string>& lines, std::string_view what) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(what) != std::string::npos; }));
}

std::string detailOf(const std::optional<model::Error>& e) {
  if (!e) return "<none>";
  auto it = e->Params.find("Detail");
  return e->Code + ": " + (it == e->Params.end() ? "" : it->second.String());
}

// Members are destroyed in reverse order: the manager goes first, while the server and the harness
// it uses still exist, and the deadline goes last, so it also covers the teardown.
class PushDeliverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(server.Start()); }

  // A manager whose flushes come 1 ms after each happening; the services are the server.
  void Open(std::shared_ptr<HTTP> client = nullptr) {
    auto o = h.Opts();
    // Both spans must be no longer than the step by which Complete moves the clock, or the flush
    // would not be due and no message would go out.
    o.Gather = 1ms;
    o.Interval = 1ms;
    o.HTTP = client;
    o.Services = Services{.TelegramAPI = server.URL(""), .BarkServer = server.URL(""), .ServerChanSend = server.URL("/sc/")};
    m = New(std::move(o));
  }
  // One completion, flushed.
  void Complete() {
    // A fresh ID makes each completion a new one; the same ID reported as completed again would
    // add no note.
    const std::string id = "t" + std::to_string(tasks++);
    // With added false and a completed status, the task gives a completion note and no "added"
    // note. The batch counts one finished task, so a channel told of the completion gets no "all
    // done" message on top.
    m->Observe(model::Task{.ID = id, .Name = "file " + id, .Status = std::string(model::kStatusCompleted)}, false);
    // The second flush is due in time as well: the last one ran at the present fake time, so the
    // wait is max(1 ms, 1 ms), again 1 ms.
    h.clock.Advance(1ms);
  }
  model::PushChannel telegramHere(const std::string& token = kToken) {
    auto c = telegramChannel("chat", token);
    c.Server = server.URL("");
    return c;
  }
  // Waits for the channel's sender to sleep, checks that it still sleeps a moment before d, and wakes it.
  void ExpectWait(std::chrono::nanoseconds d) {
    // The sender must be asleep before the clock moves, or the advance would pass before its wait
    // began. For 2 s the clock then moves 1.999 s, the sender must still sleep, and the last
    // millisecond wakes it, so both a shorter and a longer wait show up.
    ASSERT_TRUE(h.clock.BlockUntilWaiters(1, 20s));
    h.clock.Advance(d - 1ms);
    EXPECT_EQ(h.clock.Waiters(), 1u);
    h.clock.Advance(1ms);  // the sender may be asleep again at once: nothing to count here
  }

  wendloft::testing::Deadline deadline{120s};
  Harness h;
  HttpServer server;
  std::unique_ptr<Manager> m;
  int tasks = 0;
};

TEST_F(PushDeliverTest, ARefusalIsTriedOnce) {
  const std::string path = std::string("/bot") + kToken + "/sendMessage";
  server.Handle(path, scripted({json(400, R"({"ok":false,"error_code":400,"description":"Bad Request: chat not found"})")}));
  Open();
  ASSERT_FALSE(m->SetChannels({telegramHere()}));
  // Read after SetChannels, so the waits below count changes from delivery and not those made by
  // saving the list.
  const int changed = h.changed;
  Complete();
  // Delivery runs on the sender's thread; its result may be read once the change is reported,
  // since record stores the result before it calls Changed.
  ASSERT_TRUE(h.WaitChanged(changed + 1));
  EXPECT_EQ(detailOf(m->Channels()[0].Error), "push.failed: HTTP 400: Bad Request: chat not found");
  EXPECT_EQ(server.RequestCount(path), 1u);
  // No sleeper on the fake clock means that no retry is pending, which the request count alone
  // would not show.
  EXPECT_EQ(h.clock.Waiters(), 0u);

  const auto req = server.Requests(path)[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(tst::FindHeader(req.headers, "Content-Type"), "application/json");
  // The text has no size in brackets because the task gives none, and a size of 0 is left out.
  EXPECT_EQ(req.body, R"({"chat_id":"-1001","disable_web_page_preview":true,"parse_mode":"HTML","text":"<b>Download Complete</b>\nfile t0"})");

  // A 200 that says it did not take the message: the description alone.
  server.Handle(path, scripted({json(200, R"({"ok":false,"description":"Forbidden: bot was blocked"})")}));
  Complete();
  ASSERT_TRUE(h.WaitChanged(changed + 2));
  EXPECT_EQ(detailOf(m->Channels()[0].Error), "push.failed: Forbidden: bot was blocked");
}

TEST_F(PushDeliverTest, ServiceFailuresAreTriedThreeTimes) {
  // Captured before the manager exists, so warnings from the sender thread land here too.
  logx::CaptureDefault logs(logx::Level::Warn);
  const std::string path = std::string("/bot") + kToken + "/sendMessage";
  server.Handle(path, scripted({json(503, R"({"description":"overloaded"})")}));
  Open();
  ASSERT_FALSE(m->SetChannels({telegramHere()}));
  const int changed = h.changed;
  Complete();
  // The attempts fall at 0 s, 2 s and 12 s of fake time. After the third no wait is left, and the
  // failure is recorded.
  ExpectWait(2s);
  ExpectWait(10s);
  ASSERT_TRUE(h.WaitChanged(changed + 1));
  EXPECT_EQ(server.RequestCount(path), 3u);
  EXPECT_EQ(detailOf(m->Channels()[0].Error), "push.failed: HTTP 503: overloaded");
  // The warning is for the message, not for the attempt: three failed requests leave one line, and
  // the token is not in the log.
  EXPECT_EQ(count(logs.Lines(), "push: a message did not get through"), 1);
  EXPECT_EQ(count(logs.Lines(), "SECRETTOKEN"), 0);

  // The next message gets through at once and clears the error.
  server.Handle(path, scripted({json(200, R"({"ok":true})")}));
  Complete();
  ASSERT_TRUE(h.WaitChanged(changed + 2));
  const auto v = m->Channels()[0];
  // A success removes the earlier failure and sets the time sent, so the channel does not go on
  // showing an error that is over.
  EXPECT_FALSE(v.Error.has_value());
  EXPECT_TRUE(v.SentAt.has_value());
}

TEST_F(PushDeliverTest, RetryAfterIsWholeSecondsUpToThirty) {
  // The wait is the longer of the first back-off, 2 s, and the header's seconds cut to 30. So 60
  // gives 30 s, 5 gives 5 s, and 1 stays at 2 s. A date is not read as a wait and leaves the
  // back-off as it is.
  const struct {
    const char* retryAfter;
    std::chrono::seconds wait;
  } cases[] = {{"60", 30s}, {"1", 2s}, {"Wed, 21 Oct 2015 07:28:00 GMT", 2s}, {"5", 5s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retryAfter);
    const std::string path = std::string("/bot") + kToken + "/sendMessage";
    // A new script for each case starts its count at zero, so the first request gets the 429 again
    // and the second the success.
    server.Handle(path, scripted({json(429, "{}", {{"Retry-After", c.retryAfter}}), json(200, R"({"ok":true})")}));
    Open();
    ASSERT_FALSE(m->SetChannels({telegramHere()}));
    const int changed = h.changed;
    Complete();
    ExpectWait(c.wait);
    ASSERT_TRUE(h.WaitChanged(changed + 1));
    EXPECT_TRUE(m->Channels()[0].SentAt.has_value());
    // Closed before the next round opens another manager on the same harness and fake clock, where
    // a leftover sleeper would upset the count of waiters.
    m->Close();
  }
}

TEST_F(PushDeliverTest, ARefusedConnectionIsRetriedAndNamesNeitherAddressNorToken) {
  // The server is started just to obtain a free port and closed again, so that connecting to its
  // address is refused. The address is read before closing.
  HttpServer gone;
  ASSERT_FALSE(gone.Start());
  const std::string base = gone.URL("");
  gone.Close();
  Open();
  auto ch = telegramChannel("chat", kToken);
  ch.Server = base;
  ASSERT_FALSE(m->SetChannels({ch}));
  const int changed = h.changed;
  Complete();
  // A failure to connect is retried like a 503, with the same two waits.
  ExpectWait(2s);
  ExpectWait(10s);
  ASSERT_TRUE(h.WaitChanged(changed + 1));
  const std::string d = detailOf(m->Channels()[0].Error);
  EXPECT_TRUE(d.starts_with("push.failed: ")) << d;
  // The detail must say something: scrubbing the address and the token may not leave an empty
  // reason.
  EXPECT_GT(d.size(), std::string("push.failed: ").size()) << d;
  for (const std::string& leak : {std::string("SECRETTOKEN"), std::string("/bot"), base})
    EXPECT_EQ(d.find(leak), std::string::npos) << d;
}

TEST_F(PushDeliverTest, TestSendsOnceAndRecordsOnlyForSavedChannels) {
  server.Handle("/hook", scripted({Reply{.status = 502, .headers = {{"Content-Type", "text/html"}}, .body = "<html>Bad Gateway</html>"}}));
  Open();
  const int changed = h.changed;
  // The channel was not saved, so Test finds no stored one to record on: the counter of changes
  // and the list stay as they were. The 502 is not retried, as Test makes a single request.
  const base::Error err = m->Test(base::Background(), webhookChannel(server.URL("/hook")));
  EXPECT_EQ(model::CodeOf(err), "push.failed");
  // The HTML page is not quoted; the status alone is the detail.
  EXPECT_EQ(detailOf(model::ErrorOf(err)), "push.failed: HTTP 502");
  EXPECT_EQ(server.RequestCount("/hook"), 1u);
  EXPECT_EQ(h.changed.load(), changed);
  EXPECT_TRUE(m->Channels().empty());
}

TEST_F(PushDeliverTest, WebhookRequests) {
  server.Handle("/hook", scripted({Reply{.status = 204}}));
  Open();
  // Placeholders are filled in and encoded for a query, so the spaces of the title become plus
  // signs. The count is 0, as a test message sets none, and the unknown {{other}} stays as
  // written.
  auto get = webhookChannel(server.URL("/hook?t={{title}}&n={{count}}&o={{other}}"));
  get.Method = "GET";
  ASSERT_FALSE(m->Test(base::Background(), get));
  // The lower-case name checks that the channel's own content type takes the place of the default
  // whatever its case.
  auto post = webhookChannel(server.URL("/hook"), {{"content-type", "text/plain; charset=utf-8"}, {"X-Token", "tok"}});
  post.Name = "say \"hi\"";
  // A body of blanks counts as no body, so the default JSON is sent.
  post.Body = " ";
  ASSERT_FALSE(m->Test(base::Background(), post));

  const auto reqs = server.Requests("/hook");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/hook?t=Wendloft+test+message&n=0&o={{other}}");
  EXPECT_EQ(reqs[0].body, "");
  // The GET has no body, and so no content type either.
  EXPECT_EQ(tst::FindHeader(reqs[0].headers, "Content-Type"), std::nullopt);
  EXPECT_EQ(reqs[1].method, "POST");
  // The quotation marks in the name are escaped for JSON, while the curly ones belong to the
  // message text. The event reads "test" although words::test sets none.
  EXPECT_EQ(reqs[1].body,
            R"({"event":"test","title":"Wendloft test message","text":"The push channel “say \"hi\"” works."})");
  EXPECT_EQ(tst::FindHeader(reqs[1].headers, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(tst::FindHeader(reqs[1].headers, "X-Token"), "tok");
}

TEST_F(PushDeliverTest, SecretsOfFourBytesAreScrubbedFromTheDetail) {
  // The server sends the key back, as a service might quote a bad credential in its refusal, so
  // the secret comes back inside the reply's text.
  server.Handle("/hook", [](const tst::Request& r) {
    return Reply{.status = 401, .body = "refused key " + tst::FindHeader(r.headers, "X-Key").value_or("")};
  });
  Open();
  // Three bytes stay readable, since so short a string could turn up in ordinary words; from four
  // bytes on the secret becomes ***.
  for (const auto& [key, want] : {std::pair{"abc", "HTTP 401: refused key abc"}, {"abcd", "HTTP 401: refused key ***"}}) {
    const base::Error err = m->Test(base::Background(), webhookChannel(server.URL("/hook"), {{"X-Key", key}}));
    EXPECT_EQ(detailOf(model::ErrorOf(err)), std::string("push.failed: ") + want);
  }
}

TEST_F(PushDeliverTest, BarkEncryptsWithEachKeyLength) {
  server.Handle("/push", scripted({json(200, R"({"code":200,"message":"success"})")}));
  Open();
  // Length 0 stands for a channel without an encryption key, whose message goes out as plain JSON.
  for (size_t len : {0, 16, 24, 32}) {
    SCOPED_TRACE(len);
    const std::string key(len, 'q');
    auto ch = barkChannel(key, "devicekey1");
    ch.Server = server.URL("");
    const auto before = server.RequestCount("/push");
    ASSERT_FALSE(m->Test(base::Background(), ch));
    ASSERT_EQ(server.RequestCount("/push"), before + 1);
    auto body = nlohmann::json::parse(server.Requests("/push").back().body);
    if (len == 0) {
      // The parsed body is written out again by the JSON library, which sorts the keys, so this
      // order is not the one sent.
      EXPECT_EQ(body.dump(), R"({"body":"The push channel “phone” works.","device_key":"devicekey1","level":"active","title":"Wendloft test message"})");
      continue;
    }
    ASSERT_EQ(body.size(), 3u);
    // The characters of iv are themselves the bytes of the nonce and are not decoded; OpenSSL
    // reads 12 of them, its default for GCM.
    const std::string iv = body["iv"], sealed = body["ciphertext"];
    // Opened with OpenSSL: ciphertext, then the 16-byte tag.
    std::string raw(sealed.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()), reinterpret_cast<const unsigned char*>(sealed.data()),
                            static_cast<int>(sealed.size()));
    // EVP_DecodeBlock counts padding as decoded zero bytes, so each "=" takes one off: "QUI="
    // gives 3, less 1 is 2. Without this the tag would be looked for in the wrong place.
    n -= static_cast<int>(std::count(sealed.end() - 2, sealed.end(), '='));
    ASSERT_GT(n, 16);
    // The key's length picks the cipher: 16 bytes are AES-128, 24 AES-192 and 32 AES-256.
    const EVP_CIPHER* cipher = len == 16 ? EVP_aes_128_gcm() : len == 24 ? EVP_aes_192_gcm() : EVP_aes_256_gcm();
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    std::string plain(static_cast<size_t>(n), '\0');
    int got = 0, tail = 0;
    ASSERT_EQ(EVP_DecryptInit_ex(c, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                 reinterpret_cast<const unsigned char*>(iv.data())), 1);
    ASSERT_EQ(EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(plain.data()), &got,
                                reinterpret_cast<const unsigned char*>(raw.data()), n - 16), 1);
    // The tag must be set before the final call, which returns 1 only if tag, key, nonce and
    // ciphertext belong together.
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, raw.data() + n - 16), 1);
    EXPECT_EQ(EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char*>(plain.data()) + got, &tail), 1);
    EVP_CIPHER_CTX_free(c);
    // The buffer was sized for ciphertext and tag; the plain text is 16 bytes shorter.
    plain.resize(static_cast<size_t>(got + tail));
    // Compared as it was sealed, without parsing, so here the order of the keys is the one sent.
    EXPECT_EQ(plain, R"({"title":"Wendloft test message","body":"The push channel “phone” works.","level":"active"})");
  }
}

TEST_F(PushDeliverTest, LongTextsReachTheServicesCut) {
  server.Handle(std::string("/bot") + kToken + "/sendMessage", scripted({json(200, R"({"ok":true})")}));
  server.Handle("/gw/SCT1234abcd.send", scripted({json(200, R"({"code":0})")}));
  auto client = NewClient();
  std::string text;
  for (int i = 0; i < 5000; i++) text += "ж";
  // The builder is called directly because the texts that Compose and Test make cut names and
  // would not be this long.
  Built b = telegram({.Secret = kToken}, telegramHere(), {.Title = "0123456789", .Text = text}, Services{});
  ASSERT_TRUE(doRequest(*client, base::Background(), b.req, b.check, {}).ok);
  auto body = nlohmann::json::parse(server.Requests().back().body);
  const std::string sent = body["text"];
  // Of 5000 letters 3985 stay, at two bytes each 7970 bytes, and the ellipsis follows. The title
  // is kept whole.
  EXPECT_EQ(sent, "<b>0123456789</b>\n" + text.substr(0, 3985 * 2) + "…");

  std::string title;
  for (int i = 0; i < 40; i++) title += "题";
  b = serverChan({.Secret = "SCT1234abcd"}, serverChanChannel("SCT1234abcd", server.URL("/gw/")),
                 {.Title = title, .Text = "*bold* and_under\nnext"}, Services{});
  ASSERT_TRUE(doRequest(*client, base::Background(), b.req, b.check, {}).ok);
  body = nlohmann::json::parse(server.Requests("/gw/SCT1234abcd.send").back().body);
  // The title is cut to 32 characters with the ellipsis counted in: 31 characters of three bytes
  // are 93 bytes.
  EXPECT_EQ(body["title"], title.substr(0, 31 * 3) + "…");
  // The text is sent as Markdown, so its marks are escaped, and a line feed is doubled because a
  // single one would not start a new paragraph.
  EXPECT_EQ(body["desp"], "\\*bold\\* and\\_under\n\nnext");
}

// The services' own addresses, reached over HTTPS: every host is mapped onto the loopback server.
TEST(PushDeliverTLS, TheServicesDefaultAddresses) {
  wendloft::testing::Deadline deadline(60s);
  auto ca = wendloft::testing::TestCA::New();
  ASSERT_TRUE(ca) << ca.error().Text();
  // One certificate names the four hosts, so the client's check of the host name passes for each
  // of them on the single loopback server.
  auto id = (*ca)->Issue({"DNS:api.telegram.org", "DNS:api.day.app", "DNS:sctapi.ftqq.com", "DNS:123.push.ft07.com"});
  ASSERT_TRUE(id) << id.error().Text();
  HttpServer server;
  ASSERT_FALSE(server.Start({.tls = *id}));
  server.Handle(std::string("/bot") + kToken + "/sendMessage", scripted({json(200, R"({"ok":true})")}));
  server.Handle("/push", scripted({json(200, R"({"code":200})")}));
  server.Handle("/send/sctp123tAbCd.send", scripted({json(200, R"({"code":0})")}));
  server.Handle("/SCT1234abcd.send", scripted({json(200, R"({"code":0})")}));

  Harness h;
  auto o = h.Opts();
  // The empty host and port in front match any target, so just the connection is diverted: the
  // name checked in the certificate and the Host header remain those of the service.
  o.HTTP = NewClient({.CAPEM = (*ca)->CAPEM(), .ConnectTo = {"::127.0.0.1:" + std::to_string(server.Port())}});
  auto m = New(std::move(o));
  const struct {
    model::PushChannel ch;
    std::string host, target;
  } cases[] = {
      {telegramChannel("chat", kToken), "api.telegram.org", std::string("/bot") + kToken + "/sendMessage"},
      {barkChannel("", "devicekey1"), "api.day.app", "/push"},
      {serverChanChannel("sctp123tAbCd"), "123.push.ft07.com", "/send/sctp123tAbCd.send"},
      {serverChanChannel("SCT1234abcd"), "sctapi.ftqq.com", "/SCT1234abcd.send"},
  };
  // For ServerChan the key chooses the host: the digits after "sctp" become its first label, so
  // "sctp123tAbCd" goes to 123.push.ft07.com, while a key starting with SCT goes to
  // sctapi.ftqq.com.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(causeOf(m->Test(base::Background(), c.ch)), "");
    const auto r = server.Requests().back();
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(tst::FindHeader(r.headers, "Host"), c.host);
  }

  // Without the test authority the certificate is refused, and the detail says so without the address.
  Harness h2;
  auto o2 = h2.Opts();
  // The same diversion without the test authority, so the certificate is the one thing that
  // differs from the client above.
  o2.HTTP = NewClient({.ConnectTo = {"::127.0.0.1:" + std::to_string(server.Port())}});
  auto strict = New(std::move(o2));
  const std::string d = detailOf(model::ErrorOf(strict->Test(base::Background(), telegramChannel("chat", kToken))));
  EXPECT_TRUE(d.starts_with("push.failed: ")) << d;
  EXPECT_EQ(d.find("SECRETTOKEN"), std::string::npos) << d;
  EXPECT_EQ(d.find("https://"), std::string::npos) << d;
}

TEST_F(PushDeliverTest, AFullQueueDropsAndOtherChannelsGoOn) {
  logx::CaptureDefault logs(logx::Level::Warn);
  // Shared pointers, because the handler runs on a server thread and may be copied; the test and
  // the copies then see the same two signals.
  auto entered = std::make_shared<base::Signal>(), release = std::make_shared<base::Signal>();
  server.Handle("/slow", [entered, release](const tst::Request&) {
    entered->Set();
    (void)release->WaitFor(60s);
    return Reply{.status = 204};
  });
  server.Handle("/fast", scripted({Reply{.status = 204}}));
  // The held request would end only by the client's time-out, far away.
  Open(NewClient({.Timeout = 10min}));
  ASSERT_FALSE(m->SetChannels({webhookChannel(server.URL("/slow")), webhookChannel(server.URL("/fast"))}));
  const std::string slow = m->IDs()[0];
  // The sender holds the first message, the next kQueueSize fill the queue, and the last one is
  // dropped, so exactly one warning is expected.
  for (std::uint64_t i = 0; i < 1 + kQueueSize + 1; i++) {
    Complete();
    if (i == 0) {
      // The first message must have left the queue before more are added, or the queue would be
      // full one message too early and two would be dropped.
      ASSERT_TRUE(entered->WaitFor(20s));
    }
    // Waiting for the other channel in each round keeps its queue from filling, and shows that it
    // goes on while the first one is stuck.
    ASSERT_TRUE(waitRequests(server, "/fast", i + 1));
  }
  const auto lines = logs.Lines();
  EXPECT_EQ(count(lines, "push: a channel is too far behind; a message is dropped"), 1);
  EXPECT_EQ(count(lines, slow), 1);
  EXPECT_EQ(server.RequestCount("/slow"), 1u);

  // Closing during the held request returns without waiting for it, and records nothing.
  const auto v = m->Channels();
  {
    wendloft::testing::Deadline closing(20s, "Close during a held request");
    // The deadline of 20 s is shorter than the handler's 60 s and the client's 10 min, so Close
    // can meet it only by breaking off the request.
    m->Close();
  }
  EXPECT_FALSE(v[0].SentAt.has_value() || v[0].Error.has_value());
  // Frees the handler's thread now, so that stopping the server need not wait out the 60 s.
  release->Set();
}

TEST_F(PushDeliverTest, CloseDuringABackOffWaitRecordsNothing) {
  server.Handle("/hook", scripted({Reply{.status = 503}}));
  Open();
  ASSERT_FALSE(m->SetChannels({webhookChannel(server.URL("/hook"))}));
  const int changed = h.changed;
  Complete();
  // Ensures that the first attempt has failed and the sender is in its back-off sleep, which is
  // the state Close has to end.
  ASSERT_TRUE(h.clock.BlockUntilWaiters(1, 20s));
  {
    wendloft::testing::Deadline closing(20s, "Close during a back-off wait");
    m->Close();
  }
  // Sleep returns an error when the manager closes, and deliver then leaves without recording, so
  // no change is reported and no second request is made.
  EXPECT_EQ(h.changed.load(), changed);
  EXPECT_EQ(server.RequestCount("/hook"), 1u);
}

TEST(PushHTTPClient, ReadsAtMostTheLimitAndFollowsNoRedirect) {
  HttpServer server;
  ASSERT_FALSE(server.Start());
  // One MiB in chunks announces no length, so the limit has to be applied while reading and cannot
  // be taken from a header.
  server.Serve("/big", tst::Resource{.body = tst::Body::Generated(1, 1 << 20), .framing = tst::Framing::kChunked});
  server.Serve("/moved", tst::Redirect(302, "/big"));
  auto client = NewClient();
  auto r = client->Do(base::Background(), Request{.Method = "GET", .URL = server.URL("/big")});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Status, 200);
  // A longer reply is cut at the limit and still counts as a success.
  EXPECT_EQ(r->Body.size(), kReplyLimit);
  r = client->Do(base::Background(), Request{.Method = "GET", .URL = server.URL("/moved")});
  ASSERT_TRUE(r);
  // The redirect itself is the reply; the count of /big stays at the one request made above.
  EXPECT_EQ(r->Status, 302);
  EXPECT_EQ(server.RequestCount("/big"), 1u);

  // A closed context: its cause, no request.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  r = client->Do(ctx, Request{.URL = server.URL("/big")});
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled));
}

}  // namespace
}  // namespace wendloft::push
