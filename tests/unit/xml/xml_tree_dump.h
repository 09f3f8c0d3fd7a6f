// A one-line picture of an XML tree for assertions: name[attributes]{items},
// with texts in double quotes, clear sections as marker|value|marker, a
// declaration marked by ?, the nameless document node as #document and an
// attribute without value as its bare name.
#pragma once

#include <string>

#include "xml/xml_node_data.h"
#include "xml/xml_tree.h"

inline void DumpRecord(const XmlNodeData* node, std::string& out) {
  out += node->isDeclaration ? "?" : "";
  out += node->name != nullptr ? node->name : "#document";
  if (node->attributeCount > 0) {
    out += '[';
    for (int i = 0; i < node->attributeCount; ++i) {
      out += i > 0 ? " " : "";
      out += node->attributes[i].name;
      if (node->attributes[i].value != nullptr) {
        out += '=';
        out += node->attributes[i].value;
      }
    }
    out += ']';
  }
  int items = node->childCount + node->textCount + node->clearCount;
  if (items == 0) {
    return;
  }
  out += '{';
  for (int i = 0; i < items; ++i) {
    out += i > 0 ? "," : "";
    int entry = node->contentOrder[i];
    int index = EntryIndex(entry);
    switch (EntryKind(entry)) {
      case ChildContent:
        DumpRecord(node->children[index], out);
        break;
      case TextContent:
        out += '"';
        out += node->texts[index];
        out += '"';
        break;
      default:
        out += node->clears[index].openingMarker;
        out += '|';
        out += node->clears[index].value;
        out += '|';
        out += node->clears[index].closingMarker;
        break;
    }
  }
  out += '}';
}

inline std::string DumpTree(const XmlNode& node) {
  std::string out;
  if (node.Data() != nullptr) {
    DumpRecord(node.Data(), out);
  }
  return out;
}
