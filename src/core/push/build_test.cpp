// The requests of the four kinds, byte for byte, and the text tools.
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "core/push/push_test.h"

namespace wendloft::push {
namespace {

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

std::string header(const Request& r, std::string_view name) {
  for (const auto& [n, v] : r.Header)
    if (n == name) return v;
  return "<none>";
}

// Opens what encryptGCM sealed.
std::string openGCM(const std::string& key, const std::string& iv, const std::string& b64) {
  // Sized by the base64 text, which is always longer than what it decodes to: EVP_DecodeBlock
  // writes three bytes for every four characters.
  std::string raw(b64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  // Catches both the -1 for malformed base64 and text too short to hold the 16-byte tag. A decoded
  // length is a multiple of three, so what passes is at least 18, and still at least 16 once the
  // padding is taken off; the subtraction for body cannot wrap.
  if (n < 16) return "<short>";
  // EVP_DecodeBlock counts padding as zero bytes. Sixteen sealed bytes make 24 characters ending
  // in "==", are reported as 18, and 18 - 2 gives the true 16.
  n -= static_cast<int>(std::count(b64.end() - 2, b64.end(), '='));
  raw.resize(static_cast<size_t>(n));
  const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_gcm() : key.size() == 24 ? EVP_aes_192_gcm() : EVP_aes_256_gcm();
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  std::string out(raw.size(), '\0');
  int len = 0, tail = 0;
  // The sealed form is the ciphertext followed by its 16-byte tag; body is the length of the
  // ciphertext alone.
  const size_t body = raw.size() - 16;
  // The chain stops at the first failing call. No IV length is set, so GCM reads its default of 12
  // bytes from iv. The tag has to be in place before the final call, because that is the one that
  // verifies it.
  bool ok = EVP_DecryptInit_ex(c, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
            EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &len,
                              reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(body)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, raw.data() + body) == 1 &&
            EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + len, &tail) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) return "<does not open>";
  out.resize(static_cast<size_t>(len + tail));
  return out;
}

// Default values, shared by the tests. They supply the public service addresses expected below
// wherever a channel names no server of its own.
const Services kServices;

TEST(PushMarshal, KeepsHTMLAndSortsMembers) {
  EXPECT_EQ(marshal(sortedObject({{"z", "<a & b>"}, {"a", 1}, {"m", true}})), R"({"a":1,"m":true,"z":"<a & b>"})");
  // The result is only the inside of a JSON string: quotes and line breaks are escaped, but no
  // surrounding quotes are added.
  EXPECT_EQ(jsonString("say \"hi\"\n<&>"), R"(say \"hi\"\n<&>)");
}

TEST(PushTelegram, CutsTheTextByCharactersAndEscapesHTML) {
  // The letter takes two bytes, so a limit counted in bytes would show: the 3985 letters that stay
  // make 7970 bytes. A cut through the middle of a character would show too.
  const Message m{.Title = "0123456789", .Text = repeat("é", 5000)};
  auto b = telegram({.Secret = "123456:TOKENTOKEN"}, telegramChannel(), m, kServices);
  ASSERT_FALSE(b.err);
  EXPECT_EQ(b.req.Method, "POST");
  EXPECT_EQ(b.req.URL, "https://api.telegram.org/bot123456:TOKENTOKEN/sendMessage");
  EXPECT_EQ(header(b.req, "Content-Type"), "application/json");
  EXPECT_EQ(*b.req.Body, R"({"chat_id":"-1001","disable_web_page_preview":true,"parse_mode":"HTML","text":"<b>0123456789</b>\n)" +
                             repeat("é", 3985) + "…\"}");

