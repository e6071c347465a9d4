/*
 * Breaks lines by hand only at the outer levels of a document and leaves every key and value to
 * one dump call with fixed options.
 */
#include "tools/publish/text/json_text.h"

#include <cmath>

namespace Publish {

std::string JsonLine(const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); }

std::string JsonDocument(const Json& object) {
  std::string text = "{";
  bool firstMember = true;
  for (const auto& [key, value] : object.items()) {
    text += std::string(firstMember ? "" : ",") + "\n  " + JsonLine(key) + ": ";
    firstMember = false;
    const bool byLine = value.is_array() && !value.empty() && (value.front().is_object() || value.front().is_array());
    if (!byLine) {
      text += JsonLine(value);
      continue;
    }
    text += "[";
    for (size_t i = 0; i < value.size(); ++i) text += std::string(i ? "," : "") + "\n    " + JsonLine(value[i]);
    text += "\n  ]";
  }
  return text + "\n}\n";
}

double Rounded(double value, int digits) {
  const double scale = std::pow(10.0, digits);
  const double rounded = std::round(value * scale) / scale;
  // A small negative such as -0.001 at 2 digits rounds to -0.0, which equals 0 and is replaced
  // here, so no "-0.0" reaches the output.
  return rounded == 0 ? 0.0 : rounded;
}

}  // namespace Publish
