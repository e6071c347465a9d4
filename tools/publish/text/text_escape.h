#pragma once

#include <string>

// The tool's texts written into its JSON, SVG and HTML output, and the service's wide
// texts as the tool's narrow ones.
namespace Publish {

// text with each character that is not ASCII (and NUL) as '?': the service's paths,
// versions, names and messages, which are ASCII, as the tool writes them.
std::string AsciiText(const std::wstring& text);

// text as a JSON string with its quotes: '"' and '\' escaped, control characters and
// bytes outside printable ASCII as \u00XX.
std::string JsonString(const std::string& text);

// text with "&", "<", ">" and '"' written as entities, for XML and HTML text and
// attribute values.
std::string XmlText(const std::string& text);

}  // namespace Publish
