// The task commands: add, ls, status, pause, resume, rm and confirm.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/format.h"
#include "base/sync.h"
#include "base/utf8.h"
#include "cli/run.h"
#include "i18n/i18n.h"
#include "linkscan/linkscan.h"
#include "model/batch.h"
#include "model/codes.h"
#include "model/error.h"
#include "model/submission.h"
#include "model/task.h"

namespace wendloft::cli {
namespace {

// How often --wait asks again when no change event came.
constexpr std::chrono::seconds kWaitFallback{1};

// A list file named by -i that cannot be opened.
constexpr std::string_view kInputUnreadable = "input.unreadable";

// Splits at commas, trims each part and drops the empty ones: "en, ,fr," gives "en" and "fr".
// After that last comma start equals the size, which substr still accepts and answers with an
// empty part.
std::vector<std::string> commaList(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    auto comma = s.find(',', start);
    auto part = base::TrimSpace(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!part.empty()) out.emplace_back(part);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// A local torrent file: ends with ".torrent" in any case and is no link.
bool localTorrent(std::string_view s) {
  // The size test must come first: ".torrent" has eight characters, and for a shorter text the
  // subtraction would wrap around. A web link to a torrent file contains "://" and is therefore
  // left to the link code.
  return s.size() >= 8 && base::EqualFoldASCII(s.substr(s.size() - 8), ".torrent") &&
         s.find("://") == std::string_view::npos;
}

// Returns p unchanged if the current directory cannot be read. ".." parts are removed by text
// only, without looking at symbolic links.
std::string absolute(const std::string& p) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  if (ec) return p;
  return abs.lexically_normal().string();
}

base::Error tooMany() {
  return model::Errorf(model::code::kInputTooMany, {{"Max", linkscan::kMaxLinks}});
}

// Turns one argument into the links it stands for. Going over the limit gets a coded error that
// names the maximum; other errors pass through as they are.
base::Result<std::vector<std::string>> expand(std::string_view link) {
  auto links = linkscan::Expand(link);
  if (!links) {
    if (base::Is(links.error(), linkscan::ErrTooMany)) return base::Fail(tooMany());
    return base::Fail(links.error());
  }
  return links;
}

// Cuts off instead of rounding, so 0.999 shows as 99 and a task reads 100 only when its fraction
// is full.
int percent(const model::Task& t) { return static_cast<int>(t.Fraction() * 100); }

// The states that end --wait. A task pending confirmation counts because it needs an answer from
// the user, which add reports with exit code 2.
bool settled(const model::Task& t) {
  return t.Status == model::kStatusCompleted || t.Status == model::kStatusFailed ||
         t.Status == model::kStatusPendingConfirm;
}

}  // namespace

// Builds the selection sent with each submission. Of the quality flags, mp3 beats audio and audio
// beats a number; a quality of zero or less sets nothing. The explicit --option pairs come last,
// so they can replace what the flags gave.
base::Result<model::Selection> selectionOfFlags(std::int64_t quality, const std::string& subs, bool audio, bool mp3,
                                                const std::string& kinds, const std::vector<std::string>& options) {
  model::Selection sel;
  if (mp3) {
    sel["quality"] = {"mp3"};
  } else if (audio) {
    sel["quality"] = {"audio"};
  } else if (quality > 0) {
    sel["quality"] = {std::to_string(quality)};
  }
  if (auto s = commaList(subs); !s.empty()) sel["subtitles"] = s;
  if (auto k = commaList(kinds); !k.empty()) sel["kinds"] = k;
  std::vector<std::string> seen;
  for (const auto& o : options) {
    auto eq = o.find('=');
    // A pair needs a non-empty key: "x" and "=x" are refused, while "k=" is an empty value. Only
    // the first "=" splits, so "k=a=b" has the value "a=b".
    if (eq == std::string::npos || eq == 0) {
      return base::Fail(model::Errorf(model::code::kTaskBadOption, {{"Detail", o}}));
    }
    std::string key = o.substr(0, eq);
    // The first use of a key drops the value that came from a flag, and later uses add to the
    // list: quality 720 with options quality=a and quality=b ends as a and b, without 720.
    if (std::ranges::find(seen, key) == seen.end()) {
      seen.push_back(key);
      sel.erase(key);
    }
    sel[key].push_back(o.substr(eq + 1));
  }
  return sel;
}

// Collects the inputs in order: the positional arguments, with "-" replaced by what standard input
// holds, then the list file. Any error drops everything gathered so far, so nothing is submitted
// from a half-read list.
base::Result<std::vector<std::string>> Run::inputs(const std::vector<std::string>& pos, const std::string& file) {
  std::vector<std::string> out;
  auto read = [&](std::string_view name, std::istream& in) -> base::Error {
    // One byte more than the maximum is read, so that an oversized input stays longer than the
    // limit when it reaches FromFile instead of being cut to a size that fits.
    std::string data(static_cast<size_t>(linkscan::kMaxFileBytes) + 1, '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    // A short input also sets the stream's fail and end flags, which is the normal case here; only
    // a real read error counts.
    if (in.bad()) return model::Errorf(model::code::kInputEmpty);
    data.resize(static_cast<size_t>(in.gcount()));
    std::vector<std::string> torrents;
    std::istringstream lines(data);
    for (std::string line; std::getline(lines, line);) {
      // Local torrent paths are picked out line by line, since they are not links. They go into
      // the result ahead of the links from the same input.
      auto t = base::TrimSpace(line);
      if (localTorrent(t)) torrents.emplace_back(t);
    }
    // A second stream over the same bytes, because the loop above has used up the first one.
    std::istringstream body(data);
    auto links = linkscan::FromFile(name, body);
    if (!links) return model::Errorf(model::code::kInputEmpty, {}, links.error());
    out.insert(out.end(), torrents.begin(), torrents.end());
    for (const auto& l : *links) {
      // Already taken by the line scan above; without this the same file would be added twice.
      if (localTorrent(l)) continue;
      auto e = expand(l);
      if (!e) return e.error();
      out.insert(out.end(), e->begin(), e->end());
    }
    return {};
  };
  for (const auto& a : pos) {
    if (a == "-") {
      std::istringstream none;
      // Without a standard input stream, "-" reads as empty.
      std::istream& in = env().Stdin ? *env().Stdin : none;
      if (auto err = read("-", in)) return base::Fail(err);
      continue;
    }
    auto e = expand(a);
    if (!e) return base::Fail(e.error());
    out.insert(out.end(), e->begin(), e->end());
  }
  if (!file.empty()) {
    std::ifstream in(expandHome(file, env().Getenv), std::ios::binary);
    // A list file that cannot be opened is its own failure, not an empty input.
    if (!in) {
      // errno is read right away, before another call can overwrite it.
      const std::string why = std::strerror(errno);
      return base::Fail(model::Errorf(kInputUnreadable, {{"File", file}, {"Detail", why}},
                                      base::New("cli: cannot open " + file + ": " + why)));
    }
    if (auto err = read(file, in)) return base::Fail(err);
  }
  // Done once at the end, so it covers paths from arguments, standard input and the list file
  // alike. A relative path means the directory wend was started in, which the node does not know.
  for (auto& s : out) {
    if (localTorrent(s)) s = absolute(expandHome(s, env().Getenv));
  }
  return out;
}

// Polls the tasks until all are settled or the context ends, and returns them as last seen. It
// never fails: after a cancelled context the caller simply gets unfinished states.
std::vector<model::Task> Run::wait(client::Client& node, std::vector<model::Task> tasks) {
  // The progress line has room for one task, and it is left out with --json.
  const bool progress = !json && tasks.size() == 1;
  // The node's change events wake the wait at once; the second is only the fallback
  // while the event stream is not there.
  base::Queue<char> woken(1);
  // Subscribed before the first read, so a change between that read and the wait is not lost. The
  // queue holds one entry, which is enough because one wake-up re-reads all tasks; a push that
  // finds it full can be dropped.
  client::Cancel unsubscribe = node.Subscribe([&woken] { (void)woken.TryPush(0); });
  base::Clock& clock = env().Clock ? *env().Clock : base::RealClock();
  for (bool first = true;; first = false) {
    // The first round does not wait, so tasks that are already settled return at once.
    if (!first) {
      // The timeout is made new for each round and hangs on the run's context, so both the
      // fallback second and a cancel end the Pop. The check after stop() tells the two apart.
      auto [tick, stop] = base::WithTimeout(env().Context, clock, kWaitFallback);
      (void)woken.Pop(tick);
      stop();
      if (env().Context.Done().IsSet()) break;
    }
    for (auto& t : tasks) {
      if (auto now = node.Task(t.ID)) t = std::move(*now);
    }
    if (progress) {
      const auto& t = tasks.front();
      // The carriage return redraws the same line, and the trailing spaces cover what a longer
      // text left behind. It goes to the error stream, so standard output holds only the result.
      serr() << base::Sprintf("\r%s  %3d%%  %s   ", statusText(t.Status), percent(t), i18n::Speed(t.Speed));
    }
    if (std::ranges::all_of(tasks, settled)) break;
  }
  // The callback refers to woken, a local of this function, so it must be removed before the
  // function returns.
  if (unsubscribe) unsubscribe();
  if (progress) serr() << "\n";
  return tasks;
}

// Submits links and reports one exit code for all of them. Options and inputs are checked before
// connect(), so a wrong option or an empty input is reported as such even when no node is running.
int Run::add(const std::vector<std::string>& args) {
  std::string handler_id, dir, file, subs, kinds;
  bool wait_flag = false, audio = false, mp3 = false;
  std::int64_t quality = 0;
  std::vector<std::string> options;
  OptionSet set("add", serr());
  set.Text("handler", &handler_id);
  set.Text("dir", &dir);
  set.Text("i", &file);
  set.Switch("wait", &wait_flag);
  set.Int("quality", &quality);
  set.Text("subs", &subs);
  set.Switch("audio", &audio);
  set.Switch("mp3", &mp3);
  set.Text("kinds", &kinds);
  set.List("option", &options);
  auto pos = parseInterspersed(set, args);
  if (!pos) return 1;
  auto sel = selectionOfFlags(quality, subs, audio, mp3, kinds, options);
  if (!sel) return fail(sel.error());
  auto in = inputs(*pos, file);
  if (!in) return fail(in.error());
  if (in->empty()) return fail(model::Errorf(model::code::kInputEmpty));
  auto node = connect();
  if (!node) return fail(node.error());
  // Resolved here because the node may run in another directory.
  if (!dir.empty()) dir = absolute(expandHome(dir, env().Getenv));

  model::BatchResult result;
  // Counted after expansion: one argument that expands to three links is sent as a batch.
  bool single = in->size() == 1;
  if (single) {
    model::Submission sub{.Input = in->front(), .Handler = handler_id, .Options = *sel, .SaveDir = dir};
    auto t = (*node)->Submit(env().Context, sub);
    if (!t) return fail(t.error());
    result.Tasks = std::vector<model::Task>{std::move(*t)};
  } else {
    model::BatchSubmission b{.Items = std::vector<model::Submission>{}, .SaveDir = dir};
    // The handler and the options are copied into each item, while the folder is given once for
    // the whole batch.
    for (const auto& i : *in) b.Items->push_back({.Input = i, .Handler = handler_id, .Options = *sel});
    auto r = (*node)->SubmitBatch(env().Context, b);
    if (!r) return fail(r.error());
    result = std::move(*r);
  }
  std::vector<model::Task> tasks = result.Tasks.value_or(std::vector<model::Task>{});
  if (wait_flag && !tasks.empty()) tasks = wait(**node, std::move(tasks));
  // Puts the states after the wait back into the result, so that the JSON of a batch shows them
  // and not those at submission.
  if (result.Tasks) result.Tasks = tasks;

  if (json) {
    // In the single case the vector holds exactly one task, so front() is valid.
    out(single ? model::ToJSON(tasks.front()) : model::ToJSON(result));
  } else {
    if (!result.Batch.ID.empty()) {
      sout() << i18n::T("cli.batch_added", {{"ID", result.Batch.ID}, {"Count", static_cast<std::int64_t>(tasks.size())}})
             << "\n";
    }
    for (const auto& t : tasks) {
      sout() << i18n::T("cli.added", {{"ID", t.ID}, {"Name", t.Name}, {"Status", statusText(t.Status)}}) << "\n";
    }
    // Links the node refused are listed one by one on the error stream; the accepted ones have
    // been printed above and stay added.
    for (const auto& f : result.Failed.value_or(std::vector<model::Failure>{})) {
      auto e = f.Error.value_or(model::Error{.Code = std::string(model::code::kInternal)});
      errorLine(f.Input + ": " + model::ErrorText(e));
    }
  }
  // A failed task gives 1 and wins over a pending one, which gives 2. Refused links matter only
  // while the code is still 0, so a task awaiting confirmation plus a bad link gives 2.
  int code = 0;
  for (const auto& t : tasks) {
    if (t.Status == model::kStatusFailed) code = 1;
    if (t.Status == model::kStatusPendingConfirm && code == 0) code = 2;
  }
  for (const auto& f : result.Failed.value_or(std::vector<model::Failure>{})) {
    std::string c = f.Error ? f.Error->Code : std::string(model::code::kInternal);
    // A duplicate is not counted as a failure. Of the other refusals, the first one sets the code
    // and the rest are skipped.
    if (c == model::code::kInputDuplicate || code != 0) continue;
    code = (c == model::code::kInputEmpty || c == model::code::kHandlerNone || c == model::code::kBTBadTorrent) ? 3 : 1;
  }
  return code;
}

int Run::ls(const std::vector<std::string>& args) {
  std::string statuses;
  std::int64_t limit = 0;
  OptionSet set("ls", serr());
  set.Text("status", &statuses);
  set.Int("limit", &limit);
  if (!set.Parse(args)) return 1;
  auto node = connect();
  if (!node) return fail(node.error());
  // Without --status the list is empty and no filter applies.
  auto listed = listTasks(**node, commaList(statuses), limit);
  if (!listed) return fail(listed.error());
  std::vector<model::Task> tasks = std::move(*listed);
  if (json) {
    base::Json j = base::Json::array();
    for (const auto& t : tasks) j.push_back(model::ToJSON(t));
    out(j);
    return 0;
  }
  if (tasks.empty()) {
    sout() << i18n::T("cli.no_tasks") << "\n";
    return 0;
  }
  Aligner a;
  a.Row(i18n::T("cli.ls.header"));
  for (const auto& t : tasks) {
    // An idle task gets an empty speed cell, but its tab stays so that the name keeps its column.
    a.Row(t.ID + "\t" + statusText(t.Status) + "\t" + base::Sprintf("%d%%", percent(t)) + "\t" +
          (t.Speed > 0 ? i18n::Speed(t.Speed) : "") + "\t" + t.Name);
  }
  a.Write(sout());
  return 0;
}

// Prints a batch for status(), which has already found it. In the text form, one failed task is
// enough for exit code 1.
int Run::batchStatus(const model::Batch& b) {
  if (json) {
    out(model::ToJSON(b));
    return 0;
  }
  Aligner a;
  a.Row(i18n::T("cli.field.batch") + "\t" + b.ID);
  a.Row(i18n::T("cli.field.progress") + "\t" +
        i18n::T("cli.batch.progress", {{"Done", b.Completed}, {"Total", b.Total}, {"Failed", b.Failed}}));
  if (b.Speed > 0) a.Row(i18n::T("cli.field.speed") + "\t" + i18n::Speed(b.Speed));
  a.Row(i18n::T("cli.field.path") + "\t" + b.SaveDir);
  a.Write(sout());
  return b.Failed > 0 ? 1 : 0;
}

// Takes one ID that may belong to a task or a batch; the task is tried first.
int Run::status(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    usage();
    return 1;
  }
  auto node = connect();
  if (!node) return fail(node.error());
  auto t = getTask(**node, args[0]);
  if (!t) {
    // Only a missing task leads to the second lookup; an unreachable node is reported at once. If
    // there is no such batch either, the error shown is still the one about the task.
    if (model::HasCode(t.error(), model::code::kTaskNotFound)) {
      if (auto b = getBatch(**node, args[0])) return batchStatus(*b);
    }
    return fail(t.error());
  }
  if (json) {
    out(model::ToJSON(*t));
    return 0;
  }
  Aligner a;
  auto row = [&](std::string_view key, const std::string& v) { a.Row(i18n::T(key) + "\t" + v); };
  if (!t->Name.empty()) row("cli.field.name", t->Name);
  row("cli.field.status", statusText(t->Status));
  row("cli.field.progress",
      base::Sprintf("%d%% · %s / %s", percent(*t), i18n::Bytes(t->Downloaded), i18n::Bytes(t->Size)));
  if (t->Speed > 0) row("cli.field.speed", i18n::Speed(t->Speed));
  if (!t->Input.empty()) row("cli.field.source", t->Input);
  // Until the task has a path of its own, its target folder is shown.
  row("cli.field.path", t->Path.empty() ? t->SaveDir : t->Path);
  if (t->Err) row("cli.field.error", model::ErrorText(*t->Err));
  // Builds one line from the parts that are present: the status, then the signer and the notarized
  // note after a dot, then the reason in brackets.
  if (const auto& s = t->Signature) {
    std::string v = i18n::T("signature." + s->Status);
    if (!s->Signer.empty()) v += " · " + s->Signer;
    if (s->Notarized) v += " · " + i18n::T("signature.notarized");
    if (!s->Reason.empty()) v += " (" + s->Reason + ")";
    row("cli.field.signature", v);
  }
  a.Write(sout());
  return 0;
}

// Serves pause, resume, rm and confirm with one set of options, of which --delete-files is used by
// rm and --reject by confirm.
int Run::control(const std::string& cmd, const std::vector<std::string>& args) {
  bool all = false, delete_files = false, reject = false;
  OptionSet set(cmd, serr());
  set.Switch("all", &all);
  set.Switch("delete-files", &delete_files);
  set.Switch("reject", &reject);
  auto ids = parseInterspersed(set, args);
  if (!ids) return 1;
  auto node = connect();
  if (!node) return fail(node.error());
  if (all) {
    // One call to the node covers all tasks; IDs given next to --all are not looked at.
    if (cmd == "pause") {
      (*node)->PauseAll();
      return 0;
    }
    if (cmd == "resume") {
      (*node)->ResumeAll();
      return 0;
    }
    // For rm and confirm, --all becomes a list of IDs, read without filter or limit and handled
    // one by one below.
    auto listed = listTasks(**node, {}, 0);
    if (!listed) return fail(listed.error());
    for (const auto& t : *listed) ids->push_back(t.ID);
  }
  if (ids->empty()) {
    usage();
    return 1;
  }
  int code = 0;
  // Goes through all IDs even after a failure, reporting each one as it occurs. The exit code is
  // that of the last failure; a later success does not reset it.
  for (const auto& id : *ids) {
    base::Error err;
    if (cmd == "rm") {
      err = (*node)->Remove(id, delete_files);
    } else if (cmd == "pause") {
      err = (*node)->Pause(id);
    } else if (cmd == "resume") {
      err = (*node)->Resume(id);
    } else {
      // Only confirm is left here, since Dispatch passes no command but these four. --reject
      // answers the question with no.
      err = (*node)->Confirm(id, !reject);
    }
    if (err) code = fail(err);
  }
  return code;
}

}  // namespace wendloft::cli
