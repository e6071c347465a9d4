#pragma once

// Shared by the document fuzz targets: the nesting scan that guards the parser must
// count exactly the levels the parser builds.

#include <cstdlib>
#include <memory>

#include "server/xml_document.h"

namespace fuzz {

inline int TreeDepth(const rapidxml::xml_node<>* node) {
  int deepest = 0;
  for (auto* child = node->first_node(); child; child = child->next_sibling()) {
    if (child->type() == rapidxml::node_element) {
      const int depth = 1 + TreeDepth(child);
      if (depth > deepest) deepest = depth;
    }
  }
  return deepest;
}

// Aborts when a document the scan let through parses into a tree of another depth.
inline void CheckNestingScan(const char* text) {
  const int scanned = XmlDocument::NestingDepth(text);
  std::unique_ptr<XmlDocument::Parsed> document;
  const XmlDocument::Result result = XmlDocument::Parse(text, document);
  if (scanned > XmlDocument::kMaxDepth) {
    if (result != XmlDocument::Result::Malformed) std::abort();
    return;
  }
  if (result == XmlDocument::Result::Parsed && TreeDepth(&document->tree) != scanned) std::abort();
}

}  // namespace fuzz
