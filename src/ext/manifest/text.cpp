// Translated texts of a manifest: the locale files first, then the manifest's own texts.
#include <algorithm>

#include "base/ascii.h"
#include "base/utf8.h"
#include "ext/manifest/manifest.h"

namespace wendloft::manifest {

namespace {

// Takes the text up to the next "." off the front of key; false when nothing is left.
bool nextPart(std::string_view& key, std::string_view& part) {
  // The key is consumed as it is read: "video.name" yields "video" and leaves "name", and a key
  // without a dot is taken whole and leaves nothing.
  if (key.empty()) return false;
  const size_t dot = key.find('.');
  part = key.substr(0, dot);
  key = dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
  return true;
}

// Resolves id.name, id.options.key and id.options.key.values.value; other shapes give "". For
// "video.options.speed.values.1.5x" four parts are taken and "1.5x" remains as the value.
std::string handlerText(const Manifest& m, std::string_view rest) {
  std::string_view id, what;
  if (!nextPart(rest, id) || !nextPart(rest, what)) return "";
  auto h = std::find_if(m.Handlers.begin(), m.Handlers.end(), [&](const Handler& x) { return x.ID == id; });
  if (h == m.Handlers.end()) return "";
  if (what == "name") return rest.empty() ? h->Name : "";
  std::string_view key;
  if (what != "options" || !nextPart(rest, key)) return "";
  auto o = std::find_if(h->Options.begin(), h->Options.end(), [&](const HandlerOption& x) { return x.Key == key; });
  if (o == h->Options.end()) return "";
  if (rest.empty()) return o->Label;
  std::string_view values;
  if (!nextPart(rest, values) || values != "values" || rest.empty()) return "";
  // The value is the rest of the key, dots and all.
  for (const HandlerOptionValue& v : o->Values)
    if (v.Value == rest) return v.Label.empty() ? v.Value : v.Label;
  return "";
}

std::string settingText(const Manifest& m, std::string_view rest) {
  std::string_view key, what;
  if (!nextPart(rest, key) || !nextPart(rest, what)) return "";
  auto s = std::find_if(m.Settings.begin(), m.Settings.end(), [&](const Setting& x) { return x.Key == key; });
  if (s == m.Settings.end()) return "";
  if (what == "label") return rest.empty() ? s->Label : "";
  if (what == "description") return rest.empty() ? s->Description : "";
  if (what != "options" || rest.empty()) return "";
  // The rest is compared whole, so a value may contain dots. An empty label is returned as it is,
  // without falling back to the value.
  for (const Option& o : s->Options)
    if (o.Value == rest) return o.Label;
  return "";
}

// The manifest's own text of a key.
std::string ownText(const Manifest& m, std::string_view key) {
  // Whole keys are compared before nextPart eats into the key, so "name.x" finds nothing.
  if (key == "name") return m.Name;
  if (key == "description") return m.Description;
  std::string_view first;
  if (!nextPart(key, first)) return "";
  if (first == "handlers") return handlerText(m, key);
  if (first == "settings") return settingText(m, key);
  return "";
}

}  // namespace

// Lookups in LocaleTexts are exact, so a requested tag needs this form first: " zh_CN" becomes
// "zh-cn".
std::string NormalizeLanguage(std::string_view tag) {
  std::string out = base::ToLowerASCII(base::TrimSpace(tag));
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

std::vector<std::string> Manifest::Languages() const {
  std::vector<std::string> out;
  out.reserve(LocaleTexts.size());
  for (const auto& [tag, texts] : LocaleTexts) out.push_back(tag);
  return out;
}

std::string Manifest::Text(std::string_view language, std::string_view key) const {
  std::vector<std::string> chain;
  // Cuts the tag from the right: "zh-hant-hk" gives itself, "zh-hant" and "zh". An empty language
  // leaves the chain empty.
  for (std::string tag = NormalizeLanguage(language); !tag.empty();) {
    chain.push_back(tag);
    const size_t dash = tag.rfind('-');
    if (dash == std::string::npos) break;
    tag.resize(dash);
  }
  if (!chain.empty()) {
    // A copy, because the push_back below may reallocate the chain and would leave a reference
    // dangling.
    const std::string base = chain.back();
    for (const auto& [tag, texts] : LocaleTexts) {
      // Compares the whole primary part, so "zh" takes in "zh-cn" but not a tag that merely begins
      // with the same letters.
      if (std::string_view(tag).substr(0, tag.find('-')) != base) continue;
      if (std::find(chain.begin(), chain.end(), tag) == chain.end()) chain.push_back(tag);
    }
  }
  // English may already be in the chain; looking it up twice changes nothing.
  chain.push_back("en");
  for (const std::string& tag : chain) {
    auto texts = LocaleTexts.find(tag);
    if (texts == LocaleTexts.end()) continue;
    auto text = texts->second.find(std::string(key));
    // An empty translation counts as missing, so the search goes on to the next language.
    if (text != texts->second.end() && !text->second.empty()) return text->second;
  }
  return ownText(*this, key);
}

// Keys come from all locales, not just the requested one, while Text picks each value. Keys known
// only to the manifest's own texts are not listed.
std::map<std::string, std::string> Manifest::Strings(std::string_view language) const {
  std::map<std::string, std::string> out;
  for (const auto& [tag, texts] : LocaleTexts) {
    for (const auto& [key, unused] : texts) {
      if (out.contains(key)) continue;
      std::string text = Text(language, key);
      if (!text.empty()) out.emplace(key, std::move(text));
    }
  }
  return out;
}

}  // namespace wendloft::manifest
