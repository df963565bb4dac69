// The browsers' native-messaging host: the frames and the request loop that wend serves
// when a browser starts it, and the manifests through which the browsers find it.
#pragma once

#include <array>
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "model/cookie.h"
#include "model/error.h"

namespace wendloft::nativehost {

// The host's name in the manifests.
inline constexpr std::string_view kHostName = "com.wendloft.host";
// The largest frame body read or written.
inline constexpr std::size_t kMaxMessage = std::size_t{1} << 20;

// The browser extension's identifiers in the Chromium-family stores, in manifest order,
// and its Firefox add-on identifier.
inline constexpr std::array<std::string_view, 3> kChromiumExtensionIDs = {
    "nkcjgmahdoefbhlipmkoacfldjgobhen", "fapmbkheclaogjdnpohdmilkgfeaenbc", "hbgmfoaioennlacjdpkhkbgmidfepclo"};
inline constexpr std::string_view kFirefoxAddonID = "extension@wendloft.com";

// Read hit the end of the input before or inside a frame's length: a normal end.
inline const base::Error ErrEOF = base::New("EOF");
// A frame above kMaxMessage, in either direction.
inline const base::Error ErrTooLarge = base::New("nativehost: a message too large");

// One message from the extension.
struct Request {
  std::string ID{};
  std::string Type{};  // "hello", "connect" or "add"
  std::string URL{};
  std::string Referrer{};
  std::string UserAgent{};
  bool Video = false;
  std::vector<model::Cookie> Cookies{};
};

// The task an add made.
struct Task {
  std::string ID{};
  std::string Name{};
};

// One answer.
struct Response {
  std::string ID{};
  bool OK = false;
  std::optional<model::Error> Error{};
  std::string Version{};
  std::string Node{};
  std::string URL{};
  std::string Token{};
  std::optional<nativehost::Task> Task{};
};

WL_JSON_DECLARE(Request);
WL_JSON_DECLARE(Task);
WL_JSON_DECLARE(Response);

// What Serve drives: one method per request type.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual Response Add(const Request& req) = 0;
  virtual Response Connect() = 0;
  virtual Response Hello() = 0;
};

// A failed answer: the failure's coded error ("internal" when it carries none).
Response failed(const base::Error& err);

// The body of the next frame. ErrEOF when the input ends before or inside the length,
// ErrTooLarge for a length above kMaxMessage, an error when the body is cut short.
base::Result<std::string> Read(std::istream& in);
// The value as compact JSON behind its length, flushed.
base::Error Write(std::ostream& out, const base::Json& value);
// The answer to one frame body.
Response answer(std::string_view body, Handler& h);
// Answers frames one after the other until the input ends (no error then); otherwise
// the first read or write error.
base::Error Serve(std::istream& in, std::ostream& out, Handler& h);

// Whether a browser started the program as its host, from its arguments (without the
// program's name).
bool Invoked(const std::vector<std::string>& args);

// The browser families.
inline constexpr std::string_view kChromium = "chromium";
inline constexpr std::string_view kFirefox = "firefox";

// One supported browser. On this system a browser keeps its settings in a folder under
// the home folder: Root is that folder (the browser counts as installed when it exists),
// Dir the folder in which it looks for host manifests, Also further such folders.
struct Browser {
  std::string Name{};
  std::string Family{};
  std::string Root{};
  std::string Dir{};
  std::vector<std::string> Also{};
};

struct Status {
  nativehost::Browser Browser{};
  bool Installed = false;
  bool Registered = false;  // the manifest in Dir is current for the host path
};

// The supported browsers, in their fixed order, for a home folder.
std::vector<Browser> Browsers(std::string_view home);
// One status per browser, in the same order.
std::vector<Status> Check(std::string_view home, std::string_view host_path);
// Writes the manifest of every installed browser that is not registered; the statuses
// afterwards and the first error met. A missing home folder or a host path that is not
// absolute registers nothing and is an error.
std::pair<std::vector<Status>, base::Error> Register(std::string_view home, std::string_view host_path);

// The manifest file of a browser.
std::string manifestPath(const Browser& b);
// The manifest text of a family for a host path.
std::string encode(std::string_view family, std::string_view host_path);
// Writes text through path + ".tmp" (0644) and a rename; the folder is made (0755).
base::Error writeManifest(const std::string& path, const std::string& text);
// Whether the manifest file at path is current for the family and host path.
bool registeredAt(const std::string& path, std::string_view family, std::string_view host_path);

}  // namespace wendloft::nativehost
