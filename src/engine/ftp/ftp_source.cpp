// The FTP way in, over libcurl: one easy handle with a multi handle of its own
// keeps the logged-in control connection between the size request and the
// retrievals. Passive data connections (EPSV, then PASV), image type, SIZE,
// REST and RETR of the absolute path; explicit TLS for "ftps" on the control
// and the data connections. Reads are pulled: the write callback takes one
// piece at a time and pauses the transfer until it has been read.
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/format.h"
#include "engine/engine.h"
#include "engine/ftp/source.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::ftp {

namespace {

void curlInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The URL curl is given: no user information, the default port filled in, and
// the path made absolute ("/%2F" + path) so that SIZE and RETR name it whole.
std::string curlURL(const base::URL& u) {
  std::string host = u.Host;
  if (u.Port().empty()) {
    if (host.ends_with(":")) host.pop_back();
    host += ":21";
  }
  std::string path = u.Path;
  while (path.starts_with('/')) path.erase(0, 1);
  std::string escaped;
  size_t at = 0;
  while (true) {
    size_t slash = path.find('/', at);
    escaped += base::PathEscape(path.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
    if (slash == std::string::npos) break;
    escaped += '/';
    at = slash + 1;
  }
  return "ftp://" + host + "/%2F" + escaped;
}

class ftpSource;

// One retrieval in progress.
class ftpReader final : public reader {
 public:
  explicit ftpReader(ftpSource& s) : s_(s) {}
  ~ftpReader() override;
  base::Result<std::size_t> read(const base::Context& ctx, char* buf, std::size_t n) override;

 private:
  ftpSource& s_;
};

class ftpSource final : public source {
 public:
  ftpSource(const base::URL& u, const Options& o) : u_(u), url_(curlURL(u)) {
    curlInit();
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 1L);
    if (u.User) {
      user_ = u.User->Username();
      password_ = u.User->Password();
    } else {
      user_ = std::string(kAnonymousUser);
      password_ = o.AnonymousPassword.empty() ? std::string(kDefaultAnonymousPassword) : o.AnonymousPassword;
    }
    tls_ = u.Scheme == "ftps";
    if (o.TLS) ca_ = *o.TLS;
  }

  ~ftpSource() override {
    stopWake();
    // Sends QUIT on a connection that is still logged in and idle.
    if (easy_) {
      curl_multi_remove_handle(multi_, easy_);
      curl_easy_cleanup(easy_);
    }
    if (multi_) curl_multi_cleanup(multi_);
    if (quote_) curl_slist_free_all(quote_);
  }

  // Logs in and asks for the size (SIZE, no retrieval).
  base::Error login(const base::Context& ctx) {
    setup();
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy_, CURLOPT_RESUME_FROM_LARGE, curl_off_t{0});
    if (base::Error e = start(ctx)) return e;
    while (!finished_) {
      if (base::Error e = step(ctx)) return e;
    }
    stopWake();
    if (result_ != CURLE_OK) return failed("login to");
    curl_off_t len = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    size_ = len >= 0 ? len : -1;
    return {};
  }

  base::Result<std::int64_t> size(const base::Context&) override { return size_; }

