// Element names in the files this subsystem reads are compared exactly.
#pragma once

#include <cstring>

#include "xml/xml_tree.h"

inline bool HasName(const XmlNode& node, const char* name) {
  const char* nodeName = NodeName(node);
  return nodeName != nullptr && std::strcmp(nodeName, name) == 0;
}
