/*
 * Turns a request plus a resource, a forced outcome or a handler's reply into a ResponsePlan,
 * without any I/O. PlanResource settles forced statuses first, then redirects, then unsupported
 * methods; only after that does it describe the full body and narrow it to a byte range if Range
 * and If-Range allow. Framing headers are added once the body length is final. HEAD clears
 * send_body after that step, so its headers still carry the length a GET would report.
 */
#include "testing/http_plan.h"

#include "base/ascii.h"

#include <strings.h>

#include <cctype>
#include <charconv>
#include <ctime>

#include "base/format.h"

namespace wendloft::testing {

namespace {

// The result is a view into the caller's text, so it must not outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A run of decimal digits that fits in 64 bits.
std::optional<std::uint64_t> Number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Overflow is a refusal, not a wrap: 99999999999999999999 exceeds 64 bits, so from_chars sets ec
  // and the result is empty.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool EqualFold(std::string_view a, std::string_view b) { return base::EqualFoldASCII(a, b); }

// In HTTP these answers end with their header block, so a client would take body bytes for the
// start of the next response.
bool BodilessStatus(int status) { return status < 200 || status == 204 || status == 304; }

// Needs the final status and body length. A bodiless status gets no framing header at all;
// otherwise exactly one is added, and length matters only for kLength.
void AddFraming(ResponsePlan& plan, std::uint64_t length) {
  if (BodilessStatus(plan.status)) {
    plan.send_body = false;
    return;
  }
  switch (plan.framing) {
    case Framing::kLength:
      plan.headers.emplace_back("Content-Length", std::to_string(length));
      break;
    case Framing::kChunked:
      plan.headers.emplace_back("Transfer-Encoding", "chunked");
      break;
    case Framing::kClose:
      plan.headers.emplace_back("Connection", "close");
      break;
  }
}

void Append(Headers& to, const Headers& from) { to.insert(to.end(), from.begin(), from.end()); }

// Indexed by tm_wday, where 0 is Sunday, and tm_mon, where 0 is January. Fixed names keep the
// dates English whatever the process locale is.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// When a header is repeated, the first one wins.
std::optional<std::string> FindHeader(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return std::nullopt;
}

Resource Redirect(int status, std::string location) {
  Resource r;
  r.redirect_status = status;
  r.location = std::move(location);
  return r;
}

RangeRequest ParseRange(std::string_view header, std::uint64_t size) {
  // Keeps its default kind, kIgnore, which PlanResource answers with the whole body and status
  // 200.
  RangeRequest ignore;
  header = Trim(header);
  auto eq = header.find('=');
  if (eq == std::string_view::npos || !EqualFold(Trim(header.substr(0, eq)), "bytes")) return ignore;
  std::string_view want = Trim(header.substr(eq + 1));
  if (want.find(',') != std::string_view::npos) return ignore;
  auto dash = want.find('-');
  if (dash == std::string_view::npos) return ignore;
  std::string_view a = Trim(want.substr(0, dash));
  std::string_view b = Trim(want.substr(dash + 1));
  RangeRequest r;
  if (a.empty()) {  // suffix: the last n bytes
    // "bytes=-" also gets here; its empty number makes it ignored.
    auto n = Number(b);
    if (!n) return ignore;
    // Zero bytes cannot be served as a range, and an empty body has no last byte. Returning here
    // also keeps size - 1 from wrapping.
    if (*n == 0 || size == 0) {
      r.kind = RangeRequest::kUnsatisfiable;
      return r;
    }
    r.kind = RangeRequest::kSatisfiable;
    // For size 1000, "-10" gives 990 to 999. "-5000" is capped to 1000 and gives 0 to 999; without
    // the cap the subtraction would wrap.
    r.first = size - std::min(*n, size);
    r.last = size - 1;
    return r;
  }
  auto first = Number(a);
  if (!first) return ignore;
  std::optional<std::uint64_t> last;
  if (!b.empty()) {
    last = Number(b);
    // A reversed range such as "5-4" is bad syntax, so it is ignored rather than answered with
    // 416.
    if (!last || *last < *first) return ignore;
  }
  // With size 0 every start lands here, so size - 1 below cannot wrap.
  if (*first >= size) {
    r.kind = RangeRequest::kUnsatisfiable;
    return r;
  }
  r.kind = RangeRequest::kSatisfiable;
  r.first = *first;
  // An end past the body is clamped: "500-5000" of 1000 bytes gives 500 to 999.
  r.last = last ? std::min(*last, size - 1) : size - 1;
  return r;
}

std::string HttpDate(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  return base::Sprintf("%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                       kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view s) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  s = Trim(s);
  // The length is tested first, which keeps the indexing and substr calls below in range. Older
  // HTTP date forms fail here.
  if (s.size() != 29 || s[3] != ',' || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':' || s.substr(25) != " GMT") {
    return std::nullopt;
  }
  std::tm tm{};
  int mon = -1;
  for (int i = 0; i < 12; ++i) {
    if (s.substr(8, 3) == kMonths[i]) mon = i;
  }
  auto day = Number(s.substr(5, 2)), year = Number(s.substr(12, 4)), hh = Number(s.substr(17, 2)),
       mm = Number(s.substr(20, 2)), ss = Number(s.substr(23, 2));
  // Second 60 is accepted because a leap second is written that way.
  if (mon < 0 || !day || !year || !hh || !mm || !ss || *day < 1 || *day > 31 || *hh > 23 || *mm > 59 ||
      *ss > 60) {
    return std::nullopt;
  }
  tm.tm_mday = static_cast<int>(*day);
  tm.tm_mon = mon;
  // std::tm counts years from 1900, so 1994 is stored as 94.
  tm.tm_year = static_cast<int>(*year) - 1900;
  tm.tm_hour = static_cast<int>(*hh);
  tm.tm_min = static_cast<int>(*mm);
  tm.tm_sec = static_cast<int>(*ss);
  // timegm reads the fields as UTC; mktime would apply the local time zone.
  return std::chrono::system_clock::from_time_t(::timegm(&tm));
}

bool IfRangeMatches(std::string_view if_range, const Resource& res) {
  if_range = Trim(if_range);
  if (if_range.starts_with("W/")) return false;  // a weak tag never matches
  if (if_range.starts_with("\"")) {
    // Both tags must be strong, and the comparison includes the quotes.
    return !res.etag.empty() && !res.etag.starts_with("W/") && res.etag == if_range;
  }
  auto date = ParseHttpDate(if_range);
  if (!date || !res.last_modified) return false;
  // The header carries whole seconds only, so the resource's fraction is dropped before comparing.
  return *date == std::chrono::time_point_cast<std::chrono::seconds>(*res.last_modified);
}

ResponsePlan PlanResource(const Resource& res, const Request& req, const Outcome& oc) {
  // A status of 0 means none is forced. Any other value wins over redirects, the method check and
  // ranges.
  if (oc.status != 0) {
    Headers h = res.headers;
    if (!oc.retry_after.empty()) h.emplace_back("Retry-After", oc.retry_after);
    Append(h, oc.headers);
    return PlanStatus(req, oc.status, h, oc.body);
  }
  ResponsePlan plan;
  if (res.redirect_status != 0) {
    plan.status = res.redirect_status;
    plan.headers.emplace_back("Location", res.location);
    Append(plan.headers, res.headers);
    Append(plan.headers, oc.headers);
    plan.send_body = false;
    // Length 0 with the default framing gives "Content-Length: 0", so the client can keep the
    // connection.
    AddFraming(plan, 0);
    return plan;
  }
  if (req.method != "GET" && req.method != "HEAD") {
    return PlanStatus(req, 405, {{"Allow", "GET, HEAD"}}, "method not allowed\n");
  }

  const std::uint64_t size = res.body.Size();
  plan.framing = res.framing;
  plan.from_resource = true;
  plan.offset = 0;
  plan.length = size;
  plan.headers.emplace_back("Content-Type", res.content_type);
  if (!res.etag.empty()) plan.headers.emplace_back("ETag", res.etag);
  if (res.last_modified) plan.headers.emplace_back("Last-Modified", HttpDate(*res.last_modified));
  if (!res.content_disposition.empty()) {
    plan.headers.emplace_back("Content-Disposition", res.content_disposition);
  }
  // Resources framed by chunks or by closing neither advertise nor honour ranges.
  const bool ranges = res.ranges && res.framing == Framing::kLength;
  if (ranges) plan.headers.emplace_back("Accept-Ranges", "bytes");

  auto range_header = FindHeader(req.headers, "Range");
  // With ignore_range the answer still says Accept-Ranges but carries the whole body.
  if (ranges && range_header && !oc.ignore_range) {
    auto if_range = FindHeader(req.headers, "If-Range");
    // A failed If-Range is no error: the client gets the full current body with status 200.
    if (!if_range || IfRangeMatches(*if_range, res)) {
      RangeRequest r = ParseRange(*range_header, size);
      if (r.kind == RangeRequest::kUnsatisfiable) {
        plan.status = 416;
        plan.from_resource = false;
        plan.length = 0;
        plan.headers.emplace_back("Content-Range", base::Sprintf("bytes */%d", size));
      } else if (r.kind == RangeRequest::kSatisfiable) {
        plan.status = 206;
        plan.offset = r.first;
        // Both ends are inclusive, so 990 to 999 is 10 bytes.
        plan.length = r.last - r.first + 1;
        plan.headers.emplace_back("Content-Range", base::Sprintf("bytes %d-%d/%d", r.first, r.last, size));
      }
    }
  }
  Append(plan.headers, res.headers);
  Append(plan.headers, oc.headers);
  // Has to follow the range code, which may have changed both status and length.
  AddFraming(plan, plan.length);
  if (req.method == "HEAD") plan.send_body = false;
  return plan;
}

ResponsePlan PlanStatus(const Request& req, int status, const Headers& headers, std::string body) {
  ResponsePlan plan;
  plan.status = status;
  plan.headers = headers;
  if (!FindHeader(plan.headers, "Content-Type")) plan.headers.emplace_back("Content-Type", "text/plain");
  // The size is taken before the body is moved away.
  plan.length = body.size();
  plan.body = std::move(body);
  AddFraming(plan, plan.length);
  if (req.method == "HEAD") plan.send_body = false;
  return plan;
}

ResponsePlan PlanReply(const Request& req, Reply reply) {
  ResponsePlan plan;
  plan.status = reply.status;
  plan.headers = std::move(reply.headers);
  plan.length = reply.body.size();
  plan.body = std::move(reply.body);
  // A handler that sets its own framing header sends its body as it stands.
  if (!FindHeader(plan.headers, "Content-Length") && !FindHeader(plan.headers, "Transfer-Encoding")) {
    AddFraming(plan, plan.length);
  }
  // The status is tested again because AddFraming, which would clear send_body, is skipped when
  // the handler set its own framing.
  if (req.method == "HEAD" || BodilessStatus(plan.status)) plan.send_body = false;
  return plan;
}

}  // namespace wendloft::testing
