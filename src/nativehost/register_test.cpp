/*
 * Runs the manifest registration against a temporary home folder in which two of the eight
 * supported browsers appear installed. The tests check the computed paths and manifest texts, then
 * register and look at the real files: content, mode and inode number. Later tests alter a
 * manifest, pass unusable arguments or block one browser's folder, and compare the reported
 * statuses with what is on disk. Statuses are picked by position, 0 for Chrome, 4 for Vivaldi and
 * 5 for Firefox, so these tests depend on the fixed order of the browsers.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "nativehost/nativehost.h"
#include "testing/temp_dir.h"

namespace wendloft::nativehost {
namespace {

namespace fs = std::filesystem;

const std::string kHost = "/opt/wendloft/bin/wend";

// The exact text expected from encode, with its key order, the indent of two and the final
// newline. The cases of outdated manifests are made by editing this text.
const char* const kChromiumManifest = R"({
  "name": "com.wendloft.host",
  "description": "Wendloft",
  "path": "/opt/wendloft/bin/wend",
  "type": "stdio",
  "allowed_origins": [
    "chrome-extension://nkcjgmahdoefbhlipmkoacfldjgobhen/",
    "chrome-extension://fapmbkheclaogjdnpohdmilkgfeaenbc/",
    "chrome-extension://hbgmfoaioennlacjdpkhkbgmidfepclo/"
  ]
}
)";
const char* const kFirefoxManifest = R"({
  "name": "com.wendloft.host",
  "description": "Wendloft",
  "path": "/opt/wendloft/bin/wend",
  "type": "stdio",
  "allowed_extensions": [
    "extension@wendloft.com"
  ]
}
)";

// A home folder in which Chrome and Firefox are installed.
class Registration : public ::testing::Test {
 protected:
  // Only the browsers' root folders are made. The folders for the manifests are missing, so
  // Register has to create them.
  void SetUp() override {
    fs::create_directories(home.Join(".config/google-chrome"));
    fs::create_directories(home.Join(".mozilla"));
  }
  std::string h() const { return home.Path().string(); }
  fs::path chrome() const { return home.Join(".config/google-chrome/NativeMessagingHosts/com.wendloft.host.json"); }
  fs::path firefox() const { return home.Join(".mozilla/native-messaging-hosts/com.wendloft.host.json"); }
  // A missing file gives a text that equals no manifest, so the comparison fails with a clear
  // message.
  static std::string read(const fs::path& p) { return testing::ReadFile(p).value_or("(unreadable)"); }
  // Tells a rewritten file from an untouched one even when the text is the same: writeManifest
  // renames a new file into place, which changes the inode number.
  static ino_t inode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_ino;
  }
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Keeps the permission bits and drops the file type that st_mode also holds.
    return st.st_mode & 07777;
  }
  // Browser name -> (installed, registered).
  static std::vector<std::tuple<std::string, bool, bool>> states(const std::vector<Status>& ss) {
    std::vector<std::tuple<std::string, bool, bool>> out;
    for (const auto& s : ss) out.emplace_back(s.Browser.Name, s.Installed, s.Registered);
    return out;
  }

  testing::TempDir home;
};

TEST_F(Registration, BrowsersInTheirOrderWithTheirFolders) {
  // This folder doesn't have to exist, as Browsers only puts paths together and never looks at the
  // disk.
  auto bs = Browsers("/home/u");
  std::vector<std::tuple<std::string, std::string, std::string>> got;
  for (const auto& b : bs) got.emplace_back(b.Name, b.Family, b.Dir);
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::string, std::string>>{
                     {"Google Chrome", "chromium", "/home/u/.config/google-chrome/NativeMessagingHosts"},
                     {"Chromium", "chromium", "/home/u/.config/chromium/NativeMessagingHosts"},
                     {"Microsoft Edge", "chromium", "/home/u/.config/microsoft-edge/NativeMessagingHosts"},
                     {"Brave", "chromium", "/home/u/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
                     {"Vivaldi", "chromium", "/home/u/.config/vivaldi/NativeMessagingHosts"},
                     {"Firefox", "firefox", "/home/u/.mozilla/native-messaging-hosts"},
                     {"LibreWolf", "firefox", "/home/u/.librewolf/native-messaging-hosts"},
                     {"Waterfox", "firefox", "/home/u/.waterfox/native-messaging-hosts"},
                 }));
  EXPECT_EQ(bs[0].Root, "/home/u/.config/google-chrome");
  EXPECT_EQ(manifestPath(bs[5]), "/home/u/.mozilla/native-messaging-hosts/com.wendloft.host.json");
  EXPECT_EQ(encode("chromium", kHost), kChromiumManifest);
  EXPECT_EQ(encode("firefox", kHost), kFirefoxManifest);
  // Backslashes and quotes in a path come out escaped.
  EXPECT_NE(encode("firefox", "/a\\b\"c").find(R"("path": "/a\\b\"c")"), std::string::npos);
}

TEST_F(Registration, WritesAManifestForEachInstalledBrowserOnce) {
  auto before = Check(h(), kHost);
  EXPECT_EQ(states(before)[0], std::make_tuple("Google Chrome", true, false));
  EXPECT_EQ(states(before)[5], std::make_tuple("Firefox", true, false));

  auto [after, err] = Register(h(), kHost);
  EXPECT_FALSE(err) << err.Text();
  // The expectation starts from the statuses before, with only Chrome and Firefox switched to
  // registered, so it also demands that the other six stay unchanged.
  auto want = states(before);
  std::get<2>(want[0]) = true;
  std::get<2>(want[5]) = true;
  EXPECT_EQ(states(after), want);
  // Register sets its flags without reading the files again; this second look takes them from the
  // disk.
  EXPECT_EQ(states(Check(h(), kHost)), want);

  EXPECT_EQ(read(chrome()), kChromiumManifest);
  EXPECT_EQ(read(firefox()), kFirefoxManifest);
  EXPECT_EQ(mode(chrome()), 0644u);
  EXPECT_EQ(mode(firefox()), 0644u);
  EXPECT_EQ(mode(chrome().parent_path()), 0755u);
  // The temporary file must be gone once it has been renamed.
  EXPECT_FALSE(fs::exists(chrome().string() + ".tmp"));
  // Browsers that are not installed are never touched.
  EXPECT_FALSE(fs::exists(home.Join(".config/chromium")));
  EXPECT_FALSE(fs::exists(home.Join(".librewolf")));
  EXPECT_FALSE(fs::exists(home.Join(".waterfox")));

  // Nothing to do: nothing is written again.
  const auto ci = inode(chrome()), fi = inode(firefox());
  auto [again, err2] = Register(h(), kHost);
  EXPECT_FALSE(err2);
  EXPECT_EQ(states(again), want);
  // The same inode number shows that the second run left the file in place.
  EXPECT_EQ(inode(chrome()), ci);
  EXPECT_EQ(inode(firefox()), fi);
}

TEST_F(Registration, ManifestsThatAreNoLongerCurrentAreRewritten) {
  // Start from current manifests, so that each case differs from a good state by its own change
  // alone.
  ASSERT_FALSE(Register(h(), kHost).second);
  struct Case {
    const char* name;
    std::string from, to;  // a change of the Chrome manifest's text
    bool current;
  } cases[] = {
      {"description changed by hand", "\"Wendloft\"", "\"My downloader\"", true},
      {"type changed", "\"stdio\"", "\"pipe\"", true},
      {"the program moved", kHost, "/old/place/wend", false},
      {"origins in another order", "", "", false},  // the first and last swapped
      {"another host name", "com.wendloft.host", "com.other.host", false},
      {"not JSON", "{", "", false},
      {"path of the wrong type", "\"/opt/wendloft/bin/wend\"", "7", false},
  };
  for (const auto& c : cases) {
    std::string text = kChromiumManifest;
    if (c.from.empty()) {
      const std::string a = "nkcjgmahdoefbhlipmkoacfldjgobhen", b = "hbgmfoaioennlacjdpkhkbgmidfepclo";
      // A swap in three steps through "@", which occurs nowhere else in this text. Without it both
      // places would briefly hold the same identifier, and find would always return the first.
      text.replace(text.find(a), a.size(), "@");
      text.replace(text.find(b), b.size(), a);
      text.replace(text.find('@'), 1, b);
    } else {
      // Replaces the first match only. For "not JSON" that removes the opening brace.
      text.replace(text.find(c.from), c.from.size(), c.to);
    }
    home.WriteFile(fs::relative(chrome(), home.Path()).string(), text);
    EXPECT_EQ(registeredAt(chrome().string(), "chromium", kHost), c.current) << c.name;
    EXPECT_EQ(std::get<2>(states(Check(h(), kHost))[0]), c.current) << c.name;
    // Taken after the altered file is written, so a later difference can only come from Register.
    const auto ino = inode(chrome());
    auto [ss, err] = Register(h(), kHost);
    EXPECT_FALSE(err) << c.name << ": " << err.Text();
    EXPECT_TRUE(ss[0].Registered) << c.name;
    // A manifest that still counts as current keeps its edit, such as the description changed by
    // hand; an outdated one returns to the standard text.
    EXPECT_EQ(read(chrome()), c.current ? text : std::string(kChromiumManifest)) << c.name;
    EXPECT_EQ(inode(chrome()) == ino, c.current) << c.name;
  }
  // A manifest of the other family is not current for this one.
  EXPECT_FALSE(registeredAt(firefox().string(), "chromium", kHost));
  // The last case has restored Chrome's manifest, so the host path is the only thing that differs
  // here.
  EXPECT_FALSE(registeredAt(chrome().string(), "chromium", "/elsewhere/wend"));
}

TEST_F(Registration, NoHomeOrNoAbsoluteProgramRegistersNothing) {
  struct Case {
    const char* name;
    std::string home, host;
  } cases[] = {
      {"no home folder", "", kHost},
      {"no program", h(), ""},
      {"relative program", h(), "bin/wend"},
  };
  for (const auto& c : cases) {
    auto [ss, err] = Register(c.home, c.host);
    EXPECT_TRUE(err) << c.name;
    // The statuses come back even when Register refuses its arguments.
    ASSERT_EQ(ss.size(), 8u) << c.name;
    for (const auto& s : ss) EXPECT_FALSE(s.Registered) << c.name << ": " << s.Browser.Name;
    // Chrome and Firefox are installed here, so the missing folders show that Register stopped
    // before writing anything.
    EXPECT_FALSE(fs::exists(chrome().parent_path())) << c.name;
    EXPECT_FALSE(fs::exists(firefox().parent_path())) << c.name;
  }
  // With no home, no browser is found at all.
  for (const auto& s : Check("", kHost)) EXPECT_FALSE(s.Installed) << s.Browser.Name;
}

TEST_F(Registration, AFailedBrowserLeavesTheOthersRegistered) {
  // A file where Chrome's host folder should be.
  home.WriteFile(".config/google-chrome/NativeMessagingHosts", "in the way");
  // A third installed browser, placed between Chrome and Firefox in the order. Chrome comes first
  // and fails, so the other two show that Register goes on after an error.
  fs::create_directories(home.Join(".config/vivaldi"));
  auto [ss, err] = Register(h(), kHost);
  // The error is still reported although two of the three browsers succeeded.
  EXPECT_TRUE(err);
  EXPECT_EQ(states(ss)[0], std::make_tuple("Google Chrome", true, false));
  EXPECT_EQ(states(ss)[4], std::make_tuple("Vivaldi", true, true));
  EXPECT_EQ(states(ss)[5], std::make_tuple("Firefox", true, true));
  EXPECT_EQ(read(firefox()), kFirefoxManifest);
}

}  // namespace
}  // namespace wendloft::nativehost