  auto ch = telegramChannel();
  // Both trailing slashes must go before "/bot" is appended, while the path "/api" stays.
  ch.Server = "https://tg.example/api//";
  // With an empty text there is no line break after the title. The title itself is escaped, so
  // that only the <b> tags around it act as markup.
  b = telegram({.Secret = "1:t"}, ch, {.Title = "a&'<>\"", .Text = ""}, kServices);
  EXPECT_EQ(b.req.URL, "https://tg.example/api/bot1:t/sendMessage");
  EXPECT_EQ(*b.req.Body,
            R"({"chat_id":"-1001","disable_web_page_preview":true,"parse_mode":"HTML","text":"<b>a&amp;&#39;&lt;&gt;&#34;</b>"})");
  // The title alone takes the room.
  b = telegram({.Secret = "1:t"}, telegramChannel(), {.Title = std::string(4000, 't'), .Text = "x"}, kServices);
  // The text is a single character, yet it gives way to the ellipsis. The closing tag must survive
  // the cut, or the HTML would be broken.
  EXPECT_NE(b.req.Body->find(R"(</b>\n…")"), std::string::npos) << *b.req.Body;
}

TEST(PushTelegram, JudgesTheReply) {
  // The builder returns the judge of the reply along with the request. It gives the service's own
  // words for a refusal, and nullopt when the body reports none, which includes a body that is no
  // JSON.
  auto check = telegram({.Secret = "1:t"}, telegramChannel(), {}, kServices).check;
  EXPECT_EQ(check(R"({"ok":false,"description":"Bad Request: chat not found"})"), "Bad Request: chat not found");
  EXPECT_EQ(check(R"({"ok":true})"), std::nullopt);
  EXPECT_EQ(check("not json"), std::nullopt);
}

TEST(PushBark, EncryptsThePayloadWithEachKeyLength) {
  auto ch = barkChannel();
  ch.Group = "downloads";
  ch.Icon = "https://icons.example/i.png";
  const Message m{.Title = "Done", .Text = "film.mkv"};
  for (size_t len : {16, 24, 32}) {
    SCOPED_TRACE(len);
    // Three characters replace three, so the key keeps the length under test.
    const std::string key = std::string(len, 'k').replace(0, 3, "K3y");
    auto b = bark({.Secret = "devicekey1", .EncryptKey = key}, ch, m, kServices);
    ASSERT_FALSE(b.err) << b.err.Text();
    EXPECT_EQ(b.req.URL, "https://api.day.app/push");
    auto body = nlohmann::json::parse(*b.req.Body);
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items()) keys.push_back(k);
    // Exactly these three members: a title or body next to the ciphertext would travel in clear.
    // The parsed object iterates by name, so this says nothing about the order on the wire.
    EXPECT_EQ(keys, (std::vector<std::string>{"ciphertext", "device_key", "iv"}));
    EXPECT_EQ(body["device_key"], "devicekey1");
    // The IV is checked by its form and not its value. Its twelve letters or digits are themselves
    // the nonce bytes, with no decoding in between, which is why openGCM takes the string as it
    // is.
    const std::string iv = body["iv"];
    EXPECT_TRUE(std::all_of(iv.begin(), iv.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
    EXPECT_EQ(iv.size(), 12u);
    // Inside the ciphertext the members keep a fixed order, title first, unlike the sorted members
    // of the plain request.
    EXPECT_EQ(openGCM(key, iv, body["ciphertext"]),
              R"({"title":"Done","body":"film.mkv","group":"downloads","icon":"https://icons.example/i.png","level":"active"})");
  }
}

TEST(PushBark, SendsPlainMembersWithoutAKey) {
  auto ch = barkChannel();
  ch.Server = "http://bark.example/";
  ch.Sound = "bell";
  auto b = bark({.Secret = "devicekey1"}, ch, {.Title = "T", .Text = ""}, kServices);
  EXPECT_EQ(b.req.URL, "http://bark.example/push");
  // An empty text is still sent as "body", whereas optional members without a value, such as the
  // icon, are left out.
  EXPECT_EQ(*b.req.Body, R"({"body":"","device_key":"devicekey1","level":"active","sound":"bell","title":"T"})");
  EXPECT_EQ(b.check(R"({"code":400,"message":"bad key"})"), "bad key");
  EXPECT_EQ(b.check(R"({"code":200,"message":"success"})"), std::nullopt);
}

TEST(PushServerChan, AddressesTitleAndMarkdown) {
  // The digits between "sctp" and the next "t" choose the host, so sctp123tAbCd goes to
  // 123.push.ft07.com. A key without such digits falls back to the common host, and a server of
  // the channel's own overrides both, without the "/send" part of the path.
  const struct {
    std::string key, server, url;
  } urls[] = {
      {"sctp123tAbCd", "", "https://123.push.ft07.com/send/sctp123tAbCd.send"},
      {"SCT1234abcd", "", "https://sctapi.ftqq.com/SCT1234abcd.send"},
      {"sctp123tAbCd", "https://gw.example/base//", "https://gw.example/base/sctp123tAbCd.send"},
      {"sctpxtAbCd", "", "https://sctapi.ftqq.com/sctpxtAbCd.send"},
  };
  for (const auto& u : urls) EXPECT_EQ(serverChanURL(u.server, u.key, kServices), u.url) << u.key;

  auto b = serverChan({.Secret = "SCT1234abcd"}, serverChanChannel("SCT1234abcd"),
                      {.Title = repeat("标", 40), .Text = "a*b_c\\d `e` [f](g) #h >i |j ~k <l\nnext"}, kServices);
  // Markdown characters get a backslash, which JSON doubles; < becomes an entity instead. A single
  // line break becomes two, since Markdown would otherwise join the lines. The title of 40
  // characters is cut to 31 and an ellipsis, 32 in all.
  EXPECT_EQ(*b.req.Body, R"({"desp":"a\\*b\\_c\\\\d \\`e\\` \\[f\\](g) \\#h \\>i \\|j \\~k &lt;l\n\nnext","title":")" +
                             repeat("标", 31) + "…\"}");
  // Exactly 32 characters still fit, so nothing is cut here.
  b = serverChan({.Secret = "SCT1234abcd"}, serverChanChannel("SCT1234abcd"), {.Title = repeat("t", 32)}, kServices);
  EXPECT_NE(b.req.Body->find(repeat("t", 32) + "\""), std::string::npos);
  // The message and info are joined without a separator; the space comes from info itself. The raw
  // string needs the delimiter x because its text contains a closing parenthesis followed by a
  // quote.
  EXPECT_EQ(b.check(R"x({"code":40001,"message":"bad key","info":" (check it)"})x"), "bad key (check it)");
  EXPECT_EQ(b.check(R"({"code":0})"), std::nullopt);
}

TEST(PushWebhook, FillsPlaceholdersForTheLinkAndTheBody) {
  const Message m{.Event = "completed", .Title = "Say \"hi\" & go", .Text = "line1\nline2", .Name = "a b", .Count = 12};
  auto get = webhookChannel("https://hooks.example/in?t={{title}}&n={{count}}&o={{other}}");
  get.Method = "GET";
  auto b = webhook({.Secret = get.Secret}, get, m);
  EXPECT_EQ(b.req.Method, "GET");
  // Values are query-escaped, so the & of the title cannot start a new parameter. A placeholder
  // with an unknown name stays as written.
  EXPECT_EQ(b.req.URL, "https://hooks.example/in?t=Say+%22hi%22+%26+go&n=12&o={{other}}");
  EXPECT_FALSE(b.req.Body.has_value());
  EXPECT_TRUE(b.req.Header.empty());

  auto post = webhookChannel();
  // A body of nothing but white space counts as none and gives way to the default one.
  post.Body = "  \n";
  b = webhook({.Secret = post.Secret}, post, m);
  EXPECT_EQ(b.req.Method, "POST");
  EXPECT_EQ(*b.req.Body, R"({"event":"completed","title":"Say \"hi\" & go","text":"line1\nline2"})");
  EXPECT_EQ(std::string(R"({"event":"{{event}}","title":"{{title}}","text":"{{text}}"})").size(), 59u);

  // {{count}} stands without quotes to come out as a JSON number. Known names without a value
  // become empty, the unknown one stays, and an event left unset comes out as "test".
  post.Body = R"({"n":{{count}},"x":"{{other}}","e":"{{error}}","s":"{{size}}","name":"{{name}}","ev":"{{event}}"})";
  b = webhook({.Secret = post.Secret}, post, Message{.Count = 3});
  EXPECT_EQ(*b.req.Body, R"({"n":3,"x":"{{other}}","e":"","s":"","name":"","ev":"test"})");
}

TEST(PushWebhook, HeadersInCanonicalFormWithTheUsersContentType) {
  // X-Unset is listed on the channel but has no value among the credentials, so it must not be
  // sent.
  auto ch = webhookChannel("https://hooks.example/in", {{"content-type", ""}, {"x-api-token", ""}, {"X-Unset", ""}});
  ch.Method = "PUT";
  // The exact comparison below also shows that no second Content-Type is added next to the user's
  // own.
  auto b = webhook({.Secret = ch.Secret, .Headers = {{"content-type", "text/plain"}, {"x-api-token", "tok"}}}, ch, {});
  EXPECT_EQ(b.req.Header, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "text/plain"},
                                                                             {"X-Api-Token", "tok"}}));
}

