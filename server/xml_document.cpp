#include "server/xml_document.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

namespace XmlDocument {
namespace {

// The parser's own character classes, so that the depth scan reads the text exactly as
// the parser does.
using Tables = rapidxml::internal::lookup_tables<0>;
bool IsSpace(char c) { return Tables::lookup_whitespace[static_cast<unsigned char>(c)] != 0; }
bool IsNameChar(char c) { return Tables::lookup_node_name[static_cast<unsigned char>(c)] != 0; }
bool IsAttributeNameChar(char c) { return Tables::lookup_attribute_name[static_cast<unsigned char>(c)] != 0; }

void SkipSpace(const char*& p) {
  while (IsSpace(*p)) ++p;
}

// Moves p past the next occurrence of marker before textEnd (the text's terminating
// NUL); false when there is none. The search never looks past textEnd, so scanning a
// text with many such constructs stays linear.
bool SkipPast(const char*& p, const char* textEnd, std::string_view marker) {
  const std::string_view rest(p, static_cast<size_t>(textEnd - p));
  const size_t found = rest.find(marker);
  if (found == std::string_view::npos) return false;
  p += found + marker.size();
  return true;
}

// p is just after "<!DOCTYPE" and its white space; moves past the closing ">". Square
// brackets nest and hide ">" as the parser counts them.
bool SkipDoctype(const char*& p) {
  while (*p != '>') {
    if (*p == '\0') return false;
    if (*p != '[') {
      ++p;
      continue;
    }
    ++p;
    for (int depth = 1; depth > 0; ++p) {
      if (*p == '[')
        ++depth;
      else if (*p == ']')
        --depth;
      else if (*p == '\0')
        return false;
    }
  }
  ++p;
  return true;
}

// p is just after "<!"; moves past the construct. The parser's order of tests.
bool SkipBang(const char*& p, const char* textEnd) {
  if (p[0] == '-' && p[1] == '-') {
    p += 2;
    return SkipPast(p, textEnd, "-->");
  }
  if (std::strncmp(p, "[CDATA[", 7) == 0) {
    p += 7;
    return SkipPast(p, textEnd, "]]>");
  }
  if (std::strncmp(p, "DOCTYPE", 7) == 0 && IsSpace(p[7])) {
    p += 8;
    return SkipDoctype(p);
  }
  return SkipPast(p, textEnd, ">");
}

enum class TagEnd { Open, SelfClosed, Error };

// p is at the first character of an element name; moves past the start tag. Attribute
// values run to the matching quote whatever they hold.
TagEnd SkipStartTag(const char*& p) {
  const char* name = p;
  while (IsNameChar(*p)) ++p;
  if (p == name) return TagEnd::Error;
  SkipSpace(p);
  while (IsAttributeNameChar(*p)) {
    ++p;
    while (IsAttributeNameChar(*p)) ++p;
    SkipSpace(p);
    if (*p != '=') return TagEnd::Error;
    ++p;
    SkipSpace(p);
    const char quote = *p;
    if (quote != '\'' && quote != '"') return TagEnd::Error;
    ++p;
    while (*p != quote) {
      if (*p == '\0') return TagEnd::Error;
      ++p;
    }
    ++p;
    SkipSpace(p);
  }
  if (*p == '>') {
    ++p;
    return TagEnd::Open;
  }
  if (p[0] == '/' && p[1] == '>') {
    p += 2;
    return TagEnd::SelfClosed;
  }
  return TagEnd::Error;
}

}  // namespace

int NestingDepth(const char* text, int stopAbove) {
  const char* p = text;
  const char* const textEnd = text + std::strlen(text);
  if (static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
      static_cast<unsigned char>(p[2]) == 0xBF) {
    p += 3;
  }
  int depth = 0;
  int deepest = 0;
  for (;;) {
    SkipSpace(p);
    if (*p == '\0') return deepest;
    if (*p != '<') {
      if (depth == 0) return deepest;       // the parser expects "<" between top-level nodes
      while (*p != '\0' && *p != '<') ++p;  // character data
      continue;
    }
    if (depth > 0 && p[1] == '/') {
      p += 2;
      while (IsNameChar(*p)) ++p;
      SkipSpace(p);
      if (*p != '>') return deepest;
      ++p;
      --depth;
      continue;
    }
    ++p;
    if (*p == '?') {
      ++p;
      if (!SkipPast(p, textEnd, "?>")) return deepest;
      continue;
    }
    if (*p == '!') {
      ++p;
      if (!SkipBang(p, textEnd)) return deepest;
      continue;
    }
    switch (SkipStartTag(p)) {
      case TagEnd::Error:
        return deepest;
      case TagEnd::SelfClosed:
        if (depth + 1 > deepest) deepest = depth + 1;
        break;
      case TagEnd::Open:
        ++depth;
        if (depth > deepest) deepest = depth;
        break;
    }
    if (deepest > stopAbove) return deepest;
  }
}

Result Parse(const char* text, std::unique_ptr<Parsed>& document) {
  document.reset();
  std::unique_ptr<Parsed> parsed;
  try {
    // Default-initialised, not value-initialised: make_unique<Parsed>() would zero the
    // parser's 64 KiB static pool on every parse. The pool's own constructor sets where
    // its free memory starts and ends, the document's sets what the tree reads before it
    // is parsed, and nothing reads a pool byte before the parser writes it.
    parsed.reset(new Parsed);
    parsed->text.assign(text, text + std::strlen(text) + 1);
  } catch (const std::bad_alloc&) {
    return Result::OutOfMemory;
  }
  if (NestingDepth(parsed->text.data()) > kMaxDepth) return Result::Malformed;
  try {
    parsed->tree.parse<0>(parsed->text.data());
  } catch (const rapidxml::parse_error&) {
    return Result::Malformed;
  } catch (const std::bad_alloc&) {
    return Result::OutOfMemory;
  }
  document = std::move(parsed);
  return Result::Parsed;
}

const rapidxml::xml_node<>* FirstChild(const rapidxml::xml_node<>* parent, const char* name) {
  for (auto* child = parent->first_node(name); child; child = child->next_sibling(name)) {
    if (child->type() == rapidxml::node_element) return child;
  }
  return nullptr;
}

const char* Attribute(const rapidxml::xml_node<>* element, const char* name) {
  const rapidxml::xml_attribute<>* attribute = element->first_attribute(name);
  return attribute ? attribute->value() : nullptr;
}

int32_t ReadSigned32(const char* text) {
  // strtoll saturates at its own limits; clamping gives what a 32-bit strtol returns.
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

uint32_t ReadUnsigned32(const char* text) {
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool negative = *p == '-';
  errno = 0;
  const unsigned long long value = std::strtoull(text, nullptr, 10);
  if (errno == ERANGE) return kMax;
  // strtoull has already negated a "-" number; the magnitude decides the range.
  const unsigned long long magnitude = negative ? 0ULL - value : value;
  if (magnitude > kMax) return kMax;
  const uint32_t result = static_cast<uint32_t>(magnitude);
  return negative ? 0U - result : result;
}

}  // namespace XmlDocument
