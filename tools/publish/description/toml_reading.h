#pragma once

// What the tool's TOML readers (the release description, the fleet of a forecast) share:
// the bounds checked before the parser runs and the parser's message in one line.

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <toml.hpp>

namespace Publish {

// Tables keep their keys in order, so the first unknown key reported is always the
// same one.
using TomlValue = toml::basic_value<toml::discard_comments, std::map, std::vector>;

// Parses text as TOML into root, a table. Only ASCII is accepted, and arrays and inline
// tables nested more than 32 deep and keys of more than 32 dotted parts are refused
// before the parser runs (WithinBounds). False with error set to one line ("line N:
// ..." where the text shows the fault); root is then unspecified. name is what the
// parser calls the document internally. Never throws.
bool ParseTomlText(const std::string& text, const char* name, TomlValue& root, std::string& error);

// Bounds what the parser would recurse into before it reads anything: the nesting of
// arrays and inline tables, and the parts of one dotted key or table name. Strings and
// comments are skipped as TOML writes them; anything else malformed is left to the
// parser. False with error set ("line N: ...") when a bound is passed.
bool WithinBounds(const std::string& text, std::string& error);

// The readers' steps over a parsed document: the first fault found is thrown as a
// Toml::Fault and caught at the reader's entry point.
namespace Toml {

using Table = TomlValue::table_type;

struct Fault {
  std::string message;  // "FIELD: WHAT"
};

[[noreturn]] void Fail(const std::string& field, const std::string& what);

// "parent.key", or key at the top (parent empty).
std::string Join(const std::string& parent, const std::string& key);

// The value as it stands in the document (a number beyond 64 bits as written, where
// the parser gives the nearest limit); empty when the parser kept no place for it.
std::string WrittenText(const TomlValue& value);

// The value of key in table, or null.
const TomlValue* Get(const Table& table, const char* key);

// Fails with "FIELD.KEY: " + what at the first key of table that is not among known.
void RefuseUnknownKeys(const Table& table, const std::string& field, std::initializer_list<const char*> known,
                       const char* what);

}  // namespace Toml

// One line of what the parser says: its heading and the remark under the place it
// points at, without the quoted source lines.
std::string ParserMessage(const std::string& what);

}  // namespace Publish
