// Message catalogs and localised formatting.
//
// Every text users see comes from a catalog by a dotted key, filled from named
// parameters ("{{.Name}}"), in Simplified Chinese ("zh-CN", the source language
// and the fallback) or English ("en"). A "Count" parameter picks the plural form.
//
//   i18n::T("error.bt.port", {{"Port", 51735}})
//   i18n::Bytes(1536)  // "1.5 KB"
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/time.h"

namespace wendloft::i18n {

// A parameter: a text or an integer (written as plain decimal digits).
using Param = std::variant<std::string, std::int64_t>;
using Params = std::map<std::string, Param, std::less<>>;

inline constexpr std::string_view kSourceLanguage = "zh-CN";

// The text of the key in the current language (then in zh-CN). A key found nowhere
// comes back as itself, and a warning "i18n: missing message" is logged.
std::string T(std::string_view key, const Params& params = {});
// As T, in the given language (a code or tag, matched as SetLanguage matches it),
// without touching the current language.
std::string TIn(std::string_view lang, std::string_view key, const Params& params = {});

// Makes the catalog language closest to a locale name or BCP 47 tag current
// ("en_US.UTF-8" and "en-GB" give "en"; "C", "", French give "zh-CN").
void SetLanguage(std::string_view tag);
// The current language code: "zh-CN" or "en".
std::string Language();
// The languages offered to users: "zh-CN", "en".
std::vector<std::string> Supported();
// The catalog language that a locale name or tag gives, without changing anything.
std::string MatchLanguage(std::string_view tag);

// Turns the 12-hour clock on exactly when cycle is 12.
void SetHourCycle(int cycle);
// The development switch that passes every text of T through Pseudo; off at start.
void SetPseudo(bool on);

// A size in steps of 1024: "1,023 B", "1.5 KB", "100 KB", "1,024 TB".
std::string Bytes(std::int64_t n);
// A speed: "1.5 KB/s".
std::string Speed(std::int64_t bytes_per_second);
struct SpeedText {
  std::string number;  // "1.5"
  std::string unit;    // "KB/s"
};
// The number and the unit of Speed apart.
SpeedText SpeedParts(std::int64_t bytes_per_second);
// A time span: "1 sec", "2 min", "1.5 hr".
std::string Duration(base::Duration d);
// How long ago a moment was, given the span since it: "just now", "1 hr ago".
std::string Ago(base::Duration since);
// The time of day: "09:05", or "9:05 AM" with the 12-hour clock.
std::string Clock(base::Time t);
// A moment as a time of day relative to today: the clock, "tomorrow 09:05", "Fri 09:05".
std::string At(base::Time t, base::Time now);
// The pseudo-localised text: "⟦", the text, dots, "⟧".
std::string Pseudo(std::string_view s);

// The text of a coded error in the current language: "error." and the code filled
// from the parameters; "error.internal" when the code is empty.
std::string ErrorMessage(std::string_view code, const Params& params = {});
// As ErrorMessage, in the given language.
std::string ErrorMessageIn(std::string_view lang, std::string_view code, const Params& params = {});

}  // namespace wendloft::i18n
