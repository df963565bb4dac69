// The case file, decoded strictly: every object lists the keys it may hold, and a value of
// another type fails with the path of the member ("engine_cases.0.exchanges.1.times").
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>

#include "base/file.h"
#include "base/format.h"
#include "ext/exttest/exttest.h"

namespace wendloft::exttest {
namespace {

using Doc = nlohmann::json;

// Serves the error texts only. Signed, unsigned and floating numbers are separate types in the
// library and all fall to the default.
const char* kindOf(const Doc& j) {
  switch (j.type()) {
    case Doc::value_t::null:
      return "null";
    case Doc::value_t::boolean:
      return "bool";
    case Doc::value_t::string:
      return "string";
    case Doc::value_t::array:
      return "array";
    case Doc::value_t::object:
      return "object";
    default:
      return "number";
  }
}

// Walks one document; the first problem wins and stops the walk.
class decoder {
 public:
  // The methods return nothing, so a caller has to look here after the walk; until then the
  // decoded values may be partial.
  const base::Error& err() const { return err_; }

  // An object whose members go to fields by key; any other key is a failure.
  void object(const Doc& j, const std::string& path,
              const std::map<std::string_view, std::function<void(const Doc&, const std::string&)>>& fields) {
    if (err_) return;
    // Null counts as a missing key: the handlers do not run, and the target keeps what it held
    // before. The readers of single values below treat it the same way.
    if (j.is_null()) return;
    if (!j.is_object()) return typeError(j, path, "an object");
    // The library keeps members sorted by key, so with two bad members the alphabetically first
    // one is reported, not the one that stands first in the file.
    for (const auto& [k, v] : j.items()) {
      // A handler may have failed in the round before; without this check the walk would go on
      // through the remaining members.
      if (err_) return;
      auto it = fields.find(k);
      if (it == fields.end()) {
        // Names the object that holds the key, not the key's own path: a stray "tims" in the first
        // case is reported as being in cases.0.
        err_ = base::Errorf("json: unknown key %q in %s", k, path.empty() ? std::string("the file") : path);
        return;
      }
      it->second(v, join(path, k));
    }
  }

  // A map of any keys; each value through fn.
  void map(const Doc& j, const std::string& path, const std::function<void(const std::string&, const Doc&, const std::string&)>& fn) {
    if (err_) return;
    if (j.is_null()) return;
    if (!j.is_object()) return typeError(j, path, "an object");
    for (const auto& [k, v] : j.items()) {
      if (err_) return;
      fn(k, v, join(path, k));
    }
  }

  void array(const Doc& j, const std::string& path, const std::function<void(const Doc&, const std::string&)>& fn) {
    if (err_) return;
    if (j.is_null()) return;
    if (!j.is_array()) return typeError(j, path, "an array");
    // The index becomes a path component, so the second element of "cases" is cases.1.
    for (size_t i = 0; i < j.size(); ++i) {
      if (err_) return;
      fn(j[i], join(path, std::to_string(i)));
    }
  }

  void text(const Doc& j, const std::string& path, std::string& out) {
    if (err_ || j.is_null()) return;
    if (!j.is_string()) return typeError(j, path, "a string");
    out = j.get<std::string>();
  }

  void flag(const Doc& j, const std::string& path, bool& out) {
    if (err_ || j.is_null()) return;
    if (!j.is_boolean()) return typeError(j, path, "a bool");
    out = j.get<bool>();
  }

  // Takes a value only if it fits I, so the casts below cannot change it. A number out of range or
  // one written with a fraction, such as 3.0, ends in the type error at the bottom, which then
  // reads "is number, want an integer".
  template <class I>
  void integer(const Doc& j, const std::string& path, I& out) {
    if (err_ || j.is_null()) return;
    // The parser stores negative numbers as signed and the others as unsigned, so -1 comes through
    // here and 200 through the branch below.
    if (j.is_number_integer() && !j.is_number_unsigned()) {
      const auto v = j.get<std::int64_t>();
      if (v >= std::numeric_limits<I>::min() && v <= std::numeric_limits<I>::max()) {
        out = static_cast<I>(v);
        return;
      }
    } else if (j.is_number_unsigned()) {
      const auto v = j.get<std::uint64_t>();
      // The limit is widened to unsigned before comparing, which keeps the comparison free of sign
      // conversion. For a 64-bit signed I, 9223372036854775807 still fits and 9223372036854775808
      // does not.
      if (v <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        out = static_cast<I>(v);
        return;
      }
    }
    typeError(j, path, "an integer");
  }

