// Feeds arbitrary bytes to ParseXmlText. Whenever the parse succeeds (code
// 0), the tree is written with ToXmlText, unformatted and (up to a depth)
// formatted, and parsed again; the second tree must equal the first in
// names, attributes, texts, clear sections and their order.
//
// The property is checked only for trees that the writer's own rules can
// reproduce (WritesBackExactly). Texts are trimmed on reading but written as
// they are, a name is written with nothing that keeps it apart from the <
// before it or the > after it, a declaration is written without end tag and
// a declaration without attributes as <?name?>, two adjacent texts are
// written as one, and the tokenizer steps over a whole UTF-8 character even
// where its continuation bytes are missing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "xml/xml_node_data.h"
#include "xml/xml_parser.h"
#include "xml/xml_text.h"
#include "xml/xml_writer.h"
#include "xml_tree_equal.h"

namespace {

constexpr int FormattedDepthLimit = 2000;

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
  std::size_t length = std::strlen(name);
  return IsCompleteUtf8(name) && std::strchr("!/?\"'", name[0]) == nullptr &&
         name[length - 1] != '/';
}

bool IsWrittenTextSafe(const char* text) {
  std::size_t length = std::strlen(text);
  return IsCompleteUtf8(text) && !IsSpace(text[0]) && !IsSpace(text[length - 1]);
}

// The node's own content; atTop: the node is the tree's top or a child of a
// nameless top.
bool NodeWritesBackExactly(const XmlNodeData* node, bool atTop) {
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
    if (!IsWrittenNameSafe(attribute.name) ||
        (attribute.value != nullptr && !IsCompleteUtf8(attribute.value))) {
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
    // A declaration at the top holds whatever follows it.
    if (node->children[EntryIndex(entry)]->isDeclaration && atTop && node->name == nullptr &&
        i + 1 < items) {
      return false;
    }
  }
  return true;
}

struct Pending {
  const XmlNodeData* node;
  bool atTop;
  int depth;
};

// Without recursion: the tree may be as deep as the input is long. depth
// receives the number of levels.
bool WritesBackExactly(const XmlNodeData* top, int& depth) {
  std::vector<Pending> pending{{top, true, 1}};
  depth = 0;
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    if (!NodeWritesBackExactly(next.node, next.atTop)) {
      return false;
    }
    depth = std::max(depth, next.depth);
    for (int32_t i = 0; i < next.node->childCount; ++i) {
      pending.push_back(
          {next.node->children[i], next.atTop && next.node->name == nullptr, next.depth + 1});
    }
  }
  return true;
}

[[noreturn]] void ReportBrokenRoundTrip(const std::string& input, const std::string& written,
                                        int error) {
  std::fprintf(stderr, "round trip broken (second parse code %d)\ninput:\n%s\nwritten:\n%s\n",
               error, input.c_str(), written.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  XmlResults results;
  XmlNode tree = ParseXmlText(input.c_str(), nullptr, &results);
  int depth = 0;
  if (results.error != XmlOk || !WritesBackExactly(tree.Data(), depth)) {
    return 0;
  }
  for (bool format : {false, true}) {
    // Formatted text indents each level, so it grows with the square of the depth.
    if (format && depth > FormattedDepthLimit) {
      break;
    }
    std::string written = ToXmlText(tree, format);
    XmlNode again = ParseXmlText(written.c_str(), nullptr, &results);
    if (results.error != XmlOk || !SameTree(tree.Data(), again.Data())) {
      ReportBrokenRoundTrip(input, written, results.error);
    }
  }
  return 0;
}