TEST(PushBuild, AnUnknownKindIsRefused) {
  auto ch = telegramChannel();
  ch.Kind = "pager";
  EXPECT_EQ(causeOf(build({.Secret = "x"}, ch, {}, kServices).err), "settings.invalid: push: unknown kind \"pager\"");
}

TEST(PushStatusDetail, TakesTheServicesWords) {
  // A JSON object gives its description, or its message and info joined. An HTML page and an
  // object that does not parse give only the status, while other text, even a JSON array, is
  // quoted. The long body is cut to 23 * 5 + 4 = 119 characters and an ellipsis.
  const struct {
    int status;
    std::string body, want;
  } cases[] = {
      {400, R"({"ok":false,"description":"Bad Request: chat not found"})", "HTTP 400: Bad Request: chat not found"},
      {500, R"({"message":"busy","info":", later"})", "HTTP 500: busy, later"},
      {502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "HTTP 502"},
      {503, "Service Unavailable\r\n", "HTTP 503: Service Unavailable"},
      {404, R"(["not", "an object"])", R"(HTTP 404: ["not", "an object"])"},
      {404, "{broken", "HTTP 404"},
      {429, "", "HTTP 429"},
      {418, repeat("word ", 60), "HTTP 418: " + repeat("word ", 23) + "word…"},
  };
  for (const auto& c : cases) EXPECT_EQ(statusDetail(c.status, c.body), c.want) << c.body;
}

