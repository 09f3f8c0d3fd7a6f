// Renders XmlNode trees as text or as UTF-8 files.
#pragma once

#include <string>

#include "xml/xml_tree.h"

// The rendered text; empty for the empty node.
std::string ToXmlText(const XmlNode& node, bool format);
// 0, or 15 when the file cannot be opened, 16 when a write or close fails.
int WriteXmlFile(const XmlNode& node, const char* path, bool format);
