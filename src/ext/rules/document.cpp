#include "ext/rules/document.h"

#include <algorithm>

#include "ext/rules/charset.h"
#include "ext/rules/failed.h"

namespace wendloft::rules {

base::Result<std::shared_ptr<const document>> makeDocument(base::URL url, std::string body,
                                                           std::string_view contentType,
                                                           std::string_view as, std::int64_t maxBytes) {
  std::string type = mediaType(contentType);
  bool jsonType = type.ends_with("/json") || type.ends_with("+json");
  std::string_view kind = kDocHTML;
  if (as == kDocJSON || (as == "auto" && jsonType)) kind = kDocJSON;
  else if (as == kDocText) kind = kDocText;

  if (kind == kDocJSON) {
    if (body.starts_with("\xEF\xBB\xBF")) body.erase(0, 3);
    auto v = parseJSON(body);
    if (!v) return base::Fail(failed("the page is not JSON: %v", v.error()));
    auto doc = std::make_shared<document>(std::move(url), std::string(kind), std::move(body));
    doc->data_ = std::make_unique<value>(std::move(*v));
    return std::shared_ptr<const document>(std::move(doc));
  }
  std::string text = decodeBody(std::move(body), contentType, static_cast<size_t>(2 * std::max<std::int64_t>(maxBytes, 0)));
  return std::shared_ptr<const document>(std::make_shared<document>(std::move(url), std::string(kind), std::move(text)));
}

base::Result<const htmlTree*> document::htmlRoot() const {
  if (kind_ == kDocJSON) {
    return base::Fail(failed("the page is JSON, which css and xpath cannot read: use jsonpath or regex"));
  }
  if (!root_) {
    auto tree = parseHTML(text_);
    if (!tree) return base::Fail(failed("the page is not HTML: %v", tree.error()));
    root_ = std::move(*tree);
  }
  return root_.get();
}

base::Result<const value*> document::jsonData() const {
  if (kind_ != kDocJSON) {
    return base::Fail(failed(
        "the page is not JSON, which jsonpath reads: use css, xpath or regex, or fetch it as: json"));
  }
  if (!data_) {
    auto v = parseJSON(text_);
    if (!v) return base::Fail(failed("the page is not JSON: %v", v.error()));
    data_ = std::make_unique<value>(std::move(*v));
  }
  return data_.get();
}

}  // namespace wendloft::rules