  base::Result<std::unique_ptr<reader>> open(const base::Context& ctx, std::int64_t offset) override {
    setup();
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(easy_, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
    if (base::Error e = start(ctx)) return base::Fail(e);
    // Up to the first bytes, so that a refused retrieval fails here.
    while (!finished_ && avail() == 0) {
      if (base::Error e = step(ctx)) return base::Fail(e);
    }
    if (finished_ && result_ != CURLE_OK && avail() == 0) return base::Fail(failed("retrieve"));
    return std::unique_ptr<reader>(std::make_unique<ftpReader>(*this));
  }

  std::size_t avail() const { return pending_.size() - pos_; }

  base::Result<std::size_t> readSome(const base::Context& ctx, char* buf, std::size_t n) {
    while (avail() == 0) {
      if (finished_) {
        // Once data has come, a failure is a network one whatever the reply.
        if (result_ != CURLE_OK) return base::Fail(cause("retrieve"));
        return std::size_t{0};
      }
      if (paused_) {
        paused_ = false;
        curl_easy_pause(easy_, CURLPAUSE_CONT);  // may deliver the held piece at once
        continue;
      }
      if (base::Error e = step(ctx)) return base::Fail(e);
    }
    std::size_t k = std::min(n, avail());
    std::memcpy(buf, pending_.data() + pos_, k);
    pos_ += k;
    return k;
  }

  // Ends a retrieval that is still running (the connection is then dropped).
  void endTransfer() {
    stopWake();
    if (active_) {
      curl_multi_remove_handle(multi_, easy_);
      active_ = false;
    }
    pending_.clear();
    pos_ = 0;
    paused_ = false;
  }

 private:
  friend class ftpReader;

  static size_t onWrite(char* data, size_t size, size_t n, void* ud) {
    auto& s = *static_cast<ftpSource*>(ud);
    size_t len = size * n;
    if (s.avail() > 0) {
      s.paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    s.pending_.assign(data, len);
    s.pos_ = 0;
    return len;
  }

  void setup() {
    CURL* e = easy_;
    curl_easy_reset(e);
    errbuf_[0] = 0;
    curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(e, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, password_.c_str());
    curl_easy_setopt(e, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(e, CURLOPT_FTP_USE_EPSV, 1L);
    curl_easy_setopt(e, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kDialTimeout.count() * 1000));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(engine::kMaxChunk));
    // UTF-8 names where the server offers them; a refusal is no failure.
    if (!quote_) quote_ = curl_slist_append(nullptr, "*OPTS UTF8 ON");
    curl_easy_setopt(e, CURLOPT_QUOTE, quote_);
    if (tls_) {
      curl_easy_setopt(e, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
      curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
      curl_easy_setopt(e, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
      if (!ca_.CAFile.empty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, ca_.CAFile.c_str());
      } else if (!ca_.CAPEM.empty()) {
        curl_blob blob{ca_.CAPEM.data(), ca_.CAPEM.size(), CURL_BLOB_COPY};
        curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
      }
    } else {
      curl_easy_setopt(e, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
    }
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &ftpSource::onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    pending_.clear();
    pos_ = 0;
    paused_ = false;
    finished_ = false;
    result_ = CURLE_OK;
  }

  base::Error start(const base::Context& ctx) {
    stopWake();
    if (ctx.Done().IsSet()) return ctx.Cause();
    if (CURLMcode mc = curl_multi_add_handle(multi_, easy_); mc != CURLM_OK)
      return model::Errorf(model::code::kNetFailed, {},
                           base::Errorf("ftp: %s: %s", shown(u_), curl_multi_strerror(mc)));
    active_ = true;
    CURLM* m = multi_;
    wake_ = base::AfterFunc(ctx, [m] { curl_multi_wakeup(m); });
    waking_ = true;
    return {};
  }

  // One round of the multi handle: runs what can run, then waits (bounded) for the network.
  base::Error step(const base::Context& ctx) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi_, &running); mc != CURLM_OK)
      return model::Errorf(model::code::kNetFailed, {},
                           base::Errorf("ftp: %s: %s", shown(u_), curl_multi_strerror(mc)));
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &queued)) {
      if (m->msg == CURLMSG_DONE) {
        result_ = m->data.result;
        finished_ = true;
      }
    }
    if (finished_) {
      curl_multi_remove_handle(multi_, easy_);
      active_ = false;
      return {};
    }
    if (ctx.Done().IsSet()) {
      endTransfer();
      return ctx.Cause();
    }
    if (avail() > 0 || paused_) return {};
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    return {};
  }

  void stopWake() {
    if (waking_) {
      wake_.StopAndWait();
      waking_ = false;
    }
  }

  // What the finished request failed with, in curl's words.
  base::Error cause(std::string_view op) const {
    std::string msg = errbuf_[0] ? std::string(errbuf_) : std::string(curl_easy_strerror(result_));
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
    return base::Errorf("ftp: %s %s: %s", op, shown(u_), msg);
  }

  // The coded failure of the finished request, by the server's last reply.
  base::Error failed(std::string_view op) const {
    long reply = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &reply);
    return ftpFailure(static_cast<int>(reply), cause(op));
  }

  base::URL u_;
  std::string url_;
  std::string user_, password_;
  bool tls_ = false;
  httpdl::TLSConfig ca_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* quote_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {};
  std::int64_t size_ = -1;

  bool active_ = false;    // the handle is in the multi handle
  bool finished_ = false;  // the current request has ended with result_
  CURLcode result_ = CURLE_OK;
  bool paused_ = false;  // a piece is held back until pending_ is read
  std::string pending_;
  std::size_t pos_ = 0;
  base::AfterFuncStop wake_;
  bool waking_ = false;
};

ftpReader::~ftpReader() { s_.endTransfer(); }

base::Result<std::size_t> ftpReader::read(const base::Context& ctx, char* buf, std::size_t n) {
  return s_.readSome(ctx, buf, n);
}

}  // namespace

base::Error ftpFailure(int reply, base::Error cause) {
  if (reply == 530) return model::Errorf(model::code::kFTPLogin, {}, std::move(cause));
  if (reply == 550) return model::Errorf(model::code::kHTTPNotFound, {}, std::move(cause));
  if (reply >= 500) return model::Errorf(model::code::kHTTPStatus, {{"Status", reply}}, std::move(cause));
  return model::Errorf(model::code::kNetFailed, {}, std::move(cause));
}

base::Result<std::unique_ptr<source>> connectFTP(const base::Context& ctx, const base::URL& u, const Options& o) {
  auto s = std::make_unique<ftpSource>(u, o);
  if (base::Error e = s->login(ctx)) return base::Fail(e);
  return std::unique_ptr<source>(std::move(s));
}

}  // namespace wendloft::ftp
