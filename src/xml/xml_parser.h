// A forgiving single-pass XML reader that builds XmlNode trees.
#pragma once

#include "xml/xml_tree.h"

enum XmlError : int {
  XmlOk = 0,
  // Codes 1 and 2 are warnings that keep the tree; the rest give EmptyNode.
  // The numbers are logged by callers and must stay as they are.
};

struct XmlResults {
  int error = 0;
  int line = 0;
  int column = 0;
};

// firstTag may be null or empty for no first-tag lookup; results may be null.
XmlNode ParseXmlFile(const char* path, const char* firstTag, XmlResults* results);
XmlNode ParseXmlText(const char* text, const char* firstTag, XmlResults* results);
