// Equality of two parsed trees, for the XML fuzz targets: names,
// declarations, attributes, texts, clear sections and their order.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "xml/xml_node_data.h"

// Null matches only null, so an attribute without a value differs from one with an empty value.
// The first comparison also ensures that strcmp never receives a null pointer.
inline bool SameText(const char* left, const char* right) {
  return (left == nullptr) == (right == nullptr) &&
         (left == nullptr || std::strcmp(left, right) == 0);
}

// The node's own content, not its children's.
inline bool SameNode(const XmlNodeData* left, const XmlNodeData* right) {
  // The counts must match before anything is indexed: the loops below, and SameTree's walk over
  // the children, use the left node's counts for both sides.
  if (!SameText(left->name, right->name) || left->isDeclaration != right->isDeclaration ||
      left->childCount != right->childCount || left->textCount != right->textCount ||
      left->clearCount != right->clearCount || left->attributeCount != right->attributeCount) {
    return false;
  }
  for (int32_t i = 0; i < left->attributeCount; ++i) {
    if (!SameText(left->attributes[i].name, right->attributes[i].name) ||
        !SameText(left->attributes[i].value, right->attributes[i].value)) {
      return false;
    }
  }
  for (int32_t i = 0; i < left->textCount; ++i) {
    if (!SameText(left->texts[i], right->texts[i])) {
      return false;
    }
  }
  for (int32_t i = 0; i < left->clearCount; ++i) {
    const XmlClear& a = left->clears[i];
    const XmlClear& b = right->clears[i];
    if (!SameText(a.value, b.value) || a.openingMarker != b.openingMarker ||
        a.closingMarker != b.closingMarker) {
      return false;
    }
  }
  // An entry holds a kind and an index, so this catches what the lists above cannot: a text before
  // a child against the same text after it.
  int32_t items = left->childCount + left->textCount + left->clearCount;
  for (int32_t i = 0; i < items; ++i) {
    if (left->contentOrder[i] != right->contentOrder[i]) {
      return false;
    }
  }
  return true;
}

// Without recursion: the trees may be as deep as the input is long.
inline bool SameTree(const XmlNodeData* left, const XmlNodeData* right) {
  // Neither top may be null, since SameNode reads through both.
  std::vector<std::pair<const XmlNodeData*, const XmlNodeData*>> pending{{left, right}};
  while (!pending.empty()) {
    const auto [a, b] = pending.back();
    pending.pop_back();
    if (!SameNode(a, b)) {
      return false;
    }
    // SameNode has just shown equal child counts, so b has a child at every index used here. Pairs
    // are taken last in, first out, which does not affect the result.
    for (int32_t i = 0; i < a->childCount; ++i) {
      pending.emplace_back(a->children[i], b->children[i]);
    }
  }
  return true;
}
