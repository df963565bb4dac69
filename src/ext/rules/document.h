// One page as a rules run holds it: its final URL, its kind ("html", "json" or "text"), its
// text as UTF-8, the JSON value of a JSON page (parsed when the page is made) and the HTML
// tree (parsed when a CSS or XPath field first reads the page). Belongs to one run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/url.h"
#include "ext/rules/html.h"
#include "ext/rules/json_doc.h"

namespace wendloft::rules {

inline constexpr std::string_view kDocHTML = "html";
inline constexpr std::string_view kDocJSON = "json";
inline constexpr std::string_view kDocText = "text";

class document {
 public:
  document(base::URL url, std::string kind, std::string text)
      : url_(std::move(url)), kind_(std::move(kind)), text_(std::move(text)) {}

  const base::URL& url() const { return url_; }
  const std::string& kind() const { return kind_; }
  const std::string& text() const { return text_; }

  // The page as an HTML tree, parsed on first use; "ext.failed" for a JSON page or a page
  // the parser refuses.
  base::Result<const htmlTree*> htmlRoot() const;
  // The page's JSON value; "ext.failed" for a page that is not JSON.
  base::Result<const value*> jsonData() const;

 private:
  friend base::Result<std::shared_ptr<const document>> makeDocument(base::URL, std::string, std::string_view,
                                                                    std::string_view, std::int64_t);
  base::URL url_;
  std::string kind_;
  std::string text_;
  mutable std::unique_ptr<htmlTree> root_;
  mutable std::unique_ptr<value> data_;
};

// The document of a response: "json" for as "json", or for "auto" with a JSON media type
// (".../json", "...+json"); "text" for as "text"; "html" otherwise. A JSON body loses a
// UTF-8 byte-order mark and is parsed at once; another body that is not UTF-8 is decoded
// (and cut to 2 × maxBytes). Fails with "ext.failed" when a JSON page does not parse.
base::Result<std::shared_ptr<const document>> makeDocument(base::URL url, std::string body,
                                                           std::string_view contentType,
                                                           std::string_view as, std::int64_t maxBytes);

}  // namespace wendloft::rules
