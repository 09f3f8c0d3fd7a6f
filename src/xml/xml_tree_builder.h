// Builds the tree of one parse, element by element, in the document's arena.
//
// The parser only ever adds to the innermost open element, so the items of the
// open elements wait on scratch stacks (texts as decoded bytes, clear sections
// as places in the source text) and a finished element receives arrays of its
// exact size in one go: the result the growth in steps and Compact of the
// record edits would leave, without their reallocations. Names are copied once
// per document and shared. Every allocation may throw std::bad_alloc; the
// builder then frees the whole arena when it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "xml/xml_node_data.h"
#include "xml/xml_tree.h"

class XmlTreeBuilder {
 public:
  // textLength sizes the arena's chunks. The nameless document node is open.
  explicit XmlTreeBuilder(size_t textLength);
  ~XmlTreeBuilder();
  XmlTreeBuilder(const XmlTreeBuilder&) = delete;
  XmlTreeBuilder& operator=(const XmlTreeBuilder&) = delete;

  const XmlNodeData* Innermost() const { return open_.back().record; }
  bool AtDocument() const { return open_.size() == 1; }

  // The new element is the innermost one, its start tag open for attributes.
  void AddChildElement(const char* name, size_t length, bool isDeclaration);
  // value is null, or a place in DecodedBytes() from which the value runs to the end.
  void AppendAttribute(const char* name, size_t length, const size_t* valueMark);
  void EndStartTag();

  // Entity decoding writes here; a text or value is the bytes from a mark to the end.
  std::vector<char>& DecodedBytes() { return decoded_; }
  void AppendText(size_t mark);
  // True when the innermost element's last two items are a text and then a
  // clear section opened by commentMarker.
  bool EndsWithTextAndClear(const char* commentMarker) const;
  // Drops the innermost element's last clear section and lets its last text
  // run on to the end of the decoded bytes.
  void JoinLastTextAcrossClear();
  void AppendClear(const char* value, size_t length, const char* openingMarker,
                   const char* closingMarker);

  // Finishes the innermost element; its parent becomes the innermost.
  void Compact();
  // Finishes every open element and hands over the document node.
  XmlNode TakeDocument();

 private:
  struct OpenElement {
    XmlNodeData* record;
    size_t childStart;
    size_t textStart;
    size_t clearStart;
    size_t orderStart;
    size_t decodedStart;
  };
  struct PendingText {
    size_t mark;
    size_t length;
  };
  struct PendingClear {
    const char* value;
    size_t length;
    const char* openingMarker;
    const char* closingMarker;
  };
  struct InternedName {
    char* text = nullptr;
    size_t length = 0;
  };

  char* InternName(const char* name, size_t length);
  void FinishAttributes();
  template <class T>
  T* CopyToArena(const std::vector<T>& items, size_t start);

  XmlArena* arena_;
  XmlNodeData* document_ = nullptr;
  std::vector<OpenElement> open_;
  std::vector<XmlNodeData*> children_;
  std::vector<PendingText> texts_;
  std::vector<PendingClear> clears_;
  std::vector<int32_t> order_;
  std::vector<XmlAttribute> attributes_;
  std::vector<char> decoded_;
  XmlNodeData* attributesOf_ = nullptr;
  InternedName names_[256];
};
