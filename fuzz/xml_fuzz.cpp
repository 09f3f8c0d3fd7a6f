// Feeds arbitrary bytes to ParseXmlText. Whenever the parse succeeds (code
// 0), the tree is written with ToXmlText, formatted and unformatted, and
// parsed again; the second tree must equal the first in names, attributes,
// texts, clear sections and their order.
//
// The property is checked only for trees that the writer's own rules can
// reproduce (WritesBackExactly). Texts are trimmed on reading but written as
// they are, a name is written with nothing that keeps it apart from the <
// before it or the > after it, a declaration is written without end tag and
// a declaration without attributes as <?name?>, two adjacent texts are
// written as one, and the tokenizer steps over a whole UTF-8 character even
// where its continuation bytes are missing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xml/xml_node_data.h"
#include "xml/xml_parser.h"
#include "xml/xml_text.h"
#include "xml/xml_writer.h"

namespace {

// Every lead byte is followed by the continuation bytes its length asks for.
bool IsCompleteUtf8(const char* text) {
  for (const char* p = text; *p != '\0';) {
    int length = Utf8Length(static_cast<unsigned char>(*p));
    for (int i = 1; i < length; ++i) {
      unsigned char next = static_cast<unsigned char>(p[i]);
      if (next < 0x80 || next > 0xBF) {
        return false;
      }
    }
    p += length;
  }
  return true;
}

bool IsWrittenNameSafe(const char* name) {
  size_t length = std::strlen(name);
  return IsCompleteUtf8(name) && std::strchr("!/?\"'", name[0]) == nullptr && name[length - 1] != '/';
}

bool IsWrittenTextSafe(const char* text) {
  size_t length = std::strlen(text);
  return IsCompleteUtf8(text) && !IsSpace(text[0]) && !IsSpace(text[length - 1]);
}

// atTop: the node is the tree's top or a child of a nameless top.
bool WritesBackExactly(const XmlNodeData* node, bool atTop) {
  if (node->name != nullptr) {
    if (!IsWrittenNameSafe(node->name)) {
      return false;
    }
    int items = node->childCount + node->textCount + node->clearCount;
    if (node->isDeclaration && (node->attributeCount == 0 || (!atTop && items > 0))) {
      return false;
    }
    if (std::strcmp(node->name, "PRE") == 0 && node->attributeCount == 0 && items > 0) {
      return false;
    }
  }
  for (int32_t i = 0; i < node->attributeCount; ++i) {
    const XmlAttribute& attribute = node->attributes[i];
    if (!IsWrittenNameSafe(attribute.name) || (attribute.value != nullptr && !IsCompleteUtf8(attribute.value))) {
      return false;
    }
  }
  for (int32_t i = 0; i < node->textCount; ++i) {
    if (!IsWrittenTextSafe(node->texts[i])) {
      return false;
    }
  }
  for (int32_t i = 0; i < node->clearCount; ++i) {
    if (!IsCompleteUtf8(node->clears[i].value)) {
      return false;
    }
  }
  int32_t items = node->childCount + node->textCount + node->clearCount;
  for (int32_t i = 0; i < items; ++i) {
    int32_t entry = node->contentOrder[i];
    bool isText = EntryKind(entry) == TextContent;
    if (isText && i + 1 < items && EntryKind(node->contentOrder[i + 1]) == TextContent) {
      return false;
    }
    if (EntryKind(entry) != ChildContent) {
      continue;
    }
    const XmlNodeData* child = node->children[EntryIndex(entry)];
    bool childAtTop = atTop && node->name == nullptr;
    // A declaration at the top holds whatever follows it.
    if (child->isDeclaration && childAtTop && i + 1 < items) {
      return false;
    }
    if (!WritesBackExactly(child, childAtTop)) {
      return false;
    }
  }
  return true;
}

bool SameText(const char* left, const char* right) {
  return (left == nullptr) == (right == nullptr) && (left == nullptr || std::strcmp(left, right) == 0);
}

bool SameTree(const XmlNodeData* left, const XmlNodeData* right) {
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
    if (!SameText(a.value, b.value) || a.openingMarker != b.openingMarker || a.closingMarker != b.closingMarker) {
      return false;
    }
  }
  int32_t items = left->childCount + left->textCount + left->clearCount;
  for (int32_t i = 0; i < items; ++i) {
    if (left->contentOrder[i] != right->contentOrder[i]) {
      return false;
    }
  }
  for (int32_t i = 0; i < left->childCount; ++i) {
    if (!SameTree(left->children[i], right->children[i])) {
      return false;
    }
  }
  return true;
}

[[noreturn]] void ReportBrokenRoundTrip(const std::string& input, const std::string& written, int error) {
  std::fprintf(stderr, "round trip broken (second parse code %d)\ninput:\n%s\nwritten:\n%s\n", error, input.c_str(),
               written.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  XmlResults results;
  XmlNode tree = ParseXmlText(input.c_str(), nullptr, &results);
  if (results.error != XmlOk || !WritesBackExactly(tree.Data(), true)) {
    return 0;
  }
  for (bool format : {true, false}) {
    std::string written = ToXmlText(tree, format);
    XmlNode again = ParseXmlText(written.c_str(), nullptr, &results);
    if (results.error != XmlOk || !SameTree(tree.Data(), again.Data())) {
      ReportBrokenRoundTrip(input, written, results.error);
    }
  }
  return 0;
}
