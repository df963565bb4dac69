/*
 * Turns the raw bytes of zip entry names into UTF-8 through ICU converters. The nameDecoder
 * constructor adds up scoreName over the names that are not UTF-8, once per candidate page, and
 * keeps the best page; decode then converts with that page, so the guess rests on all the names
 * given. unicodePath stands apart from the guess and takes a name from an entry's extra field.
 * Converters are opened anew for each conversion, so calls share no state.
 */
#include "postproc/unpack/name_decode.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>
#include <zlib.h>

#include <memory>

#include "postproc/unpack/zip/directory.h"

namespace wendloft::unpack {

namespace {

const char* converterName(codePage cp) {
  switch (cp) {
    case codePage::kGBK:
      return "GBK";
    case codePage::kShiftJIS:
      return "Shift_JIS";
    case codePage::kBig5:
      return "Big5";
    case codePage::kEUCKR:
      return "EUC-KR";
  }
  return "GBK";
}

struct convClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// Every sequence a converter cannot map becomes U+FFFD.
void replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                 UErrorCode* err) {
  // The later reasons are reset, close and clone notices, which carry no bytes to replace.
  if (reason > UCNV_IRREGULAR) return;
  // ICU calls in with the error already set; unless it is cleared, the conversion stops at this
  // sequence.
  static const UChar kFFFD = 0xFFFD;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kFFFD, 1, 0, err);
}

// The bytes decoded to UTF-16; unmappable sequences become U+FFFD. False on failure.
bool toUnicode(const char* name, std::string_view bytes, std::u16string& out) {
  UErrorCode st = U_ZERO_ERROR;
  std::unique_ptr<UConverter, convClose> c(ucnv_open(name, &st));
  if (U_FAILURE(st)) return false;
  ucnv_setToUCallBack(c.get(), replacement, nullptr, nullptr, nullptr, &st);
  if (U_FAILURE(st)) return false;
  // Two units per byte and four spare leave room for the text and its terminator. Too small a
  // buffer would be reported as a failure, not cut short.
  out.assign(bytes.size() * 2 + 4, u'\0');
  int32_t n = ucnv_toUChars(c.get(), reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                            bytes.data(), static_cast<int32_t>(bytes.size()), &st);
  if (U_FAILURE(st)) return false;
  out.resize(static_cast<size_t>(n));
  return true;
}

// A lone surrogate has no UTF-8 form; U8_APPEND flags it and U+FFFD takes its place, so the output
// is valid UTF-8.
std::string toUTF8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    UChar32 c;
    U16_NEXT(s.data(), i, s.size(), c);
    char buf[4];
    int32_t n = 0;
    UBool err = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, 4, c, err);
    if (err) out += "\xEF\xBF\xBD";
    else out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool validUTF8(std::string_view s) {
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// Copies well-formed sequences as they are and puts one U+FFFD for each bad one. U8_NEXT moves at
// least one byte on, so the loop ends.
std::string repairUTF8(std::string_view s) {
  std::string out;
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
    if (c < 0) out += "\xEF\xBF\xBD";
    else out.append(s.data() + start, static_cast<size_t>(i - start));
  }
  return out;
}

}  // namespace

std::string unicodePath(std::string_view extra, std::string_view raw_name) {
  std::string out;
  zip::WalkExtra(extra, [&](std::uint16_t id, std::string_view data) {
    // The data is a version byte, a 4-byte CRC and the name, so 5 bytes or fewer hold no name.
    // Returning false lets the walk go on to the next field.
    if (id != 0x7075 || data.size() <= 5 || data[0] != 1) return false;
    auto have = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(raw_name.data()), static_cast<uInt>(raw_name.size())));
    // A different CRC means the field was made for another raw name and no longer describes this
    // one.
    if (zip::Get32(data.data() + 1) != have) return false;
    out = data.substr(5);
    return true;
  });
  return out;
}

// Walks the name by characters and adds points for each: two common Han characters and ".txt" give
// 2, as ASCII counts nothing.
double scoreName(codePage cp, std::string_view raw) {
  double score = 0;
  int hangul = 0, han = 0;
  for (size_t i = 0; i < raw.size();) {
    auto lead = static_cast<std::uint8_t>(raw[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // Half-width katakana take a single byte in Shift_JIS. Bytes of other pages often fall in this
    // range, so each one counts against the page.
    if (cp == codePage::kShiftJIS && lead >= 0xA1 && lead <= 0xDF) {
      score -= 4;
      ++i;
      continue;
    }
    // A lead byte without its second byte ends the walk at once.
    if (i + 1 == raw.size()) return score - 100;
    std::u16string u;
    bool ok = toUnicode(converterName(cp), raw.substr(i, 2), u);
    i += 2;
    UChar32 c = -1;
    if (ok && !u.empty()) {
      size_t k = 0;
      U16_NEXT(u.data(), k, u.size(), c);
    }
    if (!ok || u.empty() || c == 0xFFFD) {
      score -= 100;
      continue;
    }
    // Private use characters are mapped, but hardly occur in real names.
    if (c >= 0xE000 && c <= 0xF8FF) {
      score -= 10;
      continue;
    }
    UErrorCode st = U_ZERO_ERROR;
    UScriptCode sc = uscript_getScript(c, &st);
    if (sc == USCRIPT_HIRAGANA || sc == USCRIPT_KATAKANA) {
      score += 4;
    } else if (sc == USCRIPT_HANGUL) {
      score += 1;
      ++hangul;
    } else if (sc == USCRIPT_HAN) {
      // Outside these lead bytes lie the rarer characters of the page, which a wrong guess hits
      // more often. Two of them score 0.8 instead of 2.
      bool weak = (cp == codePage::kGBK && (lead < 0xB0 || lead > 0xD7)) ||
                  (cp == codePage::kBig5 && (lead < 0xA4 || lead > 0xC6));
      score += weak ? 0.4 : 1;
      ++han;
    } else {
      score -= 1;
    }
  }
  // Text mixing both scripts hints at a wrong page: two Hangul and one Han score 2 + 1 - 3 = 0.
  if (hangul > 0 && han > 0) score -= 3 * std::min(hangul, han);
  return score;
}

nameDecoder::nameDecoder(const std::vector<std::string>& raw_names) {
  // Points into raw_names, which is enough as the list is used only in this constructor.
  std::vector<const std::string*> kept;
  for (const auto& n : raw_names) {
    if (!validUTF8(n)) kept.push_back(&n);
  }
  if (kept.empty()) return;
  double best = -1e18;
  for (codePage cp : {codePage::kGBK, codePage::kShiftJIS, codePage::kBig5, codePage::kEUCKR}) {
    double total = 0;
    for (const auto* n : kept) total += scoreName(cp, *n);
    // Strictly greater, so on a tie the earlier candidate stays.
    if (total > best) {
      best = total;
      page_ = cp;
    }
  }
}

// A name that is already valid UTF-8 passes unchanged even when a page was chosen.
std::string nameDecoder::decode(std::string_view raw) const {
  if (!page_ || validUTF8(raw)) return repairUTF8(raw);
  std::u16string u;
  if (toUnicode(converterName(*page_), raw, u)) return toUTF8(u);
  // Latin-1 maps every byte, so it serves as the fallback when the page's converter fails.
  if (toUnicode("ISO-8859-1", raw, u)) return toUTF8(u);
  return {};
}

}  // namespace wendloft::unpack
