// The clients through which a plugin under test reaches its site: offline, the redirecting
// transport that sends every request to a local test site and hands the answer back as the
// answer to the plugin's own request; live, plain clients with a limit per request.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "ext/rules/rules.h"
#include "ext/sandbox/web/web.h"

namespace wendloft::exttest {

// The headers that carry the plugin's own request to the test site.
inline constexpr std::string_view kOriginalURL = "X-Test-Original-URL";
inline constexpr std::string_view kOriginalMethod = "X-Test-Original-Method";

// One hop to the site at addr ("127.0.0.1:port") over plain HTTP, with the original URL and
// method in the headers above; the response names the URL the plugin asked for.
std::shared_ptr<web::Client> RedirectingClient(std::string addr);

// A one-hop client over the node's HTTP transport whose every request ends after limit.
std::shared_ptr<web::Client> LimitedClient(std::chrono::nanoseconds limit);

// The rules interpreter's client over a one-hop client: redirects followed (each hop after
// the first offered to the caller's check) and resolved against the URL each hop asked for.
std::shared_ptr<rules::Client> RulesClient(std::shared_ptr<web::Client> hop);

}  // namespace wendloft::exttest