TEST(PushScrub, ReplacesSecretsOfFourBytesOrMore) {
  // A secret of three bytes is left alone: masking it would tear up ordinary words, here the start
  // of "abcd".
  EXPECT_EQ(scrub("abc and abcd and abcdabcd", {"abc"}), "abc and abcd and abcdabcd");
  // Each occurrence gets its own mask, so two side by side give six stars.
  EXPECT_EQ(scrub("abc and abcd and abcdabcd", {"abcd"}), "abc and *** and ******");
  EXPECT_EQ(scrub("token 123456:SECRET in it", {"", "123456:SECRET"}), "token *** in it");
}

TEST(PushDetail, KeepsOnlyTheTransportsText) {
  // The outer text names the address and the inner one the cause. The RequestError payload marks
  // the layer whose cause is to be shown, and it has to be found through a further wrapping. An
  // error without it, as in the last check, gives its whole text.
  auto err = base::WithPayload("push: POST https://api.telegram.org: Couldn't connect",
                               std::make_shared<RequestError>(), base::New("Couldn't connect to 123456:SECRET"));
  EXPECT_EQ(detail(base::Errorf("wrapped: %w", err), {"123456:SECRET"}), "Couldn't connect to ***");
  EXPECT_EQ(detail(base::New("plain SECRET-TEXT"), {"SECRET-TEXT"}), "plain ***");
}

}  // namespace
}  // namespace wendloft::push
