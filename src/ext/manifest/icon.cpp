#include "ext/manifest/icon.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <array>
#include <climits>
#include <mutex>
#include <string>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf8.h"

namespace wendloft::manifest {
namespace {

void ignore(void*, const char*, ...) {}

// Encoding conversions report through libxml2's generic handler, which the parse options do
// not reach; this thread's handler is silenced while an icon is read.
class silenced {
 public:
  silenced() : saved_(xmlGenericError), savedCtx_(xmlGenericErrorContext) { xmlSetGenericErrorFunc(nullptr, ignore); }
  ~silenced() { xmlSetGenericErrorFunc(savedCtx_, saved_); }
  silenced(const silenced&) = delete;
  silenced& operator=(const silenced&) = delete;

 private:
  xmlGenericErrorFunc saved_;
  void* savedCtx_;
};

std::string_view text(const xmlChar* s) { return s ? std::string_view(reinterpret_cast<const char*>(s)) : ""; }

bool contains(std::string_view haystack, std::string_view needle) {
  return base::ToLowerASCII(haystack).find(needle) != std::string::npos;
}

// A reference to a part of the icon itself.
bool fragment(std::string_view ref) { return ref.size() > 1 && ref.front() == '#'; }

// The bytes base64 text decodes to, up to max, skipping what is not of the alphabet as the
// drawing does.
std::string decodeHead(std::string_view b64, std::size_t max) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : b64) {
    if (c == '=') break;
    const int v = value(c);
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
      if (out.size() >= max) break;
    }
  }
  return out;
}

// What a drawing looks for in an embedded image's first bytes to take it as markup.
constexpr std::array<std::string_view, 4> kMarkupSigns = {"<?xml", "<svg", "<!--", "<!doctype"};
constexpr std::size_t kSniffBytes = 256;

// An embedded raster image: "data:image/KIND;base64,..." whose bytes begin as KIND's do and do
// not read as markup. The payload is what follows "base64,", which must be there once.
bool dataImage(std::string_view ref) {
  if (!ref.starts_with("data:")) return false;
  const std::size_t comma = ref.find(',');
  if (comma == std::string_view::npos) return false;
  const std::string head = base::ToLowerASCII(ref.substr(5, comma - 5));
  if (!head.ends_with(";base64")) return false;
  const std::string type = head.substr(0, head.find(';'));
  const std::size_t marker = ref.find("base64,");
  if (marker == std::string_view::npos || marker + 7 != comma + 1 || ref.find("base64,", marker + 1) != std::string_view::npos)
    return false;
  const std::string bytes = decodeHead(ref.substr(comma + 1), kSniffBytes);
  bool kind = false;
  if (type == "image/png") {
    kind = bytes.starts_with("\x89PNG\r\n\x1a\n");
  } else if (type == "image/jpeg" || type == "image/jpg") {
    kind = bytes.starts_with("\xff\xd8\xff");
  } else if (type == "image/gif") {
    kind = bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a");
  } else if (type == "image/webp") {
    kind = bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
  }
  if (!kind) return false;
  const std::string lower = base::ToLowerASCII(bytes);
  for (std::string_view sign : kMarkupSigns) {
    if (lower.find(sign) != std::string::npos) return false;
  }
  return true;
}

// Whether CSS text (a style element or an attribute value) names nothing outside the icon:
// no import, no escapes that could hide one, and every url(...) a fragment.
bool selfContainedCSS(std::string_view css) {
  const std::string lower = base::ToLowerASCII(css);
  if (lower.find("@import") != std::string::npos || lower.find('\\') != std::string::npos) return false;
  for (std::size_t at = lower.find("url("); at != std::string::npos; at = lower.find("url(", at + 4)) {
    std::size_t i = at + 4;
    while (i < css.size() && (css[i] == ' ' || css[i] == '\t' || css[i] == '\n' || css[i] == '\r' || css[i] == '\f')) i++;
    char quote = 0;
    if (i < css.size() && (css[i] == '"' || css[i] == '\'')) quote = css[i++];
    const std::size_t end = quote ? css.find(quote, i) : css.find(')', i);
    if (end == std::string_view::npos) return false;
    if (!fragment(base::TrimSpace(css.substr(i, end - i)))) return false;
  }
  return true;
}

bool isImage(const xmlNode* n) {
  const std::string name = base::ToLowerASCII(text(n->name));
  return name == "image" || name == "feimage";
}

class sanitiser {
 public:
  // The refusal's cause, once something cannot be mended by removal.
  std::string refusal;

