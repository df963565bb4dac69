// The checks of a channel list: every refusal's cause, and that a refused list writes nothing.
#include <functional>

#include "core/push/push_test.h"

namespace wendloft::push {
namespace {

// The vault entry, the loaded record and the two equal entries of the "twice" case share this ID,
// and the expected text of that case spells it out, so a change here needs the same change there.
constexpr const char* kKnown = "ch-00000000aa";

// The names run from "chat 0" to "chat " and n - 1, so no two entries share a name and a refusal
// of the long list comes from its length.
std::vector<model::PushChannel> many(size_t n) {
  std::vector<model::PushChannel> out;
  for (size_t i = 0; i < n; i++) out.push_back(telegramChannel("chat " + std::to_string(i)));
  return out;
}

// The channel is taken by value, so the edit works on a copy, and a case can be built inside one
// braced initializer without a named variable.
model::PushChannel with(model::PushChannel c, const std::function<void(model::PushChannel&)>& edit) {
  edit(c);
  return c;
}

// One row of the table: the list goes to SetChannels in one call, and want is compared with the
// whole cause, prefix included, not with a part of it.
struct CheckCase {
  const char* name;
  std::vector<model::PushChannel> list;
  std::string want;  // "" when accepted
};

// Limits are tested on both sides where the accepted side matters: 20 channels pass and 21 do not,
// a header value of 512 bytes passes and one of 513 does not. A new row should break a single
// rule, since one cause is compared and a second broken rule could hide the first.
std::vector<CheckCase> checkCases() {
  const std::string inv = "settings.invalid: push: ";
  auto hdr = [](std::vector<model::PushHeader> h) { return webhookChannel("https://hooks.example/in", std::move(h)); };
  auto known = telegramChannel("again");
  // With a stored ID the entry stands for an existing channel, and listing it twice gives two
  // entries for one channel.
  known.ID = kKnown;
  return {
      {"21 channels", many(21), inv + "21 channels, want at most 20"},
      {"20 channels", many(20), ""},
      {"a known ID twice", {known, known}, inv + "the channel \"ch-00000000aa\" twice"},
      {"unknown kind", {with(telegramChannel(), [](auto& c) { c.Kind = "email"; })}, inv + "unknown kind \"email\""},
      {"empty name", {telegramChannel("   ")}, inv + "a name of 0 bytes, want 1 to 60"},
      {"61-byte name", {telegramChannel(std::string(61, 'n'))}, inv + "a name of 61 bytes, want 1 to 60"},
      {"long chat", {telegramChannel("c", "123456:ABCDEFGH", std::string(513, '1'))}, inv + "a field is too long"},
      {"long body", {with(webhookChannel(), [](auto& c) { c.Body = std::string(4097, 'b'); })},
       inv + "a body of 4097 bytes, want at most 4096"},
      {"11 headers", {hdr(std::vector<model::PushHeader>(11, {"X-A", "v"}))}, inv + "11 headers, want at most 10"},
      {"no credential", {telegramChannel("c", " ")}, inv + "no credential"},
      {"an event twice", {with(telegramChannel(), [](auto& c) { c.Events = {{"added", "added"}}; })},
       inv + "the events [added added]"},
      {"an unknown event", {with(telegramChannel(), [](auto& c) { c.Events = {{"started"}}; })},
       inv + "the events [started]"},
      {"server not a link", {serverChanChannel("sct12", "gw.example")}, inv + "\"server\" is no http or https address"},
      {"telegram token", {telegramChannel("c", "123456:AB-cd_EF")}, ""},
      {"telegram token, 3 after the colon", {telegramChannel("c", "123456:ABC")},
       inv + "a bot token is of the form 123456:ABC-DEF"},
      {"telegram token, letters before the colon", {telegramChannel("c", "12a:ABCDEFGH")},
       inv + "a bot token is of the form 123456:ABC-DEF"},
      {"chat of digits with a minus", {telegramChannel("c", "123456:ABCDEFGH", "-100123")}, ""},
      {"chat @ and four letters", {telegramChannel("c", "123456:ABCDEFGH", "@abcd")}, ""},
      {"chat @ and three letters", {telegramChannel("c", "123456:ABCDEFGH", "@abc")}, inv + "a chat is a number, or @name"},
      {"chat of Arabic-Indic digits", {telegramChannel("c", "123456:ABCDEFGH", "\xd9\xa1\xd9\xa2")},
       inv + "a chat is a number, or @name"},
      {"bark key of 16", {barkChannel(std::string(16, 'k'))}, ""},
      {"bark key of 24", {barkChannel(std::string(24, 'k'))}, ""},
      {"bark key of 32", {barkChannel(std::string(32, 'k'))}, ""},
      {"bark key of 20", {barkChannel(std::string(20, 'k'))}, inv + "an encryption key of 20 characters, want 16, 24 or 32"},
      {"bark link as device key", {barkChannel("", "https://api.day.app/devkey1")},
       inv + "a device key is the key alone, not a link"},
      {"serverchan SCT and four digits", {serverChanChannel("SCT1234")}, ""},
      {"serverchan sctp key", {serverChanChannel("sctp123tAbC")}, ""},
      {"serverchan sct and two digits", {serverChanChannel("sct12")}, inv + "a SendKey starts with SCT or sctp"},
      {"serverchan any key with a gateway", {serverChanChannel("sct12", "https://gw.example/")}, ""},
      {"webhook not a link", {webhookChannel("ftp://hooks.example/in")}, inv + "a webhook is an http or https link"},
      {"webhook method", {with(webhookChannel(), [](auto& c) { c.Method = "delete"; })}, inv + "the method \"DELETE\""},
      {"webhook header Host", {hdr({{"Host", "a.example"}})}, inv + "the header \"Host\""},
      {"webhook header Content-Length", {hdr({{"content-length", "1"}})}, inv + "the header \"content-length\""},
      {"webhook header twice in two cases", {hdr({{"X-Token", "a"}, {"x-token", "b"}})}, inv + "the header \"x-token\""},
      {"webhook header twice", {hdr({{"X-Token", "a"}, {"X-Token", "b"}})}, inv + "the header \"X-Token\""},
      {"webhook header name with a space", {hdr({{"X Token", "a"}})}, inv + "the header \"X Token\""},
      {"webhook header value with a line feed", {hdr({{"X-Token", "a\nInjected: 1"}})},
       inv + "the value of header \"X-Token\""},
      {"webhook header of 512 bytes", {hdr({{"X-Token", std::string(512, 'v')}})}, ""},
      {"webhook header of 513 bytes", {hdr({{"X-Token", std::string(513, 'v')}})}, inv + "the value of header \"X-Token\""},
  };
}

class PushCheckTest : public ::testing::TestWithParam<CheckCase> {};

// Each row gets its own Harness and manager holding one stored channel. That channel shows what
// happened to the old list: it survives a refusal and gives way to an accepted list.
TEST_P(PushCheckTest, GivesTheCauseAndWritesNothingWhenRefused) {
  Harness h;
  // The credential goes into the vault before the manager is made, and the record loaded below has
  // its Secret cleared, so the two are kept apart from the start.
  ASSERT_FALSE(h.vault.SetPush(kKnown, {.Secret = "123456:KNOWNTOKEN"}));
  auto known = telegramChannel("known");
  known.ID = kKnown;
  known.Secret.clear();
  {
    auto o = h.Opts();
    o.Load = [known] { return std::pair{std::vector<model::PushChannel>{known}, base::Error{}}; };
    auto m = New(std::move(o));
    // Calls made while the manager was set up are dropped here, so the Writes checked below can
    // come from SetChannels alone.
    h.store->ClearCalls();
    const base::Error err = m->SetChannels(GetParam().list);
    EXPECT_EQ(causeOf(err), GetParam().want);
    // The branch follows the actual result, not the expected one, so the side effects are checked
    // against what SetChannels did even if the cause above was wrong.
    if (err) {
      EXPECT_EQ(h.store->Writes(), std::vector<std::string>{});
      EXPECT_EQ(h.Saves(), 0);
      EXPECT_EQ(h.changed.load(), 0);
      // The stored channel is still the whole list, so a refusal leaves the manager's memory as it
      // was, not just the store.
      ASSERT_EQ(m->IDs(), std::vector<std::string>{kKnown});
    } else {
      // One save covers the whole list, however long it is. The new list replaces the old: 20
      // accepted channels leave 20 IDs, not 21 with the stored one.
      EXPECT_EQ(h.Saves(), 1);
      EXPECT_EQ(m->IDs().size(), GetParam().list.size());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, PushCheckTest, ::testing::ValuesIn(checkCases()),
                         [](const auto& info) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so "21 channels" becomes "21_channels". Two case names that differ
                           // just in punctuation would collide and must be avoided.
                           std::string n;
                           // The cast matters for bytes above 127: std::isalnum is undefined for a
                           // negative char value.
                           for (char c : std::string(info.param.name)) n.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
                           return n;
                         });

// Check on its own takes the credentials apart from the record.
TEST(PushCheckAlone, TakesTheHeaderValuesFromTheMap) {
  // The record carries the header's name with an empty value, so what the checks below say about
  // the value can come only from the map.
  auto c = webhookChannel("https://hooks.example/in", {{"X-Token", ""}});
  EXPECT_EQ(causeOf(Check(c.Secret, "", {{"X-Token", "ok"}}, c)), "");
  // A carriage return is refused like the line feed in the table, as either could end the header
  // line early.
  EXPECT_EQ(causeOf(Check(c.Secret, "", {{"X-Token", "a\rb"}}, c)),
            "settings.invalid: push: the value of header \"X-Token\"");
  EXPECT_EQ(causeOf(Check("", "", {}, c)), "settings.invalid: push: no credential");
}

}  // namespace
}  // namespace wendloft::push
