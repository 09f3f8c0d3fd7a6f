/*
 * Renders a tree in two passes over the same template code: ToXmlText first runs RenderNode into a
 * sink that adds up lengths, then allocates the string once and runs it again into a sink that
 * fills it. Both passes must put out the same bytes, so whatever decides the output belongs in the
 * shared functions, not in a sink. For each element OpenNode writes the start tag and fixes the
 * levels, RenderNode follows contentOrder, and CloseNode writes the end. WriteXmlFile opens and
 * closes the file around WriteXmlStream, which puts the byte-order mark and declaration line
 * before the rendered text.
 */
#include "xml/xml_writer.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/owned_file.h"
#include "xml/xml_node_data.h"
#include "xml/xml_parser.h"
#include "xml/xml_text.h"

namespace {

// Levels: 0 or more formatted (that many tabs), Unformatted adds no tab and
// no line feed, InlineText keeps an element with a single text on one line.
constexpr int Unformatted = -1;
constexpr int InlineText = -2;

// Only measures.
class CountingSink {
 public:
  void Put(char) { ++size_; }
  void Put(const char*, std::size_t length) { size_ += length; }
  std::size_t Size() const { return size_; }

 private:
  std::size_t size_ = 0;
};

// The buffer must have room for the Size() a CountingSink gives for the same node and level; no
// end is kept here.
class BufferSink {
 public:
  explicit BufferSink(char* buffer) : out_(buffer) {}
  void Put(char byte) { *out_++ = byte; }
  void Put(const char* bytes, std::size_t length) {
    std::memcpy(out_, bytes, length);
    out_ += length;
  }

 private:
  char* out_;
};

template <class Sink>
void PutText(Sink& sink, const char* text) {
  sink.Put(text, std::strlen(text));
}

template <class Sink>
void PutTabs(Sink& sink, int level) {
  for (int i = 0; i < level; ++i) {
    sink.Put('\t');
  }
}

template <class Sink>
void PutLineFeedUnless(Sink& sink, int level, int unlessLevel) {
  if (level != unlessLevel) {
    sink.Put('\n');
  }
}

template <class Sink>
void EncodeEntities(Sink& sink, const char* text) {
  // Only the byte at p is looked up: a match replaces everything up to next, otherwise the bytes
  // from p to next go out unchanged in one piece.
  const char* p = text;
  while (*p != '\0') {
    const char* next = StepChar(p);
    const Entity* match = nullptr;
    for (const Entity& entity : EntityTable) {
      if (*p == entity.character) {
        match = &entity;
      }
    }
    if (match != nullptr) {
      sink.Put(match->text, match->length);
    } else {
      sink.Put(p, static_cast<std::size_t>(next - p));
    }
    p = next;
  }
}

// Attributes do not count. RenderNode takes this sum as the number of entries in contentOrder.
int ItemCount(const XmlNodeData* node) {
  return node->childCount + node->textCount + node->clearCount;
}

// One element being rendered: level is the one it was called with (its start
// tag's indentation), nodeLevel the one after the inline-text rule.
struct Frame {
  const XmlNodeData* node;
  int level;
  int nodeLevel;
  int contentLevel;
  int nextItem;
};

// At level 0 an element with two children gets nodeLevel 0 and contentLevel 1. With a single text
// it gets nodeLevel -2, so the text and end tag follow without tabs, yet CloseNode still ends the
// line because -2 is not Unformatted.
template <class Sink>
Frame OpenNode(Sink& sink, const XmlNodeData* node, int level) {
  int items = ItemCount(node);
  int nodeLevel = level;
  if (level >= 0 && !node->isDeclaration && items == 1 && node->textCount == 1) {
    nodeLevel = InlineText;
  }
  int contentLevel = nodeLevel;
  // Adding 1 to Unformatted would give 0 and switch formatting on for the children. A nameless
  // node passes its own level on, so the root element below it is not indented.
  if (level == Unformatted) {
    contentLevel = Unformatted;
  } else if (node->name != nullptr && !node->isDeclaration) {
    contentLevel = nodeLevel + 1;
  }
  if (node->name != nullptr) {
    PutTabs(sink, level);
    sink.Put('<');
    if (node->isDeclaration) {
      sink.Put('?');
    }
    PutText(sink, node->name);
    for (int32_t i = 0; i < node->attributeCount; ++i) {
      const XmlAttribute& attribute = node->attributes[i];
      if (*attribute.name == '\0') {
        continue;
      }
      sink.Put(' ');
      PutText(sink, attribute.name);
      if (attribute.value != nullptr) {
        sink.Put("=\"", 2);
        EncodeEntities(sink, attribute.value);
        sink.Put('"');
      }
    }
    if (node->isDeclaration) {
      sink.Put("?>", 2);
      PutLineFeedUnless(sink, nodeLevel, Unformatted);
    } else if (items > 0) {
      sink.Put('>');
      if (nodeLevel >= 0) {
        sink.Put('\n');
      }
    }
  }
  return Frame{node, level, nodeLevel, contentLevel, 0};
}

template <class Sink>
void PutTextItem(Sink& sink, const char* text, int nodeLevel) {
  // An empty text leaves no blank line, but it still counts as an item: an element holding just
  // that gets a start and an end tag.
  if (*text == '\0') {
    return;
  }
  if (nodeLevel < 0) {
    EncodeEntities(sink, text);
    return;
  }
  PutTabs(sink, nodeLevel + 1);
  EncodeEntities(sink, text);
  sink.Put('\n');
}

template <class Sink>
void PutClearItem(Sink& sink, const XmlClear& clear, int nodeLevel) {
  // InlineText cannot occur here, as it is given only to an element whose one item is a text.
  if (nodeLevel != Unformatted) {
    PutTabs(sink, nodeLevel + 1);
  }
  PutText(sink, clear.openingMarker);
  PutText(sink, clear.value);
  PutText(sink, clear.closingMarker);
  PutLineFeedUnless(sink, nodeLevel, Unformatted);
}

template <class Sink>
void CloseNode(Sink& sink, const Frame& frame) {
  const XmlNodeData* node = frame.node;
  if (node->name == nullptr || node->isDeclaration) {
    return;
  }
  if (ItemCount(node) == 0) {
    sink.Put("/>", 2);
  } else {
    PutTabs(sink, frame.nodeLevel);
    sink.Put("</", 2);
    PutText(sink, node->name);
    sink.Put('>');
  }
  PutLineFeedUnless(sink, frame.nodeLevel, Unformatted);
}

// RenderNode with the open elements on a stack of its own instead of the call
// stack.
template <class Sink>
void RenderNode(Sink& sink, const XmlNodeData* root, int level) {
  std::vector<Frame> open;
  open.push_back(OpenNode(sink, root, level));
  while (!open.empty()) {
    Frame& frame = open.back();
    const XmlNodeData* node = frame.node;
    if (frame.nextItem == ItemCount(node)) {
      CloseNode(sink, frame);
      open.pop_back();
      continue;
    }
    // The position moves on before a child is pushed, so the parent resumes with the following
    // item once the child's frame is popped.
    int32_t entry = node->contentOrder[frame.nextItem++];
    int32_t index = EntryIndex(entry);
    switch (EntryKind(entry)) {
      case ChildContent: {
        int contentLevel = frame.contentLevel;
        // The push may move the frames in memory, so the frame reference must not be used after
        // it.
        open.push_back(OpenNode(sink, node->children[index], contentLevel));
        break;
      }
      case TextContent:
        PutTextItem(sink, node->texts[index], frame.nodeLevel);
        break;
      default:
        PutClearItem(sink, node->clears[index], frame.nodeLevel);
        break;
    }
  }
}

bool WriteAll(std::FILE* file, const char* bytes, std::size_t length) {
  return std::fwrite(bytes, 1, length, file) == length;
}

bool NeedsDeclarationLine(const XmlNode& node) {
  if (IsDeclaration(node)) {
    return false;
  }
  // A named element gets the line whatever it contains; for a nameless node the first child
  // decides.
  return NodeName(node) != nullptr || !IsDeclaration(ChildAt(node, 0));
}

}  // namespace

