/*
 * Rewrites a text one character at a time into a new string, so the input stays as it is and no
 * escape is itself escaped again.
 */
#include "tools/publish/text/text_escape.h"

namespace Publish {

std::string AsciiText(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  // wchar_t may be signed, so c > 0 keeps out negative values as well as NUL.
  for (wchar_t c : text) out.push_back(c > 0 && c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

std::string XmlText(const std::string& text) {
  std::string out;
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
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string PrintableText(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that high bytes compare as 128 to 255 and index the digits correctly: 0xE9 gives
  // kDigits[14] and kDigits[9], "\xe9".
  for (unsigned char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          out += "\\x";
          out.push_back(kDigits[c >> 4]);
          out.push_back(kDigits[c & 0x0F]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

}  // namespace Publish
