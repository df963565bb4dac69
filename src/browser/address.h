// The built-in browser's small policies, free of any window: how address-bar text becomes an
// address or a web search, which addresses the browser may open or hand to the node, the
// download a page started as a submission for the node, which pop-ups a page may open, and
// which addresses a page's context menu offers to send to the node.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/cookie.h"
#include "model/submission.h"

namespace wendloft::browser {

// The web search the address bar falls back to: the query text, escaped, goes last.
inline constexpr std::string_view kWebSearch = "https://duckduckgo.com/?q=";

inline const base::Error ErrEmptyAddress = base::New("browser: empty address");
inline const base::Error ErrSchemeNotAllowed = base::New("browser: scheme not allowed");

// The address that address-bar text stands for: an http or https address as typed, a bare
// host with "http://" (local hosts) or "https://" in front, or a web search for the text.
base::Result<std::string> Address(std::string_view text);

// True for "about:blank" and for an http or https address with a host.
bool Navigable(std::string_view address);
// True for an ftp, ftps, http or https address with a host.
bool Downloadable(std::string_view address);

// One download a page started.
struct Capture {
  std::string URL{};
  std::string Name{};       // the file name the web view suggested
  std::string Referer{};    // the page the user was on
  std::string UserAgent{};  // the page's
  std::vector<model::Cookie> Cookies{};  // the page's store's cookies that match URL
  bool User = false;  // it follows the user's own gesture on the page

  // The download as the node takes it, with the origin "gui".
  model::Submission Submission() const;
};

// The most held-back pop-ups kept.
inline constexpr std::size_t kMaxBlockedPopups = 8;

// The pop-ups a page may open and the ones held back for the user, oldest first, without
// repeats. Every operation may run on any thread.
class Popups {
 public:
  // Whether the page may open the address in a new window: only navigable addresses that
  // the user asked for; others of them are held back.
  bool Decide(std::string_view address, bool user);
  // The number held back.
  std::size_t Blocked() const;
  // The newest held back (empty when none); the list is emptied.
  std::string Take();
  void Dismiss();

 private:
  mutable std::mutex mu_;
  std::deque<std::string> blocked_;  // guarded by mu_
};

using EntryKind = std::string;
inline constexpr std::string_view EntryLink = "link";
inline constexpr std::string_view EntryImage = "image";
inline constexpr std::string_view EntryMedia = "media";
inline constexpr std::string_view EntryPage = "page";

// One address a page's context menu offers to send to the node.
struct Entry {
  EntryKind Kind{};
  std::string URL{};

  bool operator==(const Entry&) const = default;
};

// The entries for the addresses under the pointer and the page's own; none on an editable
// target.
std::vector<Entry> ContextEntries(std::string_view link, std::string_view image, std::string_view media,
                                  std::string_view page, bool editable);

}  // namespace wendloft::browser
