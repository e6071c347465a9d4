#pragma once

#include <string>

// The tool's texts: the lines it prints, its SVG and HTML output, and the service's
// wide texts as the tool's narrow ones (its JSON: json_text.h).
namespace Publish {

// text with each character that is not ASCII (and NUL) as '?': the service's paths,
// versions, names and messages, which are ASCII, as the tool writes them.
std::string AsciiText(const std::wstring& text);

// text with control characters and the other bytes outside printable ASCII written as
// escapes (\n, \t, \r, \x1b), so that it prints as one line. Printable text, an
// escaped text among it, stays as it is.
std::string PrintableText(const std::string& text);

// text with "&", "<", ">" and '"' written as entities, for XML and HTML text and
// attribute values.
std::string XmlText(const std::string& text);

}  // namespace Publish
