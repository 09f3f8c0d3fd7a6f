// How this subsystem reads the elements of its files: names are compared
// exactly, and an attribute that is not there reads as a single space.
#pragma once

#include <cstring>
#include <string>

#include "xml/xml_tree.h"

inline bool HasName(const XmlNode& node, const char* name) {
  const char* nodeName = NodeName(node);
  return nodeName != nullptr && std::strcmp(nodeName, name) == 0;
}

// The text, or a single space for a null pointer.
inline std::string TextOrSpace(const char* text) {
  return text ? std::string(text) : std::string(" ");
}
