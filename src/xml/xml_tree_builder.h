// Builds the tree of one parse, element by element, in the document's arena.
//
// The parser only ever adds to the innermost open element, so the items of the
// open elements wait on scratch stacks (texts and clear sections as places in
// the source text, or decoded bytes), those of the innermost on top, as many
// as its counts say, and a finished element receives arrays of its exact size
// in one go: the result that growth in steps followed by
// Compact would leave, without the reallocations. Names are copied once per
// document and shared. The arena's next chunk is sized from the share of the
// text read so far, so little of it stays unused. Every allocation may throw
// std::bad_alloc; the builder then frees the whole arena when it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "xml/xml_node_data.h"
#include "xml/xml_tree.h"

class XmlTreeBuilder {
 public:
  // Builds from text, where every name, text and clear section handed in
  // lies; the nameless document node is open.
  XmlTreeBuilder(const char* text, std::size_t length);
  ~XmlTreeBuilder();
  XmlTreeBuilder(const XmlTreeBuilder&) = delete;
  XmlTreeBuilder& operator=(const XmlTreeBuilder&) = delete;

  const XmlNodeData* Innermost() const { return open_.back(); }
  bool AtDocument() const { return open_.size() == 1; }

  // The new element is the innermost one, its start tag open for attributes.
  void AddChildElement(const char* name, std::size_t length, bool isDeclaration);
  // value is null for an attribute without value; it is copied at once.
  void AppendAttribute(const char* name, std::size_t nameLength, const char* value,
                       std::size_t valueLength);
  void EndStartTag();

  // Entity decoding writes here; a decoded text runs from its mark to the end.
  std::vector<char>& DecodedBytes() { return decoded_; }
  void AppendText(const char* text, std::size_t length);
  void AppendDecodedText(std::size_t mark);
  // True when the innermost element's last two items are a text and then a
  // clear section opened by commentMarker.
  bool EndsWithTextAndClear(const char* commentMarker) const;
  // Drops that clear section and puts the text at the end of the decoded
  // bytes, where ExtendLastText takes in what is decoded after it.
  void ReopenLastText();
  void ExtendLastText();
  void AppendClear(const char* value, std::size_t length, const char* openingMarker,
                   const char* closingMarker);

  // Finishes the innermost element, the text read up to readUpTo (the share
  // read plans the arena's next chunk); its parent becomes the innermost.
  void Compact(const char* readUpTo);
  // Finishes every open element and hands over the document node.
  XmlNode TakeDocument();

 private:
  // In the source text, or in the decoded bytes from mark when source is null.
  struct PendingText {
    const char* source;
    std::size_t mark;
    std::size_t length;
  };
  struct PendingClear {
    const char* value;
    std::size_t length;
    const char* openingMarker;
    const char* closingMarker;
  };
  // A name is told apart by its length and its first and last (up to) eight
  // bytes, compared as words; only a name of more than 16 bytes has a middle
  // that is compared byte by byte.
  struct NameKey {
    uint64_t head;
    uint64_t tail;
    std::size_t length;
  };
  struct InternedName {
    NameKey key{};
    char* text = nullptr;
  };

  void ReserveScratch();
  static NameKey KeyOf(const char* name, std::size_t length);
  char* InternName(const char* name, std::size_t length);
  char* AddName(InternedName& slot, const NameKey& key, const char* name);
  void PlanNextChunk(const char* readUpTo);
  void PlanChunkSize(const char* readUpTo);
  void FinishAttributes();
  void CompactContent(XmlNodeData* element);
  template <class T>
  T* CopyToArena(const std::vector<T>& items, std::size_t start);

  const char* text_;
  std::size_t length_;
  XmlArena* arena_;
  XmlNodeData* document_ = nullptr;
  std::vector<XmlNodeData*> open_;
  std::vector<XmlNodeData*> children_;
  std::vector<PendingText> texts_;
  std::vector<PendingClear> clears_;
  std::vector<int32_t> order_;
  std::vector<XmlAttribute> attributes_;
  std::vector<char> decoded_;
  XmlNodeData* attributesOf_ = nullptr;
  std::size_t plannedAt_ = 0;  // the arena's AllocatedBytes when the next chunk was planned
  static constexpr uint32_t NameSlots = 128;
  static constexpr uint32_t NameProbes = 8;
  InternedName names_[NameSlots];
};

