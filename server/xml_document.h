#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <rapidxml/rapidxml.hpp>

// The update server's documents are parsed with rapidxml and its default flags on a
// private, zero-terminated copy of the body (the parser writes into its input). Names
// are matched exactly, case-sensitive; the first element or attribute of a name wins.
namespace XmlDocument {

// Elements nest at most this deep in an accepted document. rapidxml recurses once per
// level, so a deeper document is refused before it is parsed instead of exhausting the
// stack; real documents nest three levels.
inline constexpr int kMaxDepth = 64;

// The copy and the tree built in it; the tree points into the copy.
struct Parsed {
  std::vector<char> text;
  rapidxml::xml_document<> tree;
};

enum class Result {
  Parsed,       // tree holds the document
  OutOfMemory,  // the copy, the document or the parser's node memory could not be had
  Malformed,    // not well-formed XML (the parser's error), or nested deeper than kMaxDepth
};

// Copies text (zero-terminated, not null) and parses the copy into document. On any
// result other than Parsed, document is left empty. A UTF-8 byte-order mark at the
// start is skipped by the parser, as if it were absent.
Result Parse(const char* text, std::unique_ptr<Parsed>& document);

// The deepest element nesting rapidxml's default-flag parse of text reaches (the root
// element is level 1), following its grammar exactly: comments, CDATA sections,
// processing instructions, the DOCTYPE and quoted attribute values open no level, a
// self-closing element opens none, and a closing tag's name is not checked. Counting
// stops early once the count exceeds stopAbove, or where the parser would stop with an
// error; the result then is the deepest level seen up to that point.
int NestingDepth(const char* text, int stopAbove = kMaxDepth);

// The first child element of parent called name, or nullptr.
const rapidxml::xml_node<>* FirstChild(const rapidxml::xml_node<>* parent, const char* name);
// The value of parent's first attribute called name (zero-terminated, entities
// expanded), or nullptr when it has none.
const char* Attribute(const rapidxml::xml_node<>* element, const char* name);

// Numbers in attributes, read by the rules of strtol and strtoul in base 10 with the
// 32-bit long of the Windows runtime: leading white space, an optional sign, then
// digits up to the first other character; no digits give 0 ("abc" is 0, "11beta" is
// 11). Out of range: ReadSigned32 gives the nearest limit, ReadUnsigned32 4294967295;
// a negative number within range is negated as unsigned ("-1" is 4294967295).
int32_t ReadSigned32(const char* text);
uint32_t ReadUnsigned32(const char* text);

}  // namespace XmlDocument