  void number(const Doc& j, const std::string& path, double& out) {
    if (err_ || j.is_null()) return;
    // Whole numbers pass as well: 90 becomes 90.0.
    if (!j.is_number()) return typeError(j, path, "a number");
    out = j.get<double>();
  }

  void texts(const Doc& j, const std::string& path, std::vector<std::string>& out) {
    // Cleared before anything is checked, so null gives an empty list here rather than leaving the
    // old one.
    out.clear();
    // The element is added before its value is read, so a null inside the list stays as an empty
    // string and the positions match the file.
    array(j, path, [&](const Doc& v, const std::string& p) { text(v, p, out.emplace_back()); });
  }

  // Keeps "not given" apart from "given but empty": null leaves out as it was, while [] sets it to
  // an empty list.
  void optTexts(const Doc& j, const std::string& path, std::optional<std::vector<std::string>>& out) {
    if (j.is_null()) return;
    std::vector<std::string> v;
    texts(j, path, v);
    // Also reached after a failure, with whatever was read up to then; DecodeCases returns the
    // error instead of the file in that case.
    out = std::move(v);
  }

  void textMap(const Doc& j, const std::string& path, StringMap& out) {
    // Indexing creates the entry before the value is read, so {"a": null} yields a with an empty
    // string. Entries already in out are kept, unlike in texts.
    map(j, path, [&](const std::string& k, const Doc& v, const std::string& p) { text(v, p, out[k]); });
  }

  void optTextMap(const Doc& j, const std::string& path, std::optional<StringMap>& out) {
    // As with optTexts, null leaves out alone, while {} sets it to an empty map.
    if (j.is_null()) return;
    StringMap m;
    textMap(j, path, m);
    out = std::move(m);
  }

  // Any value, kept as its JSON text.
  void raw(const Doc& j, std::optional<std::string>& out) {
    if (err_) return;
    // Null is a value here and is stored as the text "null", so only a missing key leaves out
    // unset. The text is written afresh, without spaces and with sorted keys: { "b": 1, "a": 2 }
    // becomes {"a":2,"b":1}.
    out = j.dump();
  }

 private:
  static std::string join(const std::string& path, std::string_view key) {
    // The top level has an empty path, and the test keeps its members from starting with a dot:
    // "cases", then "cases.0", then "cases.0.name".
    return path.empty() ? std::string(key) : path + "." + std::string(key);
  }

  void typeError(const Doc& j, const std::string& path, std::string_view want) {
    // Keeps the first error. An empty path can only mean the top-level value, which is called "the
    // file".
    if (!err_) err_ = base::Errorf("json: %s is %s, want %s", path.empty() ? std::string("the file") : path, kindOf(j), want);
  }