// What the parser calls per element and per attribute is inline, the
// hand-over of attributes among it; a new chunk, a new name and the
// hand-over of content are not.

// Below this much room in the arena's chunk the next chunk is planned.
inline constexpr std::size_t LowRoom = 256;

// Once per chunk: the text read after that changes the plan too little to
// pay for a division per element.
inline void XmlTreeBuilder::PlanNextChunk(const char* readUpTo) {
  if (arena_->Room() < LowRoom && arena_->AllocatedBytes() != plannedAt_) {
    PlanChunkSize(readUpTo);
  }
}

inline void XmlTreeBuilder::AddChildElement(const char* name, std::size_t length,
                                            bool isDeclaration) {
  PlanNextChunk(name);
  XmlNodeData* parent = open_.back();
  XmlNodeData* child = NewRecord(arena_, InternName(name, length), isDeclaration);
  child->parent = parent;
  children_.push_back(child);
  order_.push_back(ContentEntry(parent->childCount, ChildContent));
  ++parent->childCount;
  open_.push_back(child);
  attributesOf_ = child;
}

inline void XmlTreeBuilder::AppendAttribute(const char* name, std::size_t nameLength,
                                            const char* value, std::size_t valueLength) {
  char* copy = value == nullptr ? nullptr : arena_->CopyText(value, valueLength);
  attributes_.push_back({InternName(name, nameLength), copy});
  ++attributesOf_->attributeCount;
}

template <class T>
inline T* XmlTreeBuilder::CopyToArena(const std::vector<T>& items, std::size_t start) {
  std::size_t count = items.size() - start;
  T* copy = static_cast<T*>(arena_->AllocateBlock(count * sizeof(T)));
  CopyBytes(copy, items.data() + start, count * sizeof(T));
  return copy;
}

inline void XmlTreeBuilder::FinishAttributes() {
  if (!attributes_.empty()) {
    attributesOf_->attributes = CopyToArena(attributes_, 0);
    attributes_.clear();
  }
  attributesOf_ = nullptr;
}

inline void XmlTreeBuilder::EndStartTag() { FinishAttributes(); }

// Without content the element left nothing on the scratch stacks.
inline void XmlTreeBuilder::Compact(const char* readUpTo) {
  PlanNextChunk(readUpTo);
  XmlNodeData* element = open_.back();
  if (attributesOf_ == element) {
    FinishAttributes();
  }
  if (element->childCount + element->textCount + element->clearCount > 0) {
    CompactContent(element);
  }
  open_.pop_back();
}

inline XmlTreeBuilder::NameKey XmlTreeBuilder::KeyOf(const char* name, std::size_t length) {
  NameKey key{0, 0, length};
  if (length >= 8) {
    std::memcpy(&key.head, name, 8);
    std::memcpy(&key.tail, name + length - 8, 8);
  } else if (length >= 4) {
    uint32_t head;
    uint32_t tail;
    std::memcpy(&head, name, 4);
    std::memcpy(&tail, name + length - 4, 4);
    key.head = head | uint64_t{tail} << 32;
  } else if (length > 0) {
    auto byte = [name](std::size_t i) { return uint64_t{static_cast<unsigned char>(name[i])}; };
    key.head = byte(0) | byte(length / 2) << 8 | byte(length - 1) << 16;
  }
  return key;
}

// Element and attribute names repeat throughout a document: one copy each,
// found by open addressing over a few slots.
inline char* XmlTreeBuilder::InternName(const char* name, std::size_t length) {
  NameKey key = KeyOf(name, length);
  uint64_t hash = ((key.head ^ key.tail * 31 ^ key.length) * 0x9E3779B97F4A7C15u) >> 32;
  for (uint32_t probe = 0; probe < NameProbes; ++probe) {
    InternedName& slot = names_[(hash + probe) % NameSlots];
    if (slot.key.head == key.head && slot.key.tail == key.tail && slot.key.length == key.length &&
        slot.text != nullptr &&
        (length <= 16 || std::memcmp(slot.text + 8, name + 8, length - 16) == 0)) {
      return slot.text;
    }
    if (slot.text == nullptr) {
      return AddName(slot, key, name);
    }
  }
  return AddName(names_[hash % NameSlots], key, name);
}
