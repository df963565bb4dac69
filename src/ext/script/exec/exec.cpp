/*
 * Lets a script run an external program and get back its exit code and the last part of its
 * output. The function built by execHost checks the call and its options, resolves the program's
 * path, puts real paths in place of the placeholders in the arguments, then starts the program and
 * waits for it. Holds on programs and removals of temporary folders gather in one cleanup object,
 * which undoes them when the host call returns, on failure as well as success. Output lines go
 * into two bounded tails under a shared mutex and, if the script passed a callback, to it as well.
 * Two smaller host functions tell whether a program can be run and which proxy serves a link.
 */
#include <cmath>
#include <limits>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/file.h"
#include "base/format.h"
#include "base/utf8.h"
#include "ext/resource/resource.h"
#include "ext/script/convert.h"
#include "ext/script/exec/programs.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::script {

namespace {

using Args = std::vector<sandbox::HostArg>;

// A null value counts as present here and fails as not a string, so this suits required arguments;
// optional ones go through absent first.
base::Result<std::string> textArg(const Args& args, std::size_t i) {
  if (i >= args.size()) return base::Fail(base::Errorf("argument %d is missing", i));
  if (!args[i].Value.is_string()) return base::Fail(base::Errorf("argument %d must be a string", i));
  return args[i].Value.get<std::string>();
}

// A script may pass null to skip an optional argument and still give a later one.
bool absent(const Args& args, std::size_t i) { return i >= args.size() || args[i].Value.is_null(); }

// Runs every gathered step when the host call returns.
struct cleanup {
  // Steps run in reverse order of adding, and empty functions are skipped. They run inside a
  // destructor, so a step that throws ends the process.
  std::vector<std::function<void()>> steps;
  ~cleanup() {
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
      if (*it) (*it)();
  }
};

// The length of a "{program:NAME}" at s[at], 0 when there is none; the name into name.
std::size_t programPlaceholder(std::string_view s, std::size_t at, std::string& name) {
  constexpr std::string_view open = "{program:";
  // at must not be past the end of s, or substr throws.
  if (s.substr(at, open.size()) != open) return 0;
  std::size_t i = at + open.size(), start = i;
  // True only right after a letter or digit, which rules out a leading hyphen and two in a row. A
  // trailing hyphen is caught after the loop.
  bool hyphenOK = false;
  while (i < s.size()) {
    char c = s[i];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      hyphenOK = true;
    } else if (c == '-' && hyphenOK) {
      hyphenOK = false;
    } else {
      break;
    }
    ++i;
  }
  // For "{program:a-b}" at 0 the name starts at 9 and the loop stops at 12 on the brace, so the
  // name is "a-b" and the result 13. "{program:a--b}" stops at the second hyphen and gives 0,
  // which leaves the text as it stands.
  if (i == start || i >= s.size() || s[i] != '}' || s[i - 1] == '-') return 0;
  name = std::string(s.substr(start, i - start));
  return i + 1 - at;
}

// Other programs' paths put in place of their placeholders; each named program passes the same
// check and is held.
base::Error withProgramPaths(const programEnv& env, const base::Context& ctx, CallState& st,
                             std::vector<std::string>& args, cleanup& releases) {
  for (auto& a : args) {
    if (a.find("{program:") == std::string::npos) continue;
    // The result is built apart from the argument, so a path just put in is not searched for
    // placeholders again.
    std::string out;
    base::Error failure;
    for (std::size_t i = 0; i < a.size();) {
      std::string name;
      // After a failure nothing more is resolved: the rest of the argument is copied unchanged,
      // and the error is returned once the argument is whole again.
      std::size_t n = failure ? 0 : programPlaceholder(a, i, name);
      if (n == 0) {
        out += a[i++];
        continue;
      }
      auto p = env.programPath(ctx, st, name);
      if (!p) {
        failure = p.error();
        out.append(a, i, n);
      } else {
        // The hold lasts until the host call returns, so it covers the whole run of the main
        // program that receives this path.
        releases.steps.push_back(env.hold(*p));
        out += *p;
      }
      i += n;
    }
    a = std::move(out);
    if (failure) return failure;
  }
  return {};
}

