// Renders XmlNode trees as text or as UTF-8 files.
//
// Formatted output puts every element, text and clear section on a line of
// its own, indented by one tab per level, except that an element holding
// just one text stays on one line; unformatted output adds no tab and no line
// feed. Texts and attribute values are written with the five entities for
// & < > " and '; names and clear sections are written as they are. The
// writer does not recurse, so a tree of any depth renders.
#pragma once

#include <cstdio>
#include <string>

#include "xml/xml_tree.h"

// The rendered text; empty for the empty node.
std::string ToXmlText(const XmlNode& node, bool format);
// 0, or 15 when the file cannot be opened, 16 when a write or close fails.
// The file starts with a UTF-8 byte-order mark and, unless the tree begins
// with a declaration of its own, the line <?xml version="1.0" encoding="utf-8"?>.
// The empty node gives 0 and no file; after a failure the file may hold part
// of the document. The path goes to std::fopen as it is (see ParseXmlFile):
// a name from outside the program is opened by the caller for WriteXmlStream.
int WriteXmlFile(const XmlNode& node, const char* path, bool format);
// Writes what WriteXmlFile writes to an open stream and flushes it; the caller
// closes it. A null stream gives 15, a failed write or flush 16; the empty
// node writes nothing.
int WriteXmlStream(const XmlNode& node, std::FILE* file, bool format);
