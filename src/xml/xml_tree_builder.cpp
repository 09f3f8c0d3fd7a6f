#include "xml/xml_tree_builder.h"

#include <cstring>

namespace {

// About an eighth of the text per chunk keeps the unused end of the last chunk
// small beside the tree, with few chunks for a large document.
constexpr size_t kMinChunkSize = 256;
constexpr size_t kMaxChunkSize = size_t{8} << 20;

size_t ChunkSizeFor(size_t textLength) {
  size_t size = textLength / 8;
  return size < kMinChunkSize ? kMinChunkSize : size > kMaxChunkSize ? kMaxChunkSize : size;
}

uint32_t HashName(const char* name, size_t length) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < length; ++i) {
    hash = (hash ^ static_cast<unsigned char>(name[i])) * 16777619u;
  }
  return hash;
}

}  // namespace

XmlTreeBuilder::XmlTreeBuilder(size_t textLength) : arena_(XmlArena::Create(ChunkSizeFor(textLength))) {
  try {
    document_ = NewRecord(arena_, nullptr, false);
    open_.push_back({document_, 0, 0, 0, 0, 0});
  } catch (...) {
    XmlArena::Destroy(arena_);
    throw;
  }
}

// A builder whose document was not handed over was abandoned, by an error or
// an exception: nothing outside holds its records, so the arena goes whole.
XmlTreeBuilder::~XmlTreeBuilder() {
  if (arena_ != nullptr) {
    XmlArena::Destroy(arena_);
  }
}

void XmlTreeBuilder::AddChildElement(const char* name, size_t length, bool isDeclaration) {
  XmlNodeData* parent = open_.back().record;
  XmlNodeData* child = NewRecord(arena_, InternName(name, length), isDeclaration);
  child->parent = parent;
  children_.push_back(child);
  order_.push_back(ContentEntry(parent->childCount, ChildContent));
  ++parent->childCount;
  open_.push_back({child, children_.size(), texts_.size(), clears_.size(), order_.size(), decoded_.size()});
  attributesOf_ = child;
}

void XmlTreeBuilder::AppendAttribute(const char* name, size_t length, const size_t* valueMark) {
  char* value = nullptr;
  if (valueMark != nullptr) {
    value = arena_->CopyText(decoded_.data() + *valueMark, decoded_.size() - *valueMark);
    decoded_.resize(*valueMark);
  }
  attributes_.push_back({InternName(name, length), value});
  ++attributesOf_->attributeCount;
}

void XmlTreeBuilder::EndStartTag() { FinishAttributes(); }

void XmlTreeBuilder::AppendText(size_t mark) {
  XmlNodeData* element = open_.back().record;
  texts_.push_back({mark, decoded_.size() - mark});
  order_.push_back(ContentEntry(element->textCount, TextContent));
  ++element->textCount;
}

bool XmlTreeBuilder::EndsWithTextAndClear(const char* commentMarker) const {
  if (order_.size() - open_.back().orderStart < 2) {
    return false;
  }
  int32_t last = order_[order_.size() - 1];
  int32_t beforeLast = order_[order_.size() - 2];
  return EntryKind(last) == ClearContent && clears_.back().openingMarker == commentMarker &&
         EntryKind(beforeLast) == TextContent;
}

void XmlTreeBuilder::JoinLastTextAcrossClear() {
  clears_.pop_back();
  order_.pop_back();
  --open_.back().record->clearCount;
  texts_.back().length = decoded_.size() - texts_.back().mark;
}

void XmlTreeBuilder::AppendClear(const char* value, size_t length, const char* openingMarker,
                                 const char* closingMarker) {
  XmlNodeData* element = open_.back().record;
  clears_.push_back({value, length, openingMarker, closingMarker});
  order_.push_back(ContentEntry(element->clearCount, ClearContent));
  ++element->clearCount;
}

void XmlTreeBuilder::Compact() {
  const OpenElement top = open_.back();
  XmlNodeData* element = top.record;
  if (attributesOf_ == element) {
    FinishAttributes();
  }
  if (element->childCount > 0) {
    element->children = CopyToArena(children_, top.childStart);
  }
  if (element->textCount > 0) {
    element->texts = static_cast<char**>(arena_->AllocateBlock(element->textCount * sizeof(char*)));
    for (int32_t i = 0; i < element->textCount; ++i) {
      const PendingText& text = texts_[top.textStart + i];
      element->texts[i] = arena_->CopyText(decoded_.data() + text.mark, text.length);
    }
  }
  if (element->clearCount > 0) {
    element->clears = static_cast<XmlClear*>(arena_->AllocateBlock(element->clearCount * sizeof(XmlClear)));
    for (int32_t i = 0; i < element->clearCount; ++i) {
      const PendingClear& clear = clears_[top.clearStart + i];
      element->clears[i] = {arena_->CopyText(clear.value, clear.length), clear.openingMarker,
                            clear.closingMarker};
    }
  }
  if (order_.size() > top.orderStart) {
    element->contentOrder = CopyToArena(order_, top.orderStart);
  }
  children_.resize(top.childStart);
  texts_.resize(top.textStart);
  clears_.resize(top.clearStart);
  order_.resize(top.orderStart);
  decoded_.resize(top.decodedStart);
  open_.pop_back();
}

XmlNode XmlTreeBuilder::TakeDocument() {
  while (!open_.empty()) {
    Compact();
  }
  arena_ = nullptr;
  return XmlNode(document_);
}

// Element and attribute names repeat throughout a document: one copy each.
char* XmlTreeBuilder::InternName(const char* name, size_t length) {
  InternedName& slot = names_[HashName(name, length) & 255];
  if (slot.text == nullptr || slot.length != length || std::memcmp(slot.text, name, length) != 0) {
    slot.text = arena_->CopyText(name, length);
    slot.length = length;
  }
  return slot.text;
}

void XmlTreeBuilder::FinishAttributes() {
  if (!attributes_.empty()) {
    attributesOf_->attributes = CopyToArena(attributes_, 0);
    attributes_.clear();
  }
  attributesOf_ = nullptr;
}

template <class T>
T* XmlTreeBuilder::CopyToArena(const std::vector<T>& items, size_t start) {
  size_t count = items.size() - start;
  T* copy = static_cast<T*>(arena_->AllocateBlock(count * sizeof(T)));
  std::memcpy(copy, items.data() + start, count * sizeof(T));
  return copy;
}
