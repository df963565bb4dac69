/*
 * Answers text, number and locale questions from the parsed catalogs with the help of ICU. The
 * constructor builds one Lang per catalog, holding its plural rules and formatters, and the
 * queries afterwards only read them. A text goes through Text, which sets the order of languages,
 * then Localize, which finds the message and lets Form pick its plural form, and last Fill, which
 * puts in the parameters. Builtin makes the one shared bundle on its first call.
 */
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/format.h"
#include "embed/locales.h"
#include "i18n/catalog.h"
#include "logx/log.h"

namespace wendloft::i18n {

namespace {

namespace nf = icu::number;

std::string ToUTF8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string CountText(const Param& p) {
  if (const auto* s = std::get_if<std::string>(&p)) return *s;
  return std::to_string(std::get<std::int64_t>(p));
}

// One catalog language with its plural rules and number formats.
struct Lang {
  // Borrowed from Impl::catalogs, which must neither go away nor move its elements while this
  // exists.
  const Catalog* catalog = nullptr;
  icu::Locale locale;
  icu::Locale likely;  // with the likely script and region filled in
  // Null when ICU has no rules to give; Form then fails and Text falls back to "other".
  std::unique_ptr<icu::PluralRules> plural;
  std::optional<nf::LocalizedNumberFormatter> plain;  // reads plural counts
  std::optional<nf::LocalizedNumberFormatter> one_decimal;
  std::optional<nf::LocalizedNumberFormatter> no_decimals;

  explicit Lang(const Catalog& c) : catalog(&c) {
    UErrorCode st = U_ZERO_ERROR;
    locale = icu::Locale::forLanguageTag(c.lang, st);
    // A file name that is no language tag still gets a working Lang, with the root locale's
    // formats.
    if (U_FAILURE(st)) locale = icu::Locale::getRoot();
    likely = locale;
    st = U_ZERO_ERROR;
    likely.addLikelySubtags(st);
    // ICU functions return at once when the status already holds a failure, so it is reset before
    // each independent step. A failure to add the likely subtags is tolerated.
    st = U_ZERO_ERROR;
    plural.reset(icu::PluralRules::forLocale(locale, st));
    if (U_FAILURE(st)) plural.reset();
    // Ties go to the even digit: 2.5 without decimals reads 2. The three formatters below each
    // derive from this one.
    auto f = nf::NumberFormatter::withLocale(locale).roundingMode(UNUM_ROUND_HALFEVEN);
    plain = f.grouping(UNUM_GROUPING_OFF);
    one_decimal = f.precision(nf::Precision::fixedFraction(1));
    no_decimals = f.precision(nf::Precision::integer());
  }

  const std::string& code() const { return catalog->lang; }

  // The plural form that the count picks: integers, or texts of decimal numbers
  // whose written fraction counts ("1.0" is not "one" in English).
  base::Result<std::string> Form(const Param& count) const {
    if (!plural) return base::Fail(base::Errorf("i18n: no plural rules for %q", code()));
    UErrorCode st = U_ZERO_ERROR;
    nf::FormattedNumber n;
    if (const auto* i = std::get_if<std::int64_t>(&count)) {
      n = plain->formatInt(*i, st);
    } else {
      // Keep the written fraction digits: they take part in the rules.
      const std::string& s = std::get<std::string>(count);
      // "1.50" has 4 - 1 - 1 = 2 fraction digits. Fixing that number keeps the trailing zero,
      // which formatting would otherwise drop before the rules see it.
      size_t dot = s.find('.');
      auto digits = static_cast<int32_t>(dot == std::string::npos ? 0 : s.size() - dot - 1);
      n = plain->precision(nf::Precision::fixedFraction(digits))
              .formatDecimal(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), st);
    }
    icu::UnicodeString form;
    // The status carries over from formatting, so the check below covers both a text that is no
    // number and a failed selection.
    if (U_SUCCESS(st)) form = plural->select(n, st);
    if (U_FAILURE(st)) return base::Fail(base::Errorf("i18n: bad plural count %q", CountText(count)));
    return ToUTF8(form);
  }
};

bool SameLanguageAndScript(const icu::Locale& a, const icu::Locale& b) {
  // The getters return C strings; the view makes this compare contents, not addresses.
  return std::string_view(a.getLanguage()) == b.getLanguage() &&
         std::string_view(a.getScript()) == b.getScript();
}

}  // namespace

struct Bundle::Impl {
  // Declared before langs, whose elements point into it, so it is destroyed after them.
  std::vector<Catalog> catalogs;
  std::vector<std::unique_ptr<Lang>> langs;

  const Lang* Find(std::string_view code) const {
    for (const auto& l : langs) {
      if (l->code() == code) return l.get();
    }
    return nullptr;
  }