std::string ToXmlText(const XmlNode& node, bool format) {
  const XmlNodeData* root = node.Data();
  if (root == nullptr) {
    return std::string();
  }
  int level = format ? 0 : Unformatted;
  CountingSink counter;
  RenderNode(counter, root, level);
  std::string text(counter.Size(), '\0');
  BufferSink sink(text.data());
  RenderNode(sink, root, level);
  return text;
}

int WriteXmlFile(const XmlNode& node, const char* path, bool format) {
  // Checked before fopen, because mode "wb" would create the file or cut an existing one to
  // nothing.
  if (IsEmpty(node)) {
    return XmlOk;
  }
  OwnedFile file(std::fopen(path, "wb"));
  const int result = WriteXmlStream(node, file.get(), format);
  if (result != XmlOk) {
    return result;
  }
  // The stream is released first so that fclose is called here, where its result can still be
  // reported.
  return std::fclose(file.release()) == 0 ? XmlOk : XmlWriteFailed;
}

int WriteXmlStream(const XmlNode& node, std::FILE* file, bool format) {
  if (file == nullptr) {
    return XmlCannotCreate;
  }
  if (IsEmpty(node)) {
    return XmlOk;
  }
  static constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";
  static constexpr char DeclarationLine[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  if (!WriteAll(file, ByteOrderMark, 3) ||
      (NeedsDeclarationLine(node) &&
       !WriteAll(file, DeclarationLine, sizeof DeclarationLine - 1))) {
    return XmlWriteFailed;
  }
  std::string text;
  try {
    text = ToXmlText(node, format);
  } catch (const std::bad_alloc&) {
    return XmlWriteFailed;
  }
  // A node that passed IsEmpty but rendered to no bytes counts as a failed write too.
  if (text.empty() || !WriteAll(file, text.data(), text.size())) {
    return XmlWriteFailed;
  }
  return std::fflush(file) == 0 ? XmlOk : XmlWriteFailed;
}