// The cookie file for "{cookies}", and the step that removes its folder.
base::Error withCookieFile(const programEnv& env, const base::Context& ctx, const base::Json& opts,
                           std::vector<std::string>& args, cleanup& removal) {
  // The option and the placeholder must come together: either one without the other is an error,
  // so a script learns of the mismatch before anything is written.
  bool placed = false;
  for (const auto& a : args) placed = placed || a.find(kCookiesPlaceholder) != std::string::npos;
  auto it = opts.find("cookies");
  if (it == opts.end() || it->is_null()) {
    if (placed) return base::Errorf("%s in the arguments needs the cookies option: { cookies: 'https://site/' }",
                                    kCookiesPlaceholder);
    return {};
  }
  // Stays empty for a value that is not a string, does not parse, has another scheme or lacks a
  // host, so all of these end in the same message.
  std::optional<base::URL> link;
  if (it->is_string()) {
    auto u = resource::ParseLink(nullptr, it->get<std::string>());
    if (u && (base::ToLowerASCII(u->Scheme) == "http" || base::ToLowerASCII(u->Scheme) == "https") &&
        !u->Hostname().empty())
      link = *u;
  }
  if (!link) return base::New("cookies must be an http or https link of the site");
  if (!placed)
    return base::Errorf("the cookies option needs %s in the arguments, where the path of the cookie file goes",
                        kCookiesPlaceholder);
  std::vector<model::Cookie> jar;
  // Without a cookie source the jar stays empty, but the file is still written, because the
  // argument needs a path to name.
  if (env.cookies) jar = env.cookies(ctx, link->String());
  auto dir = makeTempDir(env.tmp, "cookies-");
  if (!dir) return dir.error();
  const std::string file = *dir + "/cookies.txt";
  // The removal step is not registered yet, so a failed write has to remove the folder here.
  if (base::Error err = base::WriteFile(file, model::NetscapeCookies(jar), 0600)) {
    (void)base::RemoveAll(*dir);
    return err;
  }
  removal.steps.push_back([d = *dir] { (void)base::RemoveAll(d); });
  for (auto& a : args) {
    // The search goes on after the inserted path, so the path itself is never searched and the
    // loop ends even if it held the placeholder text.
    for (std::size_t at = a.find(kCookiesPlaceholder); at != std::string::npos;
         at = a.find(kCookiesPlaceholder, at + file.size()))
      a.replace(at, kCookiesPlaceholder.size(), file);
  }
  return {};
}

// The length of a "{file:NAME}" at s[at], 0 when there is none; the name into name.
std::size_t filePlaceholder(std::string_view s, std::size_t at, std::string& name) {
  if (s.substr(at, kFilePlaceholder.size()) != kFilePlaceholder) return 0;
  const std::size_t start = at + kFilePlaceholder.size();
  // Takes everything up to the next closing brace, whatever it holds; callers decide whether the
  // name counts, by fileName or by looking it up.
  const std::size_t close = s.find('}', start);
  if (close == std::string_view::npos) return 0;
  name = std::string(s.substr(start, close - start));
  return close + 1 - at;
}

// Lower-case letters and digits in parts joined by single hyphens.
bool fileName(std::string_view n) {
  // No slash or dot can pass, so a name joined to a folder stays a plain entry in that folder.
  if (n.empty() || n.front() == '-' || n.back() == '-' || n.find("--") != std::string_view::npos) return false;
  return n.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string_view::npos;
}

