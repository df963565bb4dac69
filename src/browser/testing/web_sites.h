// Loopback web sites for browser tests: site A on 127.0.0.1, site B on localhost (another
// origin and another site) and a TLS site whose certificate comes from a test authority
// that the web engine does not trust. Each serves the pages below; Close() (or the
// destructor) drops every connection, the endless answer's included.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "testing/http_server.h"
#include "testing/test_ca.h"

namespace wendloft::browsertest {

class WebSites {
 public:
  static base::Result<std::unique_ptr<WebSites>> Start();
  ~WebSites();
  WebSites(const WebSites&) = delete;
  WebSites& operator=(const WebSites&) = delete;

  // Site A: "/sniff.html" holds kClipPath in a <video> (titled kClipTitle), fetches
  // kPlaylistPath and embeds site B's kFramePath in an iframe; its title becomes
  // "fetched" once the playlist has been read.
  static constexpr std::string_view kSniffPage = "/sniff.html";
  static constexpr std::string_view kClipPath = "/media/clip.mp4";
  static constexpr std::string_view kClipTitle = "Sample clip";
  static constexpr std::string_view kPlaylistPath = "/live/index.m3u8";
  static constexpr std::string_view kPlaylistType = "application/vnd.apple.mpegurl";
  // Site B: a page with a link to kReportPath (a PDF), meant to be framed by site A.
  static constexpr std::string_view kFramePath = "/frame.html";
  static constexpr std::string_view kReportPath = "/files/report.pdf";

  // Site A: "/relay.html" replaces its post-message function before anything else (the
  // calls land in window.posted as JSON texts), records every message its listener sees in
  // window.seen (JSON texts of the data), posts kPageMessage and a message with a guessed
  // secret to itself through the original function, and frames kInnerPath of its own origin,
  // which links kNotesPath. window.ownPosts counts its own posts once they are sent.
  static constexpr std::string_view kRelayPage = "/relay.html";
  static constexpr std::string_view kInnerPath = "/inner.html";
  static constexpr std::string_view kNotesPath = "/files/notes.pdf";
  static constexpr std::string_view kGuessedItem = "/files/forged.mp4";

  // Site A: kAuthPath asks for Basic credentials kUser and kPassword (401 without them).
  static constexpr std::string_view kAuthPath = "/auth/private.html";
  static constexpr std::string_view kUser = "wend";
  static constexpr std::string_view kPassword = "loft";
  // Site A: kPopupPage opens kPopupTarget in a new window once loaded and links it with
  // target "_blank" (element id "open").
  static constexpr std::string_view kPopupPage = "/popup.html";
  static constexpr std::string_view kPopupTarget = "/popup-target.html";
  // Site A: kDownloadPath answers an attachment named kDownloadName (application/zip).
  static constexpr std::string_view kDownloadPath = "/download";
  static constexpr std::string_view kDownloadName = "report.zip";
  // Site A: kEndlessPath sends its header and a few bytes, then nothing until closed.
  static constexpr std::string_view kEndlessPath = "/endless";
  // The TLS site: a plain page.
  static constexpr std::string_view kSecurePage = "/secure.html";

  // Site A, for renders. kLatePage asks for kLateData once loaded and then links the path it
  // answers (kLateLink, element id "late"); kHeldPage keeps a request to kEndlessPath open;
  // kStoragePage writes what it found of its cookies and local storage into the attribute
  // "data-seen" of its body ("cookies|stored") and then sets the cookie "left=1" and the
  // stored item "left".
  static constexpr std::string_view kLatePage = "/late.html";
  static constexpr std::string_view kLateData = "/late-data";
  static constexpr std::string_view kLateLink = "/files/late.zip";
  static constexpr std::string_view kHeldPage = "/held.html";
  static constexpr std::string_view kStoragePage = "/storage.html";
  // Site A under the names below: kToOther redirects to kOtherLanding on kOtherName,
  // kToLoopback to kLoopbackLanding on 127.0.0.1; kPrivatePage shows an image from
  // kPrivateAddress (kPrivatePixel), kControlPage the same from kControlPixel.
  static constexpr std::string_view kToOther = "/to-other";
  static constexpr std::string_view kOtherLanding = "/landing-other.html";
  static constexpr std::string_view kToLoopback = "/to-loopback";
  static constexpr std::string_view kLoopbackLanding = "/landing-loopback.html";
  static constexpr std::string_view kPrivatePage = "/private.html";
  static constexpr std::string_view kPrivatePixel = "/private-pixel.png";
  static constexpr std::string_view kControlPage = "/control.html";
  static constexpr std::string_view kControlPixel = "/control-pixel.png";
  // kAskingPage opens a window, asks to show notifications and for a confirmation, and puts
  // what it got into window.asked (JSON text) once every answer has come.
  static constexpr std::string_view kAskingPage = "/asking.html";

  // Names that the web engine of web tests resolves to 127.0.0.1 (so they reach site A),
  // and a private address whose connections the engine sends to 127.0.0.1.
  static constexpr std::string_view kAllowedName = "allowed.test";
  static constexpr std::string_view kOtherName = "other.test";
  static constexpr std::string_view kPrivateAddress = "10.0.0.1";

  std::string A(std::string_view path) const;       // "http://127.0.0.1:PORT" + path
  std::string B(std::string_view path) const;       // "http://localhost:PORT" + path
  std::string Secure(std::string_view path) const;  // "https://127.0.0.1:PORT" + path
  std::string Named(std::string_view host, std::string_view path) const;  // "http://HOST:PORT" + path, site A

  testing::HttpServer& SiteA() { return a_; }
  testing::HttpServer& SiteB() { return b_; }
  testing::HttpServer& SiteSecure() { return tls_; }
  const testing::TestCA& Authority() const { return *ca_; }

  void Close();

 private:
  WebSites() = default;
  void serve();

  std::unique_ptr<testing::TestCA> ca_;
  testing::HttpServer a_;
  testing::HttpServer b_;
  testing::HttpServer tls_;
};

}  // namespace wendloft::browsertest
