/*
 * Builds the built-in blank page as one HTML string, with the translated hint escaped before it
 * goes into the body.
 */
#include "gui/browserwin/blank.h"

#include "i18n/i18n.h"

namespace wendloft::browserwin {

std::string escapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each input character is replaced once and the output is not scanned again, so "&lt;" becomes
  // "&amp;lt;" and shows as typed. Bytes of multi-byte UTF-8 characters pass through unchanged.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string blankPage() {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"color-scheme\" content=\"light dark\">"
         "<style>html,body{height:100%;margin:0}"
         "body{display:flex;align-items:center;justify-content:center;"
         "font:14px -apple-system,\"Segoe UI\",system-ui,sans-serif;opacity:.55}</style></head><body>" +
         escapeHTML(i18n::T("browser.blank")) + "</body></html>";
}

}  // namespace wendloft::browserwin