// The files of the option "files", written owner-only into a folder of their own, their paths put
// in place of their placeholders, and the step that removes the folder.
base::Error withFiles(const programEnv& env, const base::Json& opts, std::vector<std::string>& args,
                      cleanup& removal) {
  // Only well-formed names are gathered; other text in braces stays in the argument as it is. The
  // search moves on by one character, so in "{file:{file:a}" the outer match is refused and the
  // inner "a" is still found. A set makes repeated names share one file.
  std::set<std::string> named;
  for (const auto& a : args) {
    for (std::size_t at = a.find(kFilePlaceholder); at != std::string::npos; at = a.find(kFilePlaceholder, at + 1)) {
      std::string name;
      if (filePlaceholder(a, at, name) > 0 && fileName(name)) named.insert(name);
    }
  }
  auto it = opts.find("files");
  if (it == opts.end() || it->is_null()) {
    if (!named.empty())
      return base::Errorf("{file:%s} in the arguments needs the files option: { files: { %s: 'text' } }", *named.begin(),
                          *named.begin());
    return {};
  }
  if (!it->is_object()) return base::New("files must be an object of texts by file name");
  if (it->size() > kMaxFiles) return base::Errorf("files: at most %d files", kMaxFiles);
  // Each key must be used in some argument, and the loop below checks the reverse. Past both, the
  // keys and the gathered names are the same set, so the lookup with at() when writing cannot
  // miss.
  for (auto f = it->begin(); f != it->end(); ++f) {
    if (!fileName(f.key()))
      return base::Errorf("files: %q is not a file name: lower-case letters and digits, in parts joined by hyphens",
                          resource::Excerpt(f.key(), 40));
    if (!f->is_string()) return base::Errorf("files.%s must be a string", f.key());
    if (f->get_ref<const std::string&>().size() > kMaxFileText)
      return base::Errorf("files.%s is longer than %d bytes", f.key(), kMaxFileText);
    if (!named.contains(f.key()))
      return base::Errorf("files.%s needs {file:%s} in the arguments, where the path of the file goes", f.key(),
                          f.key());
  }
  for (const std::string& n : named) {
    if (!it->contains(n))
      return base::Errorf("{file:%s} in the arguments names no file of the files option", n);
  }
  // Reached with an empty object and no placeholders: no folder is made.
  if (named.empty()) return {};
  auto dir = makeTempDir(env.tmp, "files-");
  if (!dir) return dir.error();
  // Registered before the first write, so a write that fails halfway still leaves no folder
  // behind.
  removal.steps.push_back([d = *dir] { (void)base::RemoveAll(d); });
  std::map<std::string, std::string> paths;
  for (const std::string& n : named) {
    const std::string file = *dir + "/" + n;
    if (base::Error err = base::WriteFile(file, it->at(n).get_ref<const std::string&>(), 0600)) return err;
    paths[n] = file;
  }
  for (auto& a : args) {
    if (a.find(kFilePlaceholder) == std::string::npos) continue;
    std::string out;
    for (std::size_t i = 0; i < a.size();) {
      std::string name;
      const std::size_t n = filePlaceholder(a, i, name);
      // Looking the name up in paths applies the same choice as the gathering above: a malformed
      // name was never written, so its text is copied character by character.
      auto p = n > 0 ? paths.find(name) : paths.end();
      if (p == paths.end()) {
        out += a[i++];
        continue;
      }
      out += p->second;
      i += n;
    }
    a = std::move(out);
  }
  return {};
}

// The cause is passed through %w rather than turned to text, so it stays reachable behind the
// prefix.
base::Error prefixed(std::string_view prefix, const base::Error& err) { return base::Errorf("%s%w", prefix, err); }

}  // namespace

// Argument 0 is the program's name, 1 the optional list of arguments, 2 the optional options
// object. The size limits apply to the text as the script wrote it, before placeholders grow into
// paths.
base::Result<programCall> callArgs(const Args& args) {
  programCall c;
  auto name = textArg(args, 0);
  if (!name) return base::Fail(name.error());
  c.name = std::move(*name);
  if (!absent(args, 1)) {
    const base::Json& list = args[1].Value;
    if (!list.is_array()) return base::Fail(base::New("argument 1 must be an array of strings"));
    if (list.size() > kMaxProgramArgs) return base::Fail(base::Errorf("at most %d arguments", kMaxProgramArgs));
    for (std::size_t i = 0; i < list.size(); i++) {
      if (!list[i].is_string()) return base::Fail(base::Errorf("argument 1[%d] must be a string", i));
      const auto& s = list[i].get_ref<const std::string&>();
      if (s.size() > kMaxProgramArg) return base::Fail(base::Errorf("argument 1[%d] is too long", i));
      c.args.push_back(s);
    }
  }
  if (!absent(args, 2)) {
    if (!args[2].Value.is_object()) return base::Fail(base::New("argument 2 must be an object"));
    c.opts = args[2].Value;
  }
  return c;
}