  void element(xmlNodePtr n, int depth) {
    if (depth > kMaxDepth) {
      refusal = "it nests too deep";
      return;
    }
    for (xmlAttrPtr a = n->properties; a != nullptr;) {
      xmlAttrPtr next = a->next;
      for (xmlNodePtr c = a->children; c != nullptr; c = c->next) {
        if (c->type == XML_ENTITY_REF_NODE) {
          refusal = "it uses entities";
          return;
        }
      }
      xmlChar* raw = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
      const std::string value(text(raw));
      xmlFree(raw);
      bool keep = true;
      if (base::EqualFoldASCII(text(a->name), "href")) {
        keep = isImage(n) ? dataImage(value) : fragment(value);
      } else if (contains(value, "url(") || contains(value, "@import") ||
                 base::EqualFoldASCII(text(a->name), "style")) {
        keep = selfContainedCSS(value);
      }
      if (!keep) xmlRemoveProp(a);
      a = next;
    }
    const bool style = base::EqualFoldASCII(text(n->name), "style");
    children(n, depth);
    if (style && refusal.empty()) {
      xmlChar* raw = xmlNodeGetContent(n);
      const bool ok = selfContainedCSS(text(raw));
      xmlFree(raw);
      if (!ok) drop(n);
    }
  }

  void children(xmlNodePtr parent, int depth) {
    for (xmlNodePtr c = parent->children; c != nullptr && refusal.empty();) {
      xmlNodePtr next = c->next;
      switch (c->type) {
        case XML_ELEMENT_NODE:
          element(c, depth + 1);
          break;
        case XML_PI_NODE:
        case XML_XINCLUDE_START:
        case XML_XINCLUDE_END:
          drop(c);
          break;
        case XML_ENTITY_REF_NODE:
        case XML_ENTITY_NODE:
        case XML_ENTITY_DECL:
          refusal = "it uses entities";
          break;
        default:
          break;
      }
      c = next;
    }
  }

 private:
  // As deep as libxml2 reads without its huge option.
  static constexpr int kMaxDepth = 256;

  static void drop(xmlNodePtr n) {
    xmlUnlinkNode(n);
    xmlFreeNode(n);
  }
};

base::Error refuse(std::string_view why) { return base::Errorf("%w: %s", ErrBadIcon, why); }

}  // namespace

base::Result<std::string> SanitizeIcon(std::string_view svg) {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  if (svg.size() > static_cast<std::size_t>(INT_MAX)) return base::Fail(refuse("it is too large"));
  const silenced quiet;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return base::Fail(refuse("out of memory"));
  // No network, no DTD loading, no entity substitution, no messages on stderr.
  const int opts = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, svg.data(), static_cast<int>(svg.size()), nullptr, nullptr, opts);
  const bool wellFormed = doc != nullptr && ctxt->wellFormed;
  xmlFreeParserCtxt(ctxt);
  struct freeDoc {
    xmlDocPtr d;
    ~freeDoc() {
      if (d) xmlFreeDoc(d);
    }
  } owned{doc};
  if (!wellFormed) return base::Fail(refuse("it is not well-formed XML"));

  if (xmlDtdPtr dtd = doc->intSubset) {
    for (xmlNodePtr c = dtd->children; c != nullptr; c = c->next) {
      if (c->type == XML_ENTITY_DECL) return base::Fail(refuse("it declares entities"));
    }
    xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(dtd));
    xmlFreeDtd(dtd);
  }
  const xmlNode* root = xmlDocGetRootElement(doc);
  if (!root || !base::EqualFoldASCII(text(root->name), "svg")) return base::Fail(refuse("its root is not an svg element"));

  sanitiser s;
  s.children(reinterpret_cast<xmlNodePtr>(doc), 0);
  if (!s.refusal.empty()) return base::Fail(refuse(s.refusal));

  // Written again in UTF-8 without a declaration: what is drawn is what was checked.
  xmlBufferPtr buf = xmlBufferCreate();
  if (!buf) return base::Fail(refuse("out of memory"));
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buf, "UTF-8", XML_SAVE_NO_DECL);
  long written = -1;
  if (save) {
    written = xmlSaveDoc(save, doc);
    if (xmlSaveClose(save) < 0) written = -1;
  }
  std::string result;
  if (written >= 0) result.assign(reinterpret_cast<const char*>(xmlBufferContent(buf)), xmlBufferLength(buf));
  xmlBufferFree(buf);
  if (written < 0) return base::Fail(refuse("it could not be written again"));
  if (result.ends_with('\n')) result.pop_back();
  return result;
}

}  // namespace wendloft::manifest
