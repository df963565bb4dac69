// CSS selectors over the libxml2 tree of a page: type and "*", #id, .class, attributes with
// = ~= |= ^= $= *= and the " i" flag, the four combinators, :first/last/only-child,
// :first/last/only-of-type, :nth-(last-)child and :nth-(last-)of-type with an+b, :empty,
// :root and :not() with a selector list. A group (comma-separated) matches when any matches.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

struct _xmlNode;

namespace wendloft::rules {

// The most compound selectors of one text (which bounds the matcher's recursion) and the
// deepest nesting of :not().
inline constexpr size_t kMaxCSSCompounds = 256;
inline constexpr size_t kMaxCSSNesting = 16;
// Elements visited between two tests of the context.
inline constexpr size_t kCSSCheckEvery = 4096;

struct cssGroup;

base::Result<std::shared_ptr<const cssGroup>> compileCSS(std::string_view text);

// Whether the element matches the group.
bool cssMatches(const cssGroup& g, const _xmlNode* element);

// Calls each with every element under root that matches, in document order, until it
// returns false. Ends early with the context's cause once the context is done.
base::Error cssSelect(const base::Context& ctx, const cssGroup& g, const _xmlNode* root,
                      const std::function<bool(const _xmlNode*)>& each);

}  // namespace wendloft::rules