// An unknown key is refused instead of ignored, so a misspelt option does not silently lose its
// effect. A null value passes here, and the options' own readers treat most nulls as left out.
base::Error checkOpts(const base::Json& opts, std::initializer_list<std::string_view> allowed) {
  for (auto it = opts.begin(); it != opts.end(); ++it) {
    bool ok = false;
    for (auto a : allowed) ok = ok || a == it.key();
    if (!ok) return base::Errorf("unknown option %q", it.key());
  }
  return {};
}

// The default is returned without a range check, which lets maxLine use 0 for "not given" although
// a script may not pass 0. max must be below the largest int64, since max + 1 is computed.
base::Result<std::int64_t> optNum(const base::Json& opts, std::string_view key, std::int64_t def, std::int64_t max) {
  auto it = opts.find(std::string(key));
  if (it == opts.end() || it->is_null()) return def;
  if (!it->is_number()) return base::Fail(base::Errorf("%s must be a number", key));
  std::int64_t n = 0;
  if (it->is_number_integer()) {
    // An unsigned value above max becomes max + 1 before any signed conversion, so it fails the
    // range check below whatever its size.
    n = it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(max) ? max + 1
                                                                                               : it->get<std::int64_t>();
  } else {
    double d = std::trunc(it->get<double>());
    // The range is tested while the value is still a double, because converting one that does not
    // fit is undefined. 2.9 becomes 2; 0.5 and values that are not finite become 0 and are
    // refused.
    n = std::isfinite(d) && d >= 1 && d <= static_cast<double>(max) ? static_cast<std::int64_t>(d) : 0;
  }
  if (n < 1 || n > max) return base::Fail(base::Errorf("%s must be from 1 to %d", key, max));
  return n;
}

