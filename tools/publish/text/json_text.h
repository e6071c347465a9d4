#pragma once

// The JSON the tool writes, built as nlohmann::ordered_json (members in the order they
// are added) and written by the library: its escaping, its numbers.

#include <string>

#include <nlohmann/json.hpp>

namespace Publish {

using Json = nlohmann::ordered_json;

// value on one line, without blanks; every string in ASCII ("\u00e9" for U+00E9), and
// bytes that are not UTF-8 as U+FFFD.
std::string JsonLine(const Json& value);

// An object as a file: each member on a line of its own; a member that is an array of
// objects or arrays with each element on a line of its own; each of those lines as
// JsonLine writes it; a line end at the end.
std::string JsonDocument(const Json& object);

// value rounded to digits decimals, for numbers that stay the same however a sum was
// ordered; never -0.
double Rounded(double value, int digits);

}  // namespace Publish