  // The first language in the order that has the key decides. If that message lacks the wanted
  // form, the call fails and does not move on to the next language.
  base::Result<std::string> Localize(std::span<const Lang* const> order, std::string_view lang,
                                     std::string_view key, const Params& params,
                                     const Param* count) const {
    for (const Lang* l : order) {
      auto it = l->catalog->messages.find(key);
      if (it == l->catalog->messages.end()) continue;
      std::string form = "other";
      if (count) {
        auto f = l->Form(*count);
        if (!f) return base::Fail(f.error());
        form = std::move(*f);
      }
      auto text = it->second.forms.find(form);
      if (text == it->second.forms.end()) {
        return base::Fail(
            base::Errorf("i18n: message %q has no plural form %q in %q", key, form, l->code()));
      }
      return Fill(text->second, params);
    }
    return base::Fail(base::Errorf("i18n: message %q not found in language %q", key, lang));
  }
};

// The catalogs must be in their final place before the loop, because each Lang keeps a pointer to
// its element.
Bundle::Bundle(std::vector<Catalog> catalogs) : impl_(std::make_unique<Impl>()) {
  impl_->catalogs = std::move(catalogs);
  for (const Catalog& c : impl_->catalogs) impl_->langs.push_back(std::make_unique<Lang>(c));
}

// Defined here because deleting Impl needs its complete type, which the header does not have.
Bundle::~Bundle() = default;

const std::vector<Catalog>& Bundle::catalogs() const { return impl_->catalogs; }

std::string Bundle::Match(std::string_view tag) const {
  const std::string fallback(kSourceLanguage);
  // A POSIX locale name: cut its encoding or modifier, "_" for "-".
  std::string t(tag.substr(0, tag.find_first_of(".@")));
  for (char& ch : t) {
    if (ch == '_') ch = '-';
  }
  // These names mean no particular language. "en_US.UTF-8", in contrast, has become "en-US" by now
  // and goes on to ICU.
  if (t.empty() || t == "C" || t == "POSIX") return fallback;
  UErrorCode st = U_ZERO_ERROR;
  icu::Locale want = icu::Locale::forLanguageTag(t, st);
  if (U_FAILURE(st) || want.isBogus()) return fallback;
  std::string_view lang = want.getLanguage();
  if (lang.empty() || lang == "und") return fallback;
  // Adds the script that a tag leaves out: "zh-TW" becomes Chinese in traditional script, so it
  // cannot match a catalog in simplified script.
  want.addLikelySubtags(st);
  if (U_FAILURE(st)) return fallback;
  const Lang* close = nullptr;
  for (const auto& l : impl_->langs) {
    if (!SameLanguageAndScript(want, l->likely)) continue;
    // The same region wins at once; otherwise the first catalog with the language and script is
    // kept, so the catalogs' order decides.
    if (std::string_view(want.getCountry()) == l->likely.getCountry()) return l->code();
    if (!close) close = l.get();
  }
  return close ? close->code() : fallback;
}

std::string Bundle::Text(std::string_view lang, std::string_view key, const Params& params) const {
  const Lang* order[2] = {impl_->Find(lang), impl_->Find(kSourceLanguage)};
  std::span<const Lang* const> list(order, 2);
  // Leaves only the source language when lang has no catalog or is the source itself, which saves
  // a second search.
  if (!order[0] || order[0] == order[1]) list = list.subspan(1);
  // With neither catalog present the list is empty, Localize fails, and the caller gets the key
  // back.
  if (!list.front()) list = {};

  auto c = params.find("Count");
  const Param* count = c == params.end() ? nullptr : &c->second;
  // A plain text has only the form "other". With a Count of 1 in English this call fails for want
  // of "one", and the retry without a count finds the text.
  auto r = impl_->Localize(list, lang, key, params, count);
  // The language may lack the form the count picks: the "other" form or plain text then.
  if (!r && count) r = impl_->Localize(list, lang, key, params, nullptr);
  if (!r) {
    logx::Warn("i18n: missing message", {{"id", key}, {"lang", lang}, {"err", r.error()}});
    return std::string(key);
  }
  return std::move(*r);
}

std::string Bundle::Number(std::string_view lang, double v, bool one_decimal) const {
  const Lang* l = impl_->Find(lang);
  if (!l) l = impl_->Find(kSourceLanguage);
  if (l) {
    UErrorCode st = U_ZERO_ERROR;
    // One status serves both formatting and conversion; if either fails, the plain Sprintf below
    // gives the number without any locale.
    const auto& f = one_decimal ? *l->one_decimal : *l->no_decimals;
    std::string out = ToUTF8(f.formatDouble(v, st).toString(st));
    if (U_SUCCESS(st)) return out;
  }
  return base::Sprintf(one_decimal ? "%.1f" : "%.0f", v);
}

const Bundle& Builtin() {
  static const Bundle* bundle = [] {
    auto r = ParseCatalogs(embed::locales());
    if (!r) {
      // The catalogs are part of the program: without them it cannot show anything.
      std::fprintf(stderr, "%s\n", r.error().Text().c_str());
      // Ends the process without running destructors or exit handlers.
      std::_Exit(2);
    }
    return new Bundle(std::move(*r));  // kept for the whole process
  }();
  return *bundle;
}

}  // namespace wendloft::i18n
