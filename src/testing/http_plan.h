// What HttpServer answers, decided apart from its I/O: ranges, validators,
// status answers and framing headers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "testing/http_server.h"

namespace wendloft::testing {

struct RangeRequest {
  enum Kind { kIgnore, kSatisfiable, kUnsatisfiable };
  Kind kind = kIgnore;
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

// A Range header against a body of size bytes: one range of "bytes=a-b", "a-" or
// "-n". Anything else (other units, several ranges, bad syntax) is ignored.
RangeRequest ParseRange(std::string_view header, std::uint64_t size);

// IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view s);

// Whether an If-Range value still names the resource: a strong ETag equal to its
// ETag, or a date equal to its Last-Modified.
bool IfRangeMatches(std::string_view if_range, const Resource& res);

struct ResponsePlan {
  int status = 200;
  Headers headers;  // framing headers included
  Framing framing = Framing::kLength;
  bool send_body = true;       // false for HEAD and bodiless statuses
  bool from_resource = false;  // body is res.body[offset, offset + length)
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string body;  // the body when not from the resource
};

// The answer to req for a resource under an outcome (the outcome's fault parts,
// delays and cuts, are left to the writer).
ResponsePlan PlanResource(const Resource& res, const Request& req, const Outcome& oc);
// A plain status answer with a small body.
ResponsePlan PlanStatus(const Request& req, int status, const Headers& headers, std::string body);
// A handler's reply.
ResponsePlan PlanReply(const Request& req, Reply reply);

}  // namespace wendloft::testing
