// XPath 1.0 over the libxml2 tree of a page, with the page's document node as the context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "ext/rules/html.h"

namespace wendloft::rules {

// Operations one evaluation may take (about four seconds of work); past it the run ends
// with "ext.limit" {Limit: "time"}. Usual queries over a million elements take 2 to 16 million.
inline constexpr unsigned long kXPathOpLimit = 50'000'000;

struct xpathExpr;

base::Result<std::shared_ptr<const xpathExpr>> compileXPath(std::string_view text);

// The values of an evaluation, at most `most`: for a node set each node's value by attr
// (an attribute node its trimmed value), an empty text for a node without one when
// keepEmpty, else nothing; one text for a boolean, a number or a string. Each value is
// taken from the budget (takeBytes); "ext.limit" {Limit: "size"} once it is spent.
base::Result<std::vector<std::string>> xpathValues(const base::Context& ctx, const xpathExpr& e,
                                                   const htmlTree& tree, std::string_view attr,
                                                   size_t most, bool keepEmpty,
                                                   unsigned long opLimit = kXPathOpLimit,
                                                   std::int64_t* budget = nullptr);

}  // namespace wendloft::rules
