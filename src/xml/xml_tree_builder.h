// Builds the tree of one parse, element by element, in the document's arena.
//
// The parser only ever adds to the innermost open element, so the items of the
// open elements wait on scratch stacks (texts and clear sections as places in
// the source text, or decoded bytes) and a finished element receives arrays of
// its exact size in one go: the result that growth in steps followed by
// Compact would leave, without the reallocations. Names are copied once per
// document and shared. The arena's next chunk is sized from the share of the
// text read so far, so little of it stays unused. Every allocation may throw
// std::bad_alloc; the builder then frees the whole arena when it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "xml/xml_node_data.h"
#include "xml/xml_tree.h"

class XmlTreeBuilder {
 public:
  // Builds from text, where every name, text and clear section handed in
  // lies; the nameless document node is open.
  XmlTreeBuilder(const char* text, size_t length);
  ~XmlTreeBuilder();
  XmlTreeBuilder(const XmlTreeBuilder&) = delete;
  XmlTreeBuilder& operator=(const XmlTreeBuilder&) = delete;

  const XmlNodeData* Innermost() const { return open_.back().record; }
  bool AtDocument() const { return open_.size() == 1; }

  // The new element is the innermost one, its start tag open for attributes.
  void AddChildElement(const char* name, size_t length, bool isDeclaration);
  // value is null for an attribute without value; it is copied at once.
  void AppendAttribute(const char* name, size_t nameLength, const char* value, size_t valueLength);
  void EndStartTag();

  // Entity decoding writes here; a decoded text runs from its mark to the end.
  std::vector<char>& DecodedBytes() { return decoded_; }
  void AppendText(const char* text, size_t length);
  void AppendDecodedText(size_t mark);
  // True when the innermost element's last two items are a text and then a
  // clear section opened by commentMarker.
  bool EndsWithTextAndClear(const char* commentMarker) const;
  // Drops that clear section and puts the text at the end of the decoded
  // bytes, where ExtendLastText takes in what is decoded after it.
  void ReopenLastText();
  void ExtendLastText();
  void AppendClear(const char* value, size_t length, const char* openingMarker,
                   const char* closingMarker);

  // Finishes the innermost element, the text read up to readUpTo (the share
  // read plans the arena's next chunk); its parent becomes the innermost.
  void Compact(const char* readUpTo);
  // Finishes every open element and hands over the document node.
  XmlNode TakeDocument();

 private:
  struct OpenElement {
    XmlNodeData* record;
    uint32_t childStart;
    uint32_t textStart;
    uint32_t clearStart;
    uint32_t orderStart;
    size_t decodedStart;
  };
  // In the source text, or in the decoded bytes from mark when source is null.
  struct PendingText {
    const char* source;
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

  void ReserveScratch();
  char* InternName(const char* name, size_t length);
  void PlanNextChunk(const char* readUpTo);
  void FinishAttributes();
  template <class T>
  T* CopyToArena(const std::vector<T>& items, size_t start);

  const char* text_;
  size_t length_;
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
  static constexpr uint32_t kNameSlots = 256;
  static constexpr uint32_t kNameProbes = 8;
  InternedName names_[kNameSlots];
};
