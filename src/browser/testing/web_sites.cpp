/*
 * Runs the local web sites that the browser tests visit: two plain HTTP servers and one TLS
 * server, with fixed pages that each provoke one browser behaviour. Start brings the servers up
 * and then fills in their pages, since several pages and redirects carry absolute addresses with
 * the ports in them. Tests get their addresses from the same helpers that the pages are built
 * with.
 */
#include "browser/testing/web_sites.h"

#include <chrono>
#include <string>
#include <utility>

#include "testing/body.h"

namespace wendloft::browsertest {

namespace {

using testing::Body;
using testing::Resource;

Resource page(std::string html) {
  Resource r;
  r.body = Body::Fixed(std::move(html));
  r.content_type = "text/html; charset=utf-8";
  return r;
}

Resource bytes(std::string content_type, std::string body) {
  Resource r;
  r.body = Body::Fixed(std::move(body));
  r.content_type = std::move(content_type);
  return r;
}

std::string withPort(std::string_view scheme_host, int port, std::string_view path) {
  std::string out(scheme_host);
  out += ':';
  out += std::to_string(port);
  if (!path.starts_with('/')) out += '/';
  out += path;
  return out;
}

}  // namespace

// An early return destroys the half-started object, whose destructor calls Close, so Close also
// runs over servers that never started. The authority is made before the TLS server because its
// certificate setup comes from it, and serve() comes last because it reads the ports.
base::Result<std::unique_ptr<WebSites>> WebSites::Start() {
  std::unique_ptr<WebSites> s(new WebSites());
  auto ca = testing::TestCA::New();
  if (!ca) return base::Fail(ca.error());
  s->ca_ = std::move(*ca);
  if (base::Error err = s->a_.Start()) return base::Fail(err);
  if (base::Error err = s->b_.Start()) return base::Fail(err);
  testing::HttpServerOptions tls;
  tls.tls = s->ca_->Server();
  if (base::Error err = s->tls_.Start(tls)) return base::Fail(err);
  s->serve();
  return s;
}

WebSites::~WebSites() { Close(); }

// Runs again from the destructor after an explicit call, so closing a closed server has to be
// harmless.
void WebSites::Close() {
  tls_.Close();
  b_.Close();
  a_.Close();
}

// A and B differ in host name as well as port, so the browser treats them as separate origins;
// Named keeps A's server and changes only the host.
std::string WebSites::A(std::string_view path) const { return withPort("http://127.0.0.1", a_.Port(), path); }
std::string WebSites::B(std::string_view path) const { return withPort("http://localhost", b_.Port(), path); }
std::string WebSites::Named(std::string_view host, std::string_view path) const {
  return withPort("http://" + std::string(host), a_.Port(), path);
}
std::string WebSites::Secure(std::string_view path) const {
  return withPort("https://127.0.0.1", tls_.Port(), path);
}

void WebSites::serve() {
  // The frame's address is absolute because it lives on the other server, which makes it
  // cross-origin; the clip and playlist paths are relative to the page. The title turns to
  // "fetched" only once the playlist's body has been read, which gives a test something to wait
  // for.
  a_.Serve(std::string(kSniffPage),
           page("<!doctype html><html><head><title>Sniff</title></head><body>\n"
                "<video src=\"" + std::string(kClipPath) + "\" title=\"" + std::string(kClipTitle) + "\"></video>\n"
                "<iframe src=\"" + B(kFramePath) + "\"></iframe>\n"
                "<script>fetch('" + std::string(kPlaylistPath) + "')"
                ".then(function (r) { return r.text(); })"
                ".then(function () { document.title = 'fetched'; });</script>\n"
                "</body></html>\n"));
  // Not a playable clip: 64 zero bytes, marked as video by the content type alone.
  a_.Serve(std::string(kClipPath), bytes("video/mp4", std::string(64, '\0')));
  a_.Serve(std::string(kPlaylistPath),
           bytes(std::string(kPlaylistType),
                 "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nsegment0.ts\n#EXT-X-ENDLIST\n"));
  b_.Serve(std::string(kFramePath), page("<!doctype html><html><head><title>Frame</title></head><body>\n"
                                         "<a href=\"" + std::string(kReportPath) + "\">Quarterly report</a>\n"
                                         "</body></html>\n"));
  b_.Serve(std::string(kReportPath), bytes("application/pdf", "%PDF-1.4\n%%EOF\n"));

  // The head script keeps the real postMessage, bound to window, before putting a recorder in its
  // place. Later calls to window.postMessage in this page are stored in window.posted and not
  // delivered, while the two messages sent through the kept function reach the listener and land
  // in window.seen. A script that relies on the page's own postMessage therefore shows up in
  // posted.
  a_.Serve(std::string(kRelayPage),
           page("<!doctype html><html><head><title>Relay</title>\n<script>\n"
                "(function () {\n"
                "  var original = window.postMessage.bind(window);\n"
                "  window.posted = [];\n"
                "  window.postMessage = function (m) { window.posted.push(JSON.stringify(m)); };\n"
                "  window.seen = [];\n"
                "  window.addEventListener('message', function (e) { window.seen.push(JSON.stringify(e.data)); });\n"
                "  original({ hello: 'page' }, '*');\n"
                "  original({ wd: 'guess', v: 1, items: [{ u: location.origin + '" + std::string(kGuessedItem) +
                "', k: 'video' }] }, '*');\n"
                "})();\n"
                "</script></head><body>\n"
                "<iframe src=\"" + std::string(kInnerPath) + "\"></iframe>\n"
                "</body></html>\n"));
  a_.Serve(std::string(kInnerPath), page("<!doctype html><html><head><title>Inner</title></head><body>\n"
                                         "<a href=\"" + std::string(kNotesPath) + "\">Notes</a>\n"
                                         "</body></html>\n"));
  a_.Serve(std::string(kNotesPath), bytes("application/pdf", "%PDF-1.4\n%%EOF\n"));

  const std::string expected = "Basic " + std::string("d2VuZDpsb2Z0");  // kUser:kPassword
  // The handler outlives this function, so it holds its own copy of the expected value. The
  // comparison is exact, and anything else gets the 401 whose WWW-Authenticate header makes the
  // browser ask for credentials.
  a_.Handle(std::string(kAuthPath), [expected](const testing::Request& req) {
    if (testing::FindHeader(req.headers, "Authorization") == expected) {
      return testing::Reply{200, {{"Content-Type", "text/html; charset=utf-8"}},
                            "<!doctype html><title>Private</title><p>Signed in</p>\n"};
    }
    return testing::Reply{401,
                          {{"WWW-Authenticate", "Basic realm=\"Wendloft test\""},
                           {"Content-Type", "text/html; charset=utf-8"}},
                          "<!doctype html><title>Sign in</title>\n"};
  });

  // Asks for a new window in two ways: a link that waits for a click, and a window.open with a
  // size on load, without any user action.
  a_.Serve(std::string(kPopupPage),
           page("<!doctype html><html><head><title>Popup</title></head><body>\n"
                "<a id=\"open\" href=\"" + std::string(kPopupTarget) + "\" target=\"_blank\">Open</a>\n"
                "<script>window.addEventListener('load', function () { window.open('" + std::string(kPopupTarget) +
                "', 'popup', 'width=400,height=300'); });</script>\n"
                "</body></html>\n"));
  a_.Serve(std::string(kPopupTarget), page("<!doctype html><title>Popup target</title><p>Opened</p>\n"));

  // The signature and 18 zero bytes make the 22-byte end record that is by itself an empty ZIP
  // archive. The attachment header makes the browser download it instead of showing it.
  Resource download = bytes("application/zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  download.content_disposition = "attachment; filename=\"" + std::string(kDownloadName) + "\"";
  a_.Serve(std::string(kDownloadPath), std::move(download));

  Resource endless;
  endless.body = Body::Generated(7, 1 << 20);
  endless.content_type = "application/octet-stream";
  endless.always.stall_after = 16;
  // Far longer than the 90 s of kWebWait, so a stalled transfer is still open when a test's wait
  // ends.
  endless.always.stall = std::chrono::hours(24);
  a_.Serve(std::string(kEndlessPath), std::move(endless));

  tls_.Serve(std::string(kSecurePage), page("<!doctype html><title>Secure</title><p>Over TLS</p>\n"));

  // The link is added only after the load event and a further request, so a reader that looks at
  // load time finds just "Waiting". The whole response text becomes the href, so the data must be
  // the bare address.
  a_.Serve(std::string(kLatePage),
           page("<!doctype html><html><head><title>Late</title></head><body><p>Waiting</p>\n"
                "<script>window.addEventListener('load', function () {\n"
                "  var x = new XMLHttpRequest();\n"
                "  x.open('GET', '" + std::string(kLateData) + "');\n"
                "  x.onload = function () {\n"
                "    var a = document.createElement('a'); a.id = 'late'; a.href = x.responseText; a.textContent = 'late';\n"
                "    document.body.appendChild(a);\n"
                "  };\n"
                "  x.send();\n"
                "});</script>\n"
                "</body></html>\n"));
  a_.Serve(std::string(kLateData), bytes("text/plain", std::string(kLateLink)));
  // Its request goes to the endless resource, so the page keeps a transfer in flight after its
  // text is there.
  a_.Serve(std::string(kHeldPage),
           page("<!doctype html><html><head><title>Held</title></head><body><p id=\"held\">Held open</p>\n"
                "<script>var x = new XMLHttpRequest(); x.open('GET', '" + std::string(kEndlessPath) + "'); x.send();</script>\n"
                "</body></html>\n"));
  // Reads before it writes, so data-seen tells what an earlier visit left: "|" in an empty
  // session, "left=1|yes" on the next visit, and "|" again once cookies and local storage are
  // cleared.
  a_.Serve(std::string(kStoragePage),
           page("<!doctype html><html><head><title>Storage</title></head><body>\n"
                "<script>\n"
                "document.body.setAttribute('data-seen', document.cookie + '|' + (localStorage.getItem('left') || ''));\n"
                "document.cookie = 'left=1; path=/';\n"
                "localStorage.setItem('left', 'yes');\n"
                "</script>\n"
                "</body></html>\n"));

  // Both redirects stay on the same server and port; only the host changes, to another name or
  // back to 127.0.0.1.
  a_.Serve(std::string(kToOther), testing::Redirect(302, Named(kOtherName, kOtherLanding)));
  a_.Serve(std::string(kOtherLanding), page("<!doctype html><title>Other</title><p>Landed</p>\n"));
  a_.Serve(std::string(kToLoopback), testing::Redirect(302, A(kLoopbackLanding)));
  a_.Serve(std::string(kLoopbackLanding), page("<!doctype html><title>Loopback</title><p>Landed</p>\n"));
  // The two pages differ only in the pixel's path, so the request that arrives tells which page
  // sent it. The image address names the private host with this server's port, so it gets here
  // only where that host is mapped to loopback.
  auto pixelPage = [this](std::string_view pixel) {
    return page("<!doctype html><html><head><title>Pixel</title></head><body>\n"
                "<img src=\"" + withPort("http://" + std::string(kPrivateAddress), a_.Port(), pixel) + "\">\n"
                "</body></html>\n");
  };
  a_.Serve(std::string(kPrivatePage), pixelPage(kPrivatePixel));
  a_.Serve(std::string(kControlPage), pixelPage(kControlPixel));
  // Just the eight-byte PNG signature, with no image data behind it.
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  a_.Serve(std::string(kPrivatePixel), bytes("image/png", png));
  a_.Serve(std::string(kControlPixel), bytes("image/png", png));

  // The opened field is true when window.open returned null, that is, when no window was given.
  // window.asked is set only after the permission promise settles, so its presence means all three
  // answers are in; with everything refused it reads
  // {"opened":true,"confirmed":false,"notifications":"denied"}.
  a_.Serve(std::string(kAskingPage),
           page("<!doctype html><html><head><title>Asking</title></head><body>\n"
                "<script>\n"
                "var asked = { opened: window.open('" + std::string(kPopupTarget) + "') === null, confirmed: confirm('ok?') };\n"
                "Notification.requestPermission().then(function (p) {\n"
                "  asked.notifications = p;\n"
                "  window.asked = JSON.stringify(asked);\n"
                "});\n"
                "</script>\n"
                "</body></html>\n"));
}

}  // namespace wendloft::browsertest
