#include "tools/publish/description/toml_reading.h"

#include <sstream>

namespace Publish {
namespace {

// A document needs a few levels; the bounds keep a hostile file from taking the
// parser's recursion (and its stack) deep.
constexpr int kMaxNesting = 32;   // arrays and inline tables inside one another
constexpr int kMaxKeyParts = 32;  // parts of one dotted key or table name

}  // namespace

bool ParseTomlText(const std::string& text, const char* name, TomlValue& root, std::string& error) {
  // Every value the tool reads is ASCII, so other bytes are refused before the parser
  // reads anything.
  size_t line = 1;
  for (unsigned char c : text) {
    if (c == '\n') ++line;
    if (c >= 0x80) {
      error = "line " + std::to_string(line) + ": only ASCII text is accepted";
      return false;
    }
  }
  if (!WithinBounds(text, error)) return false;
  try {
    std::istringstream in(text);
    root = toml::parse<toml::discard_comments, std::map, std::vector>(in, name);
  } catch (const toml::exception& e) {
    error = "line " + std::to_string(e.location().line()) + ": " + ParserMessage(e.what());
    return false;
  } catch (const std::exception& e) {
    error = "not a TOML document the reader can follow: " + ParserMessage(e.what());
    return false;
  }
  if (!root.is_table()) {
    error = "not a TOML document the reader can follow";
    return false;
  }
  return true;
}

bool WithinBounds(const std::string& text, std::string& error) {
  enum class Container { Array, InlineTable };
  std::vector<Container> open;
  bool inKey = true;  // at a key (or table name) rather than a value
  int keyParts = 1;
  size_t line = 1;
  auto fail = [&error, &line](const std::string& what) {
    error = "line " + std::to_string(line) + ": " + what;
    return false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      if (open.empty()) inKey = true, keyParts = 1;
    } else if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
    } else if (c == '"' || c == '\'') {
      // A basic string ends at an unescaped quote, a literal one at the next quote; a
      // tripled quote opens a multi-line string, which ends at the last quote of the
      // first run of three to five. An unterminated one-line string ends at the line's
      // end.
      const bool multiLine = text.compare(i, 3, std::string(3, c)) == 0;
      i += multiLine ? 3 : 1;
      for (; i < text.size(); ++i) {
        if (c == '"' && text[i] == '\\') {
          if (i + 1 < text.size() && text[i + 1] == '\n') ++line;
          ++i;
        } else if (text[i] == '\n') {
          ++line;
          if (!multiLine) break;
        } else if (text[i] == c && !multiLine) {
          break;
        } else if (text[i] == c && text.compare(i, 3, std::string(3, c)) == 0) {
          // One or two quotes may end the text just before the closing three.
          size_t run = 3;
          while (run < 5 && i + run < text.size() && text[i + run] == c) ++run;
          i += run - 1;
          break;
        }
      }
      if (i < text.size() && text[i] == '\n' && open.empty()) inKey = true, keyParts = 1;
    } else if (inKey) {
      if (c == '.' && ++keyParts > kMaxKeyParts)
        return fail("a key of more than " + std::to_string(kMaxKeyParts) + " dotted parts");
      if (c == '=') inKey = false;
      if (c == '}' && !open.empty()) {  // an empty inline table: its parent's value goes on
        open.pop_back();
        inKey = false;
      }
    } else {
      if (c == '[' || c == '{') {
        if (static_cast<int>(open.size()) >= kMaxNesting) {
          return fail("arrays and inline tables nested more than " + std::to_string(kMaxNesting) + " deep");
        }
        open.push_back(c == '[' ? Container::Array : Container::InlineTable);
        if (c == '{') inKey = true, keyParts = 1;
      } else if (c == ']' || c == '}') {
        if (!open.empty()) open.pop_back();
      } else if (c == ',' && !open.empty() && open.back() == Container::InlineTable) {
        inKey = true, keyParts = 1;
      }
    }
  }
  return true;
}

std::string ParserMessage(const std::string& what) {
  std::vector<std::string> lines;
  std::istringstream in(what);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string heading = lines.empty() ? "" : lines.front();
  for (const char* prefix : {"[error]", " "}) {
    if (heading.rfind(prefix, 0) == 0) heading.erase(0, std::char_traits<char>::length(prefix));
  }
  if (heading.rfind("toml::", 0) == 0) {
    const size_t colon = heading.find(": ");
    heading = colon == std::string::npos ? "" : heading.substr(colon + 2);
  }
  while (!heading.empty() && (heading.back() == ' ' || heading.back() == '.' || heading.back() == ':'))
    heading.pop_back();
  std::string remark;
  for (size_t i = 1; i < lines.size() && remark.empty(); ++i) {
    const std::string& line = lines[i];
    const size_t bar = line.find_first_not_of(' ');
    if (bar == std::string::npos || line[bar] != '|') continue;
    size_t mark = line.find_first_not_of(' ', bar + 1);
    if (mark == std::string::npos || (line[mark] != '^' && line[mark] != '~')) continue;
    const size_t start = line.find_first_not_of("^~- ", mark);
    if (start != std::string::npos) remark = line.substr(start);
  }
  if (heading.empty()) return remark.empty() ? "not a TOML document" : remark;
  return remark.empty() ? heading : heading + ": " + remark;
}

namespace Toml {

void Fail(const std::string& field, const std::string& what) { throw Fault{field + ": " + what}; }

std::string Join(const std::string& parent, const std::string& key) {
  return parent.empty() ? key : parent + "." + key;
}

std::string WrittenText(const TomlValue& value) {
  const toml::source_location where = value.location();
  const std::string& line = where.line_str();
  if (where.column() == 0 || where.column() > line.size()) return "";
  return line.substr(where.column() - 1, where.region());
}

const TomlValue* Get(const Table& table, const char* key) {
  const auto found = table.find(key);
  return found == table.end() ? nullptr : &found->second;
}

void RefuseUnknownKeys(const Table& table, const std::string& field, std::initializer_list<const char*> known,
                       const char* what) {
  for (const auto& entry : table) {
    bool found = false;
    for (const char* name : known) found = found || entry.first == name;
    if (!found) Fail(Join(field, entry.first), what);
  }
}

}  // namespace Toml

}  // namespace Publish