// Keeps whole lines from the end within max_ bytes, counting one byte per line for the newline.
// With max_ 10, adding "abcd", "efgh" and "ij" brings size_ to 5, 10 and 13; "abcd" is then
// dropped, leaving 8. The newest line always stays, cut to its own last max_ bytes if longer. That
// cut may split a character, hence ToValidUTF8.
void tail::add(std::string_view text) {
  std::string t = text.size() > max_ ? base::ToValidUTF8(text.substr(text.size() - max_), "") : std::string(text);
  size_ += t.size() + 1;
  lines_.push_back(std::move(t));
  while (size_ > max_ && lines_.size() - head_ > 1) {
    size_ -= lines_[head_].size() + 1;
    // The swap frees the string's memory at once, while its slot stays in the vector until the
    // erase below.
    std::string().swap(lines_[head_]);
    ++head_;
  }
  // Dropped slots are erased in bulk, only when they outnumber the live ones, so the cost of
  // moving the live lines is spread over many adds.
  if (head_ > 1024 && head_ > lines_.size() / 2) {
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

std::string tail::text() const {
  std::string out;
  for (std::size_t i = head_; i < lines_.size(); i++) {
    if (i > head_) out += '\n';
    out += lines_[i];
  }
  return out;
}

// The permission check comes first, so a name outside execs gets the same answer whether or not
// this node could run it. Both the main program and the ones named in placeholders pass through
// here.
base::Result<std::string> programEnv::programPath(const base::Context& ctx, CallState& st, std::string_view name) const {
  if (!execs.contains(name)) {
    return base::Fail(st.fail(model::Errorf(model::code::kExtPermission, {{"Host", std::string(name)}})));
  }
  if (!programs || !procs) {
    return base::Fail(st.fail(model::Errorf(model::code::kToolUnavailable, {{"Tool", std::string(name)}},
                                            base::New("this node runs no programs"))));
  }
  auto p = programs->Path(ctx, name);
  if (!p) {
    // Errors that already carry a model error go through st.fail; others are returned as they are.
    if (model::ErrorOf(p.error())) return base::Fail(st.fail(p.error()));
    return base::Fail(p.error());
  }
  return p;
}

std::function<void()> programEnv::hold(std::string_view path) const {
  // The cast gives null both when programs is unset and when it does not support holding; callers
  // then get a step that does nothing.
  if (auto* h = dynamic_cast<ProgramHolder*>(programs.get())) return h->Hold(path);
  return [] {};
}

// Without the option, or when no proxy applies to the link, the map is empty and no proxy
// variables are passed on.
base::Result<std::map<std::string, std::string>> programEnv::proxyEnv(const base::Json& opts) const {
  std::map<std::string, std::string> env;
  auto it = opts.find("proxyFor");
  if (it == opts.end() || it->is_null()) return env;
  if (!it->is_string()) return base::Fail(base::New("proxyFor must be a link"));
  std::string proxy = proxyFor ? proxyFor(it->get<std::string>()) : std::string();
  if (!proxy.empty()) {
    for (auto k : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) env[k] = proxy;
  }
  return env;
}

sandbox::HostFunc execHost(std::shared_ptr<const programEnv> env) {
  return [env](const base::Context& ctx, Args& args) -> base::Result<base::Json> {
    CallState* st = stateOf(ctx);
    if (!st) return base::Fail(base::New("exec: no call"));
    if (!st->begin()) return base::Fail(base::New("exec: the resolve is over"));
    // Built only after begin succeeded, so each end matches one begin on every way out.
    struct ender {
      CallState& s;
      ~ender() { s.end(); }
    } ended{*st};
    // Declared after ended and so destroyed before it: the steps run while the call still counts
    // as begun.
    cleanup releases;  // holds and the cookie folder, when this host call returns

    auto call = callArgs(args);
    if (!call) return base::Fail(prefixed("exec: ", call.error()));
    if (base::Error err = checkOpts(call->opts, {"proxyFor", "interrupt", "maxLine", "tail", "cookies", "files"}))
      return base::Fail(prefixed("exec: ", err));
    auto maxLine = optNum(call->opts, "maxLine", 0, kMaxLineOption);
    if (!maxLine) return base::Fail(prefixed("exec: ", maxLine.error()));
    auto tailMax = optNum(call->opts, "tail", kDefaultTail, kMaxTailOption);
    if (!tailMax) return base::Fail(prefixed("exec: ", tailMax.error()));
    auto proxy = env->proxyEnv(call->opts);
    if (!proxy) return base::Fail(prefixed("exec: ", proxy.error()));
    auto intr = call->opts.find("interrupt");
    // Anything but the boolean true counts as false, without an error.
    const bool interrupt = intr != call->opts.end() && intr->is_boolean() && intr->get<bool>();

    auto path = env->programPath(ctx, *st, call->name);
    if (!path) return base::Fail(path.error());
    releases.steps.push_back(env->hold(*path));
    std::vector<std::string> argv = call->args;
    if (base::Error err = withProgramPaths(*env, ctx, *st, argv, releases)) return base::Fail(err);
    // Bad options and refused programs return before this point; mistakes in the cookies and files
    // options are found after it.
    if (base::Error err = st->spendExec()) return base::Fail(err);
    auto dir = st->workDir(env->tmp);
    if (!dir) return base::Fail(prefixed("exec: ", dir.error()));
    if (base::Error err = withCookieFile(*env, ctx, call->opts, argv, releases))
      return base::Fail(prefixed("exec: ", err));
    if (base::Error err = withFiles(*env, call->opts, argv, releases)) return base::Fail(prefixed("exec: ", err));

    struct tails {
      std::mutex mu;
      tail out, err;
      tails(std::size_t n) : out(n), err(n) {}
    };
    // Shared with the line handler, which holds its own reference, so the tails live as long as
    // any copy of the handler does.
    auto kept = std::make_shared<tails>(static_cast<std::size_t>(*tailMax));
    std::shared_ptr<sandbox::Callback> cb = args.size() > 3 ? args[3].Fn : nullptr;
    exec::Spec spec;
    spec.Path = *path;
    spec.Args = argv;
    spec.Dir = *dir;
    spec.Env = *proxy;
    spec.MaxLine = static_cast<int>(*maxLine);
    spec.Interrupt = interrupt;
    spec.OnLine = [kept, cb](const exec::Line& l) {
      {
        // The lock covers only the add. The script's callback runs outside it, and its result is
        // dropped, so a failing callback does not stop the program.
        std::lock_guard lock(kept->mu);
        (l.Stream == exec::kStderr ? kept->err : kept->out).add(l.Text);
      }
      if (cb) (void)cb->Call(base::Json{{"stream", std::string(exec::StreamName(l.Stream))}, {"text", l.Text}});
    };

    auto proc = env->procs->Run(ctx, spec);
    // The file may have gone between resolving its path and starting it. The path is resolved
    // again and tried once more, but only if it changed, since the same path would fail the same
    // way.
    if (!proc && base::Is(proc.error(), base::ErrNotExist) && !ctx.Err()) {
      auto again = env->programPath(ctx, *st, call->name);
      if (again && *again != *path) {
        releases.steps.push_back(env->hold(*again));
        spec.Path = *again;
        proc = env->procs->Run(ctx, spec);
      }
    }
    if (!proc) {
      // The order decides which cause is reported: the limit on running programs first, then the
      // end of the context, then a kill, and last a plain failure to start.
      if (base::Is(proc.error(), exec::ErrTooMany)) return base::Fail(st->fail(limit("exec")));
      if (ctx.Err()) return base::Fail(ctx.Cause());
      if (base::Is(proc.error(), exec::ErrKilled)) return base::Fail(base::Errorf("exec: %s was stopped", call->name));
      return base::Fail(base::Errorf("exec: could not start %s: %w", call->name, proc.error()));
    }
    auto [status, err] = (*proc)->Wait();
    // An ExitError only means that the program ended unsuccessfully. That is a result for the
    // script, told through code and signal, and not a failure of the host call.
    if (err && !base::As<exec::ExitError>(err)) {
      if (ctx.Err()) return base::Fail(ctx.Cause());
      if (base::Is(err, exec::ErrKilled)) return base::Fail(base::Errorf("exec: %s was stopped", call->name));
      return base::Fail(base::Errorf("exec: %s: %w", call->name, err));
    }
    std::lock_guard lock(kept->mu);
    // truncated comes from the runner's status alone; lines that the tails dropped to stay within
    // their size do not set it.
    base::Json out = {{"code", status.ExitCode},
                      {"stdoutTail", kept->out.text()},
                      {"stderrTail", kept->err.text()},
                      {"truncated", status.OutputTruncated || status.LinesTruncated > 0}};
    if (!status.Signal.empty()) out["signal"] = status.Signal;
    return out;
  };
}

sandbox::HostFunc programAvailableHost(std::shared_ptr<const programEnv> env) {
  return [env](const base::Context&, Args& args) -> base::Result<base::Json> {
    auto name = textArg(args, 0);
    if (!name) return base::Fail(name.error());
    // A program that is not permitted gives false rather than an error, and the pointers are
    // tested before Available is called.
    return base::Json(env->execs.contains(*name) && env->programs && env->procs && env->programs->Available(*name));
  };
}

sandbox::HostFunc proxyForHost(std::shared_ptr<const programEnv> env) {
  return [env](const base::Context&, Args& args) -> base::Result<base::Json> {
    auto link = textArg(args, 0);
    if (!link) return base::Fail(link.error());
    if (env->execs.empty()) return base::Fail(base::New("ctx.proxyFor is for plugins that may run programs"));
    // An empty string tells the script that there is no proxy.
    return base::Json(env->proxyFor ? env->proxyFor(*link) : std::string());
  };
}

}  // namespace wendloft::script