  // Shared by the whole walk and set at most once. Because nested readers use the same decoder, a
  // failure deep inside also stops the loops of the objects and arrays around it.
  base::Error err_;
};

// The pattern of the functions below: a table ties each permitted key to a handler that writes
// straight into the result. A key absent from the file leaves its field at the default, and a new
// field needs its entry here, or files that use it fail as having an unknown key.
void route(decoder& d, const Doc& j, const std::string& path, Route& r) {
  d.object(j, path,
           {{"file", [&](const Doc& v, const std::string& p) { d.text(v, p, r.File); }},
            {"type", [&](const Doc& v, const std::string& p) { d.text(v, p, r.Type); }},
            {"status", [&](const Doc& v, const std::string& p) { d.integer(v, p, r.Status); }},
            {"location", [&](const Doc& v, const std::string& p) { d.text(v, p, r.Location); }},
            {"headers", [&](const Doc& v, const std::string& p) { d.textMap(v, p, r.Headers); }}});
}

// Optional parts are built in a local and assigned at the end, so they count as present only when
// the file gives them a value.
void want(decoder& d, const Doc& j, const std::string& path, Want& w) {
  d.object(
      j, path,
      {{"url", [&](const Doc& v, const std::string& p) { d.text(v, p, w.URL); }},
       {"protocol", [&](const Doc& v, const std::string& p) { d.text(v, p, w.Protocol); }},
       {"filename", [&](const Doc& v, const std::string& p) { d.text(v, p, w.Filename); }},
       {"size", [&](const Doc& v, const std::string& p) { d.integer(v, p, w.Size); }},
       {"header", [&](const Doc& v, const std::string& p) { d.optTextMap(v, p, w.Header); }},
       {"checksum",
        [&](const Doc& v, const std::string& p) {
          // Without this test a null would reach the assignment below and set a checksum with
          // default members. An empty object does just that, since it counts as given.
          if (v.is_null()) return;
          Checksum c;
          d.object(v, p,
                   {{"algo", [&](const Doc& x, const std::string& q) { d.text(x, q, c.Algo); }},
                    {"value", [&](const Doc& x, const std::string& q) { d.text(x, q, c.Value); }}});
          w.Checksum = c;
        }},
       {"meta", [&](const Doc& v, const std::string& p) { d.optTextMap(v, p, w.Meta); }},
       {"media",
        [&](const Doc& v, const std::string& p) {
          // Same rule as for the checksum: null means no media expectation, {} means one with its
          // members at their defaults.
          if (v.is_null()) return;
          Media m;
          d.object(v, p,
                   {{"title", [&](const Doc& x, const std::string& q) { d.text(x, q, m.Title); }},
                    {"duration", [&](const Doc& x, const std::string& q) { d.number(x, q, m.Duration); }},
                    {"uploader", [&](const Doc& x, const std::string& q) { d.text(x, q, m.Uploader); }},
                    {"qualities",
                     [&](const Doc& x, const std::string& q) {
                       // Returns before the list is assigned, so null leaves Qualities alone while
                       // [] replaces it with an empty list.
                       if (x.is_null()) return;
                       std::vector<std::int64_t> list;
                       d.array(x, q, [&](const Doc& e, const std::string& r) { d.integer(e, r, list.emplace_back()); });
                       m.Qualities = std::move(list);
                     }},
                    {"subtitles", [&](const Doc& x, const std::string& q) { d.optTexts(x, q, m.Subtitles); }}});
          w.Media = m;
        }},
       {"playlist", [&](const Doc& v, const std::string& p) { d.flag(v, p, w.Playlist); }}});
}

// Checks keys and types only. No key is required, so a case without a name or handler is decoded
// with those fields at their defaults.
void resolveCase(decoder& d, const Doc& j, const std::string& path, Case& c) {
  d.object(
      j, path,
      {{"name", [&](const Doc& v, const std::string& p) { d.text(v, p, c.Name); }},
       {"handler", [&](const Doc& v, const std::string& p) { d.text(v, p, c.Handler); }},
       {"input", [&](const Doc& v, const std::string& p) { d.text(v, p, c.Input); }},
       {"settings", [&](const Doc& v, const std::string& p) { d.textMap(v, p, c.Settings); }},
       {"platform", [&](const Doc& v, const std::string& p) { d.text(v, p, c.Platform); }},
       {"options",
        [&](const Doc& v, const std::string& p) {
          // Each option name gets an entry even when its value is null; the list is then empty.
          d.map(v, p, [&](const std::string& k, const Doc& x, const std::string& q) { d.texts(x, q, c.Options[k]); });
        }},
       {"want",
        [&](const Doc& v, const std::string& p) {
          // The element is appended first and filled in place, so a null in the array still counts
          // as one result, with its fields at their defaults.
          d.array(v, p, [&](const Doc& x, const std::string& q) { want(d, x, q, c.Want.emplace_back()); });
        }},
       {"want_options", [&](const Doc& v, const std::string& p) { d.optTexts(v, p, c.WantOptions); }},
       {"want_choices",
        [&](const Doc& v, const std::string& p) {
          d.map(v, p, [&](const std::string& k, const Doc& x, const std::string& q) {
            // Taken before the object is read, so a name with a null value still has an entry,
            // with neither values nor default filled in.
            Choice& ch = c.WantChoices[k];
            d.object(x, q,
                     {{"values", [&](const Doc& y, const std::string& r) { d.optTexts(y, r, ch.Values); }},
                      {"default", [&](const Doc& y, const std::string& r) { d.optTexts(y, r, ch.Default); }}});
          });
        }},
       {"error", [&](const Doc& v, const std::string& p) { d.text(v, p, c.Error); }},
       {"error_detail", [&](const Doc& v, const std::string& p) { d.text(v, p, c.ErrorDetail); }},
       {"requests", [&](const Doc& v, const std::string& p) { d.optTexts(v, p, c.Requests); }},
       {"forced", [&](const Doc& v, const std::string& p) { d.flag(v, p, c.Forced); }},
       {"offline", [&](const Doc& v, const std::string& p) { d.flag(v, p, c.Offline); }}});
}

// The ways to give a reply body are not exclusive here: file, body and body_json are stored side
// by side if a file has them all. body_json may be any JSON value and is kept as text, null
// included.
void exchange(decoder& d, const Doc& j, const std::string& path, Exchange& e) {
  d.object(j, path,
           {{"match", [&](const Doc& v, const std::string& p) { d.text(v, p, e.Match); }},
            {"body_contains", [&](const Doc& v, const std::string& p) { d.texts(v, p, e.BodyContains); }},
            {"body_excludes", [&](const Doc& v, const std::string& p) { d.texts(v, p, e.BodyExcludes); }},
            {"header_contains", [&](const Doc& v, const std::string& p) { d.textMap(v, p, e.HeaderContains); }},
            {"times", [&](const Doc& v, const std::string& p) { d.integer(v, p, e.Times); }},
            {"optional", [&](const Doc& v, const std::string& p) { d.flag(v, p, e.Optional); }},
            {"status", [&](const Doc& v, const std::string& p) { d.integer(v, p, e.Status); }},
            {"file", [&](const Doc& v, const std::string& p) { d.text(v, p, e.File); }},
            {"body", [&](const Doc& v, const std::string& p) { d.text(v, p, e.Body); }},
            {"body_json", [&](const Doc& v, const std::string&) { d.raw(v, e.BodyJSON); }},
            {"headers", [&](const Doc& v, const std::string& p) { d.textMap(v, p, e.Headers); }}});
}

void engineCase(decoder& d, const Doc& j, const std::string& path, EngineCase& c) {
  d.object(
      j, path,
      {{"name", [&](const Doc& v, const std::string& p) { d.text(v, p, c.Name); }},
       {"engine", [&](const Doc& v, const std::string& p) { d.text(v, p, c.Engine); }},
       {"action", [&](const Doc& v, const std::string& p) { d.text(v, p, c.Action); }},
       {"settings", [&](const Doc& v, const std::string& p) { d.textMap(v, p, c.Settings); }},
       {"job",
        [&](const Doc& v, const std::string& p) {
          // Writes directly into the case, so a missing or null job leaves the default one and
          // cannot be told from an empty object afterwards.
          EngineJobCase& job = c.Job;
          d.object(v, p,
                   {{"url", [&](const Doc& x, const std::string& q) { d.text(x, q, job.URL); }},
                    {"filename", [&](const Doc& x, const std::string& q) { d.text(x, q, job.Filename); }},
                    {"protocol", [&](const Doc& x, const std::string& q) { d.text(x, q, job.Protocol); }},
                    {"torrent_base64", [&](const Doc& x, const std::string& q) { d.text(x, q, job.TorrentBase64); }},
                    {"state", [&](const Doc& x, const std::string&) { d.raw(x, job.State); }},
                    {"delete_files", [&](const Doc& x, const std::string& q) { d.flag(x, q, job.DeleteFiles); }},
                    {"size", [&](const Doc& x, const std::string& q) { d.integer(x, q, job.Size); }},
                    {"headers", [&](const Doc& x, const std::string& q) { d.textMap(x, q, job.Headers); }}});
        }},
       {"exchanges",
        [&](const Doc& v, const std::string& p) {
          // Appended in file order, and the position shows up in error paths such as
          // engine_cases.0.exchanges.1.times.
          d.array(v, p, [&](const Doc& x, const std::string& q) { exchange(d, x, q, c.Exchanges.emplace_back()); });
        }},
       {"want_requests", [&](const Doc& v, const std::string& p) { d.optTexts(v, p, c.WantRequests); }},
       {"want_remote", [&](const Doc& v, const std::string& p) { d.text(v, p, c.WantRemote); }},
       {"want_state", [&](const Doc& v, const std::string&) { d.raw(v, c.WantState); }},
       {"want_progress",
        [&](const Doc& v, const std::string& p) {
          // Keeps a null from setting an expectation with nothing in it.
          if (v.is_null()) return;
          WantProgress w;
          d.object(v, p,
                   {{"downloaded",
                     [&](const Doc& x, const std::string& q) {
                       // emplace() alone would already make the value present as 0, so null is
                       // tested first: "downloaded": 0 expects zero, "downloaded": null expects
                       // nothing. The two members below follow the same rule.
                       if (!x.is_null()) d.integer(x, q, w.Downloaded.emplace());
                     }},
                    {"size",
                     [&](const Doc& x, const std::string& q) {
                       if (!x.is_null()) d.integer(x, q, w.Size.emplace());
                     }},
                    {"remote",
                     [&](const Doc& x, const std::string& q) {
                       if (!x.is_null()) d.text(x, q, w.Remote.emplace());
                     }}});
          c.WantProgress = w;
        }},
       {"error", [&](const Doc& v, const std::string& p) { d.text(v, p, c.Error); }},
       {"error_detail", [&](const Doc& v, const std::string& p) { d.text(v, p, c.ErrorDetail); }}});
}

// The match words are a plain list, so a missing, null or empty "match" all come out as an empty
// one.
void programRoute(decoder& d, const Doc& j, const std::string& path, ProgramRoute& r) {
  d.object(j, path,
           {{"match", [&](const Doc& v, const std::string& p) { d.texts(v, p, r.Match); }},
            {"stdout", [&](const Doc& v, const std::string& p) { d.text(v, p, r.Stdout); }},
            {"stdout_file", [&](const Doc& v, const std::string& p) { d.text(v, p, r.StdoutFile); }},
            {"stderr", [&](const Doc& v, const std::string& p) { d.text(v, p, r.Stderr); }},
            {"code", [&](const Doc& v, const std::string& p) { d.integer(v, p, r.Code); }}});
}

}  // namespace

base::Result<File> DecodeCases(std::string_view bytes) {
  // The first value only: whatever follows it is not read.
  Doc doc;
  // The library reports malformed text, and empty input too, by throwing; the catch turns that
  // into an ordinary error result.
  try {
    std::istringstream in{std::string(bytes)};
    in >> doc;
  } catch (const Doc::exception& e) {
    return base::Fail(base::Errorf("json: %s", e.what()));
  }
  File f;
  decoder d;
  // Tested here because decoder::object takes null as a missing value: a file holding just null
  // would otherwise pass as one without any cases.
  if (!doc.is_object()) {
    return base::Fail(base::Errorf("json: the file is %s, want an object", kindOf(doc)));
  }
  d.object(
      doc, "",
      {{"routes",
        [&](const Doc& v, const std::string& p) {
          // Starts from the empty path, so the file of a route named "/a" is reported as
          // routes./a.file.
          d.map(v, p, [&](const std::string& k, const Doc& x, const std::string& q) { route(d, x, q, f.Routes[k]); });
        }},
       {"cases",
        [&](const Doc& v, const std::string& p) {
          d.array(v, p, [&](const Doc& x, const std::string& q) { resolveCase(d, x, q, f.Cases.emplace_back()); });
        }},
       {"match",
        [&](const Doc& v, const std::string& p) {
          d.map(v, p, [&](const std::string& k, const Doc& x, const std::string& q) {
            // Bound before the object is read, so a key with null still gets an entry, with both
            // lists as they were created.
            MatchExample& m = f.Match[k];
            d.object(x, q,
                     {{"yes", [&](const Doc& y, const std::string& r) { d.texts(y, r, m.Yes); }},
                      {"no", [&](const Doc& y, const std::string& r) { d.texts(y, r, m.No); }}});
          });
        }},
       {"programs",
        [&](const Doc& v, const std::string& p) {
          d.map(v, p, [&](const std::string& k, const Doc& x, const std::string& q) {
            // A program listed with null or [] still gets an entry with no routes, which differs
            // from a program that is not listed at all.
            auto& list = f.Programs[k];
            d.array(x, q, [&](const Doc& y, const std::string& r) { programRoute(d, y, r, list.emplace_back()); });
          });
        }},
       {"engine_cases", [&](const Doc& v, const std::string& p) {
          d.array(v, p, [&](const Doc& x, const std::string& q) { engineCase(d, x, q, f.EngineCases.emplace_back()); });
        }}});
  // The one place where the walk's outcome is checked. On failure f may be half filled and is
  // dropped.
  if (d.err()) return base::Fail(d.err());
  return f;
}

// Both failures name the cases file, in different words: one says that the plugin needs it, when
// it cannot be read, and the other puts its name before the decoding error, as in "json:
// cases.0.name is number, want a string".
base::Result<File> ReadCases(const std::string& dir) {
  const std::string path = (std::filesystem::path(dir) / std::filesystem::path(std::string(kCasesFile))).string();
  auto bytes = base::ReadFile(path, kMaxCasesBytes);
  if (!bytes) return base::Fail(base::Errorf("a plugin needs %s: %w", kCasesFile, bytes.error()));
  auto f = DecodeCases(*bytes);
  if (!f) return base::Fail(base::Errorf("%s: %w", kCasesFile, f.error()));
  return f;
}

}  // namespace wendloft::exttest
