// The state of one resolution and the step parts that run in it. Private to the package.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "ext/resource/resource.h"
#include "ext/rules/document.h"
#include "ext/rules/rules.h"
#include "ext/rules/spec.h"
#include "ext/rules/template.h"
#include "model/option.h"

namespace wendloft::rules {

// How many times MaxBytes the texts that select fields take and loops gather may add up to.
inline constexpr std::int64_t kStoredPerMaxBytes = 8;
// Bytes of a rendered link quoted in messages.
inline constexpr size_t kLinkExcerpt = 80;
// Bytes of a size quoted in messages.
inline constexpr size_t kSizeExcerpt = 40;
// Redirects of one fetch: the one that would be this many fails.
inline constexpr int kMaxRulesRedirects = 10;

// Where steps run: variables (values shared between frames until one changes) and the
// current page.
struct frame {
  std::map<std::string, std::shared_ptr<const val>, std::less<>> vars;
  std::shared_ptr<const document> doc;

  const val* get(std::string_view name) const {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.get();
  }
  void set(const std::string& name, val v) { vars[name] = std::make_shared<const val>(std::move(v)); }
};

// Variables that come before the frame's in lookup.
using rowVars = std::map<std::string, val, std::less<>>;

// What a field found: its values and, for a regular expression, the named groups of the
// first match.
struct found {
  std::vector<std::string> values;
  std::vector<std::pair<std::string, std::string>> groups;
};

// The lists read side by side by some templates: how many rows, and each list by name.
struct rowSet {
  size_t count = 1;
  std::map<std::string, const std::vector<std::string>*, std::less<>> lists;

  rowVars row(size_t k) const;
};

class run {
 public:
  run(const Rules& r, const handler& h, std::shared_ptr<Client> client, const Env& env, Limits lim, base::Context ctx,
      base::Context parent);

  // Runs the handler's steps, options and output.
  base::Result<resource::Result> resolve(const Input& in);

  base::Error check() const;
  base::Error spend();
  base::Error round();
  // Counts bytes of stored text; "ext.limit" {Limit: "size"} past the run's allowance.
  base::Error store(size_t bytes);
  std::int64_t* budget() { return &storeLeft_; }

  // The rendered template, failures as "ext.failed" "<name>: <message>".
  base::Result<std::string> render(const Template& t, std::string_view name, const frame& f,
                                   const rowVars* rows = nullptr) const;
  Lookup lookup(const frame& f, const rowVars* rows, val& scratch) const;

  base::Error steps(const std::vector<step>& list, frame& f);
  base::Error foreachStep(const step& s, frame& f);
  base::Error paginateStep(const step& s, frame& f);
  base::Result<std::string> nextLink(const field& next, const frame& f, const document& page);

  base::Error checkURL(const base::URL& u) const;
  base::Error netErr(const base::Error& err) const;
  base::Result<base::URL> parseTarget(const std::string& text, const frame& f, std::string_view path) const;
  base::Result<std::shared_ptr<const document>> fetch(const fetchSpec& spec, const frame& f, std::string_view path,
                                                      const rowVars* rows);
  // Spends a request, then sends it.
  base::Result<std::shared_ptr<const document>> get(const base::URL& u, const std::string& method, Headers header,
                                                    std::string body, std::string_view as, std::string_view path);
  // Sends a request already spent.
  base::Result<std::shared_ptr<const document>> send(const base::URL& u, const std::string& method, Headers header,
                                                     std::string body, std::string_view as, std::string_view path);
  base::Result<std::shared_ptr<const document>> renderStep(const step& s, const frame& f);

  base::Error selectStep(const step& s, frame& f);
  base::Result<found> evalField(const field& fd, const frame& f);

  base::Result<rowSet> rows(std::string_view path, const std::vector<const Template*>& ts, const frame& f) const;
  base::Result<std::vector<resource::Item>> output(const frame& top);
  base::Result<std::vector<model::Option>> options(const frame& top);
  void seedOptions(const Input& in, frame& f) const;

  const base::Context& ctx() const { return ctx_; }
  const Limits& limits() const { return lim_; }

 private:
  const Rules& rules_;
  const handler& h_;
  const Env& env_;
  Limits lim_;
  base::Context ctx_;
  base::Context parent_;
  base::Context renderCtx_;
  HostTest allow_;
  std::shared_ptr<Client> client_;
  int requests_ = 0;
  int rounds_ = 0;
  std::int64_t storeLeft_ = 0;
  std::shared_ptr<const document> lastDoc_;
};

// The default of an option as a list, when the template is one reference that yields a list.
std::optional<std::vector<std::string>> defaultVals(const Template& def, const Lookup& lookup);

}  // namespace wendloft::rules
