// Loading a plugin, the resolve cases and their judgement, match examples, the route check.
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <algorithm>
#include <filesystem>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "base/url.h"
#include "ext/exttest/exttest.h"
#include "ext/exttest/print.h"
#include "ext/exttest/site.h"
#include "ext/exttest/transport.h"
#include "ext/exttrace/exttrace.h"
#include "ext/rules/rules.h"
#include "ext/script/extractor.h"
#include "model/error.h"

namespace wendloft::exttest {
namespace {

using Json = nlohmann::ordered_json;

// The most bytes of a script plugin's main file read.
constexpr size_t kMaxSource = 16 << 20;

// An unset map becomes null and an empty one {}, so a failure text shows which of the two a Want
// holds.
Json jsonOf(const std::optional<StringMap>& m) {
  if (!m) return nullptr;
  Json j = Json::object();
  for (const auto& [k, v] : *m) j[k] = v;
  return j;
}

// Keeps the same distinction for lists: null when unset, [] when empty.
template <class T>
Json jsonOf(const std::optional<std::vector<T>>& l) {
  if (!l) return nullptr;
  Json j = Json::array();
  for (const auto& v : *l) j.push_back(v);
  return j;
}

// Renders a Want as one line of JSON for failure texts. The keys keep the order of insertion, so a
// got line and a want line can be compared by eye, field under field.
std::string line(const Want& w) {
  Json j;
  j["url"] = w.URL;
  j["protocol"] = w.Protocol;
  j["filename"] = w.Filename;
  j["size"] = w.Size;
  j["header"] = jsonOf(w.Header);
  j["checksum"] = w.Checksum ? Json{{"algo", w.Checksum->Algo}, {"value", w.Checksum->Value}} : Json(nullptr);
  j["meta"] = jsonOf(w.Meta);
  if (w.Media) {
    Json m;
    m["title"] = w.Media->Title;
    m["duration"] = w.Media->Duration;
    m["uploader"] = w.Media->Uploader;
    m["qualities"] = jsonOf(w.Media->Qualities);
    m["subtitles"] = jsonOf(w.Media->Subtitles);
    j["media"] = std::move(m);
  } else {
    j["media"] = nullptr;
  }
  j["playlist"] = w.Playlist;
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Lets a case leave out the protocol: an empty one is read as "http". Only the expected side goes
// through here, so a resource that really comes back with an empty protocol does not equal it.
Want normalised(Want w) {
  if (w.Protocol.empty()) w.Protocol = "http";
  return w;
}

std::vector<std::string> optionKeys(const std::vector<model::Option>& opts) {
  std::vector<std::string> out;
  for (const auto& o : opts) out.push_back(o.Key);
  return out;
}

// Offline: every field the case states.
void judgeFull(Result& out, const Case& c, const std::vector<model::Option>& options) {
  // Checked before the error branch, so a case that expects an error can also state its requests.
  // The lists are compared element by element, so order and repeats count.
  if (c.Requests && out.Fetched != *c.Requests) {
    out.Fail(base::Sprintf("fetched %s, want %s", PrintList(out.Fetched), PrintList(*c.Requests)));
  }
  // A case that expects an error is settled in this branch; its resources, options and choices are
  // not looked at.
  if (!c.Error.empty()) {
    if (!model::HasCode(out.Err, c.Error)) {
      out.Fail(base::Sprintf("error %s, want code %s", out.Err ? ErrorText(out.Err) : std::string("no error"), c.Error));
      return;
    }
    if (!c.ErrorDetail.empty()) {
      const std::string detail = DetailOf(out.Err);
      // A substring is enough. When the error has no text detail, DetailOf gives "", which
      // contains no non-empty wanted text, so the case fails.
      if (detail.find(c.ErrorDetail) == std::string::npos) {
        out.Fail(base::Sprintf("error detail %q, want it to contain %q", detail, c.ErrorDetail));
      }
    }
    return;
  }
  if (out.Err) {
    out.Fail(ErrorText(out.Err));
    return;
  }
  std::vector<Want> got;
  for (const auto& it : out.Items) got.push_back(WantOf(it));
  // Resources are paired by position, which needs equal counts. With 2 found and 3 wanted there is
  // a single failure, "2 resources, want 3:", followed by the dump of the 2 found.
  if (got.size() == c.Want.size()) {
    for (size_t i = 0; i < got.size(); ++i) {
      const Want want = normalised(c.Want[i]);
      if (got[i] != want) out.Fail(base::Sprintf("resource %d:\n got  %s\n want %s", i, line(got[i]), line(want)));
    }
  } else {
    out.Fail(base::Sprintf("%d resources, want %d:\n%s", got.size(), c.Want.size(), Dump(got)));
  }
  // An unset WantOptions means the case says nothing about options; a set but empty one demands
  // that there are none.
  if (c.WantOptions) {
    const auto keys = optionKeys(options);
    if (keys != *c.WantOptions) out.Fail(base::Sprintf("options %s, want %s", PrintList(keys), PrintList(*c.WantOptions)));
  }
  // Only the options named by the case are checked, so extra ones pass here. Values and Default
  // are independent: either can be left unset and is then not compared.
  for (const auto& [key, choice] : c.WantChoices) {
    auto o = std::ranges::find(options, key, &model::Option::Key);
    if (o == options.end()) {
      out.Fail(base::Sprintf("no option %s, which the case wants choices of", key));
      continue;
    }
    if (choice.Values) {
      std::vector<std::string> values;
      for (const auto& v : o->Values) values.push_back(v.Value);
      if (values != *choice.Values) {
        out.Fail(base::Sprintf("option %s offers %s, want %s", key, PrintList(values), PrintList(*choice.Values)));
      }
    }
    if (choice.Default && o->Default != *choice.Default) {
      out.Fail(base::Sprintf("option %s defaults to %s, want %s", key, PrintList(o->Default), PrintList(*choice.Default)));
    }
  }
}

// Live: only the shape.
void judgeLive(Result& out, const Case& c) {
  // Items and errors are not judged for such a case; the result becomes a skip with a note.
  if (!c.Error.empty()) {
    out.Status = "skip";
    out.Note = "a case that expects an error is not run against the real site";
    return;
  }
  if (out.Err) {
    out.Fail(ErrorText(out.Err));
    return;
  }
  if (out.Items.empty()) {
    out.Fail("no resources");
    return;
  }
  for (const auto& it : out.Items) {
    const std::string& url = it.Resource.URL;
    auto u = base::ParseURL(url);
    // A link must parse and have a host. Magnet links carry no host, so they are exempt from that
    // half of the test but must still parse.
    if (!u || (u->Host.empty() && !url.starts_with("magnet:"))) out.Fail(base::Sprintf("resource %q is not a link", url));
  }
}

}  // namespace

// Marks the result as failed and keeps the text. It does not end the judgement, so a caller can
// record several failures on one result and must return by itself when going on makes no sense.
void Result::Fail(std::string text) {
  Status = "fail";
  Failures.push_back(std::move(text));
}

// Reduces a resolved item to the form a case is written in, so that judgeFull can compare the two
// with !=. Empty headers, meta, qualities and subtitles are left unset rather than set to an empty
// container, because an optional holding an empty map does not equal an unset one.
Want WantOf(const resource::Item& item) {
  const model::Resource& r = item.Resource;
  Want w;
  w.URL = r.URL;
  w.Protocol = r.Protocol;
  w.Filename = r.Filename;
  w.Size = r.Size;
  if (!r.Header.empty()) w.Header = r.Header;
  if (r.Checksum) w.Checksum = Checksum{.Algo = r.Checksum->Algo, .Value = r.Checksum->Value};
  if (!item.Meta.empty()) w.Meta = item.Meta;
  if (r.Media) {
    Media m{.Title = r.Media->Title, .Duration = r.Media->Duration, .Uploader = r.Media->Uploader};
    if (!r.Media->Qualities.empty()) m.Qualities = r.Media->Qualities;
    if (!r.Media->Subtitles.empty()) m.Subtitles = r.Media->Subtitles;
    w.Media = std::move(m);
  }
  w.Playlist = r.Playlist;
  return w;
}

std::string Dump(const std::vector<Want>& wants) {
  std::string out;
  for (const auto& w : wants) out += line(w) + "\n";
  return out;
}

// Names are resolved against testdata under the plugin's folder. A name that the join refuses
// comes back as an error, which CheckRoutes reports as a problem of the route.
base::Result<std::string> Plugin::fixture(std::string_view name) const {
  return base::SafeJoinNoSymlinks((std::filesystem::path(Dir) / "testdata").string(), name);
}

base::Result<std::string> Plugin::mainSource() const {
  auto path = base::SafeJoinNoSymlinks(Dir, Manifest->Main);
  if (!path) return base::Fail(path.error());
  // The limit of 16 << 20 is 16,777,216 bytes, or 16 MiB.
  return base::ReadFile(*path, kMaxSource);
}

// Builds the plugin in order of need: the file tree, the manifest read from it, the rules that
// need the manifest, then the cases. The first failure ends the load, so a caller gets either a
// complete Plugin or an error.
base::Result<Plugin> Load(const std::string& dir, bool official) {
  Plugin p;
  p.Dir = dir;
  p.FS = std::make_shared<base::DirTree>(dir);
  auto m = manifest::Load(*p.FS, official);
  if (!m) return base::Fail(base::Errorf("manifest: %w", m.error()));
  p.Manifest = std::make_shared<const manifest::Manifest>(std::move(*m));
  // Rules stays null for other kinds, and RunCase relies on that to choose between the rules
  // engine and the script extractor.
  if (p.Manifest->Kind == "rules") {
    auto r = rules::Load(*p.FS, p.Manifest);
    if (!r) return base::Fail(base::Errorf("rules: %w", r.error()));
    p.Rules = std::make_shared<const rules::Rules>(std::move(*r));
  }
  auto f = ReadCases(dir);
  if (!f) return base::Fail(f.error());
  p.File = std::move(*f);
  return p;
}

// Runs one case from lookup to verdict: it finds the handler, picks a live client or a local site,
// resolves the input through rules or script, then collects logs and fetches and judges them.
// Problems on the way are recorded in the Result, not returned as a separate error.
Result Plugin::RunCase(const base::Context& ctx, const Case& c, const Options& opt) const {
  Result out;
  out.Handler = c.Handler;
  out.Name = c.Name;
  const auto start = std::chrono::steady_clock::now();
  // Stamps the elapsed time and moves out away, so it must be the last use of out on a path. The
  // returns below go through it, which gives early failures and skips a time as well.
  auto finish = [&]() -> Result {
    out.Millis = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return std::move(out);
  };

  auto h = std::ranges::find(Manifest->Handlers, c.Handler, &manifest::Handler::ID);
  if (h == Manifest->Handlers.end()) {
    out.Fail(base::Sprintf("the plugin has no handler %q", c.Handler));
    return finish();
  }
  // Decided before a client is made, so a skipped case makes no request.
  if (opt.Live && c.Offline) {
    out.Status = "skip";
    out.Note = "a case of handcrafted fixtures is not run against the real site";
    return finish();
  }
  // A mismatch is recorded but the run goes on, so one result can show both this failure and those
  // of the resolve. A forced case leaves the test out.
  if (!c.Forced && !h->Match(c.Input).second) {
    out.Fail(base::Sprintf("handler %s does not match its own input %s", c.Handler, c.Input));
  }
  auto perms = Manifest->Permissions;
  // A test supplied in the options replaces the manifest's permissions altogether. Otherwise the
  // lambda holds its own copy of them, so copies of allow do not depend on this frame.
  std::function<bool(std::string_view)> allow =
      opt.Allow ? opt.Allow : [perms](std::string_view host) { return perms.AllowsHost(host); };

  // Declared outside the branches because the site must outlive the resolve that uses its client.
  // It stays null in live runs, which the later checks of site rely on.
  std::unique_ptr<Site> site;
  std::shared_ptr<web::Client> hop;
  if (opt.Live) {
    // A zero or negative timeout counts as not given and falls back to kLiveTimeout.
    hop = LimitedClient(opt.Timeout > std::chrono::nanoseconds::zero() ? opt.Timeout
                                                                        : std::chrono::nanoseconds(kLiveTimeout));
  } else {
    auto s = Site::Start(*this);
    if (!s) {
      out.Fail(s.error().Text());
      return finish();
    }
    site = std::move(*s);
    hop = site->Client();
  }

  // The trace travels in the context through either engine, and its logs are taken after the
  // resolve, whether that succeeded or failed.
  auto trace = std::make_shared<exttrace::Trace>();
  base::Context tctx = exttrace::With(ctx, trace);

  model::Selection sel;
  for (const auto& [k, v] : c.Options) sel[k] = v;
  std::vector<model::Option> options;

  // Both branches leave the same outcome for the judges: items and options on success, or out.Err
  // on failure. An error is not a failed case yet, since the case may expect it.
  if (Rules) {
    rules::Env env{.Allow = allow};
    // Live runs get a deadline of kLiveBudget; offline runs get a context with a cancel but no
    // added deadline. Either way cancel is called once the resolve has returned.
    auto [rctx, cancel] = opt.Live ? base::WithTimeout(tctx, kLiveBudget) : base::WithCancel(tctx);
    auto r = Rules->ResolveResult(rctx, c.Handler, rules::Input{.URL = c.Input, .Settings = c.Settings, .Options = sel},
                                  RulesClient(hop), env);
    cancel();
    if (r) {
      out.Items = std::move(r->Items);
      options = std::move(r->Options);
    } else {
      out.Err = r.error();
    }
  } else {
    auto src = mainSource();
    if (!src) {
      out.Err = src.error();
    } else {
      script::LoadOptions lo;
      lo.Manifest = *Manifest;
      lo.Source = std::move(*src);
      lo.Allow = allow;
      lo.Language = opt.Language;
      // Only a value with a slash is passed on: "linux/amd64" is, while "linux" leaves the
      // loader's default in place.
      if (c.Platform.find('/') != std::string::npos) lo.Platform = c.Platform;
      lo.Exec = opt.Exec;
      lo.Programs = opt.Programs;
      lo.Procs = opt.Runner;
      lo.ProxyFor = opt.ProxyFor;
      lo.Cookies = opt.Cookies;
      auto ex = script::Extractor::Load(hop, std::move(lo));
      if (!ex) {
        out.Err = ex.error();
      } else {
        // The result is held in r, so the extractor can be closed before the outcome is examined,
        // on success and failure alike.
        auto r = (*ex)->ResolveResult(tctx, c.Handler, script::Input{.URL = c.Input, .Settings = c.Settings, .Options = sel});
        (*ex)->Close();
        if (r) {
          out.Items = std::move(r->Items);
          options = std::move(r->Options);
        } else {
          out.Err = r.error();
        }
      }
    }
  }

  for (const auto& l : trace->Take().Logs) out.Logs.push_back(l.Level + " " + l.Message);
  if (site) {
    // Must be filled before judgeFull, which compares it with the case's requests. A fetch without
    // a recorded response fails the case even if the outcome is otherwise as wanted, including an
    // expected error.
    out.Fetched = site->Fetched();
    for (const auto& key : site->Unrecorded()) out.Fail(base::Sprintf("the plugin fetched %s, which has no recorded response", key));
  }
  if (opt.Live) {
    judgeLive(out, c);
  } else {
    judgeFull(out, c, options);
  }
  if (site) site->Close();
  return finish();
}

// Gives one result per example link, so a wrong pattern shows exactly which links it affects.
// Examples under an unknown handler give a single failure, and their links are not tried.
std::vector<Result> Plugin::Matches() const {
  std::vector<Result> out;
  for (const auto& [id, ex] : File.Match) {
    auto h = std::ranges::find(Manifest->Handlers, id, &manifest::Handler::ID);
    if (h == Manifest->Handlers.end()) {
      Result r{.Handler = id, .Name = "match"};
      r.Fail("match examples for " + id + ", which is no handler");
      out.push_back(std::move(r));
      continue;
    }
    for (const auto& link : ex.Yes) {
      Result r{.Handler = id, .Name = "match: " + link};
      if (!h->Match(link).second) r.Fail("should match, and does not");
      out.push_back(std::move(r));
    }
    for (const auto& link : ex.No) {
      Result r{.Handler = id, .Name = "no match: " + link};
      if (h->Match(link).second) r.Fail("should not match, and does");
      out.push_back(std::move(r));
    }
  }
  return out;
}

// Checks the recorded routes without running the plugin. A route can add two problems, one for its
// host and one for its fixture, since the first does not end its checks.
std::vector<std::string> Plugin::CheckRoutes() const {
  std::vector<std::string> problems;
  for (const auto& [key, r] : File.Routes) {
    const auto blank = key.rfind(' ');
    // The URL is what follows the last blank of the key: "GET" and a URL give the URL, and a key
    // without a blank is taken whole.
    const std::string url = blank == std::string::npos ? key : key.substr(blank + 1);
    auto u = base::ParseURL(url);
    if (!u || u->Hostname().empty() || !Manifest->Permissions.AllowsHost(u->Hostname())) {
      problems.push_back(base::Sprintf("route %s: not a host the plugin may reach", key));
    }
    // A route that names no file has no fixture to look for.
    if (r.File.empty()) continue;
    base::Error err;
    bool ok = false;
    if (auto path = fixture(r.File); !path) {
      err = path.error();
    } else {
      struct stat st {};
      if (::stat(path->c_str(), &st) != 0) {
        err = base::Errorf("stat testdata/%s: %s", r.File, std::error_code(errno, std::generic_category()).message());
      } else if (!S_ISREG(st.st_mode)) {
        err = base::Errorf("testdata/%s is not a file", r.File);
      } else {
        // A file of exactly kMaxFixture bytes is accepted. A larger one leaves ok false with err
        // unset, so the message below ends in "(<nil>)"; the other failures show their error
        // there.
        ok = st.st_size <= kMaxFixture;
      }
    }
    if (!ok) {
      problems.push_back(base::Sprintf("route %s: fixture %s missing or over %d bytes (%s)", key, r.File, kMaxFixture,
                                       PrintError(err)));
    }
  }
  // Sorting makes the order depend on the texts alone, not on how the routes are stored.
  std::ranges::sort(problems);
  return problems;
}

// Collects results in a fixed order: the cases, handlers without a case, engine cases, then match
// examples. Live runs leave out the engine cases but still check the match examples.
std::vector<Result> Plugin::RunAll(const base::Context& ctx, const Options& opt) const {
  std::vector<Result> out;
  std::set<std::string, std::less<>> named;
  for (const auto& c : File.Cases) {
    out.push_back(RunCase(ctx, c, opt));
    // Noted whatever the outcome, so a handler whose only case was skipped still counts as
    // covered.
    named.insert(c.Handler);
  }
  for (const auto& h : Manifest->Handlers) {
    if (named.contains(h.ID)) continue;
    // A gap in coverage is reported as a skip, so it is visible without failing the run.
    out.push_back(Result{.Handler = h.ID, .Name = "coverage", .Status = "skip",
                         .Note = "the handler has no case in testdata/cases.json"});
  }
  if (!opt.Live) {
    for (const auto& c : File.EngineCases) {
      Result e = RunEngineCase(ctx, c, opt);
      // The result is rebuilt under the engine's name, taking over only the status and the
      // failures.
      out.push_back(Result{.Handler = c.Engine, .Name = "engine: " + c.Name, .Status = e.Status, .Failures = e.Failures});
    }
  }
  auto m = Matches();
  std::ranges::move(m, std::back_inserter(out));
  return out;
}

}  // namespace wendloft::exttest
