#pragma once

#include <string>

// The tool's texts written into its SVG and HTML output, and the service's wide texts
// as the tool's narrow ones (its JSON: json_text.h).
namespace Publish {

// text with each character that is not ASCII (and NUL) as '?': the service's paths,
// versions, names and messages, which are ASCII, as the tool writes them.
std::string AsciiText(const std::wstring& text);

// text with "&", "<", ">" and '"' written as entities, for XML and HTML text and
// attribute values.
std::string XmlText(const std::string& text);

}  // namespace Publish
