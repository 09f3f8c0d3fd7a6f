#include "xml/xml_tree_builder.h"

#include <algorithm>
#include <cstring>

namespace {

// The first chunk holds as much as the text, later ones are planned as the
// text is read (PlanChunkSize).
constexpr std::size_t MinChunkSize = 256;

std::size_t ClampChunkSize(std::size_t size) {
  return size < MinChunkSize             ? MinChunkSize
         : size > XmlArena::MaxChunkSize ? XmlArena::MaxChunkSize
                                         : size;
}

}  // namespace

XmlTreeBuilder::XmlTreeBuilder(const char* text, std::size_t length)
    : text_(text), length_(length), arena_(XmlArena::Create(ClampChunkSize(length))) {
  try {
    document_ = NewRecord(arena_, nullptr, false);
    ReserveScratch();
    open_.push_back(document_);
  } catch (...) {
    XmlArena::Destroy(arena_);
    throw;
  }
}

// Room that small documents need anyway, taken at once instead of by
// doubling; texts and clear sections wait for their first item.
void XmlTreeBuilder::ReserveScratch() {
  open_.reserve(8);
  children_.reserve(32);
  order_.reserve(32);
  attributes_.reserve(4);
  decoded_.reserve(128);
}

// A builder whose document was not handed over was abandoned, by an error or
// an exception: nothing outside holds its records, so the arena goes whole.
XmlTreeBuilder::~XmlTreeBuilder() {
  if (arena_ != nullptr) {
    XmlArena::Destroy(arena_);
  }
}

void XmlTreeBuilder::AppendText(const char* text, std::size_t length) {
  XmlNodeData* element = open_.back();
  texts_.push_back({text, 0, length});
  order_.push_back(ContentEntry(element->textCount, TextContent));
  ++element->textCount;
}

void XmlTreeBuilder::AppendDecodedText(std::size_t mark) {
  AppendText(nullptr, decoded_.size() - mark);
  texts_.back().mark = mark;
}

bool XmlTreeBuilder::EndsWithTextAndClear(const char* commentMarker) const {
  const XmlNodeData* element = open_.back();
  if (element->childCount + element->textCount + element->clearCount < 2) {
    return false;
  }
  int32_t last = order_[order_.size() - 1];
  int32_t beforeLast = order_[order_.size() - 2];
  return EntryKind(last) == ClearContent && clears_.back().openingMarker == commentMarker &&
         EntryKind(beforeLast) == TextContent;
}

// Nothing of the element lies in the decoded bytes after its last text, so a
// decoded text is already at their end.
void XmlTreeBuilder::ReopenLastText() {
  clears_.pop_back();
  order_.pop_back();
  --open_.back()->clearCount;
  PendingText& text = texts_.back();
  if (text.source != nullptr) {
    text.mark = decoded_.size();
    decoded_.insert(decoded_.end(), text.source, text.source + text.length);
    text.source = nullptr;
  }
}

void XmlTreeBuilder::ExtendLastText() {
  texts_.back().length = decoded_.size() - texts_.back().mark;
}

void XmlTreeBuilder::AppendClear(const char* value, std::size_t length, const char* openingMarker,
                                 const char* closingMarker) {
  XmlNodeData* element = open_.back();
  clears_.push_back({value, length, openingMarker, closingMarker});
  order_.push_back(ContentEntry(element->clearCount, ClearContent));
  ++element->clearCount;
}

// Hands the items of the element, the last ones on the scratch stacks, over
// to arrays of its own. Its decoded texts are the last decoded bytes, from
// the mark of the first.
void XmlTreeBuilder::CompactContent(XmlNodeData* element) {
  std::size_t childStart = children_.size() - static_cast<std::size_t>(element->childCount);
  std::size_t textStart = texts_.size() - static_cast<std::size_t>(element->textCount);
  std::size_t clearStart = clears_.size() - static_cast<std::size_t>(element->clearCount);
  std::size_t orderStart =
      order_.size() -
      static_cast<std::size_t>(element->childCount + element->textCount + element->clearCount);
  std::size_t decodedStart = decoded_.size();
  if (element->childCount > 0) {
    element->children = CopyToArena(children_, childStart);
  }
  if (element->textCount > 0) {
    element->texts = static_cast<char**>(arena_->AllocateBlock(element->textCount * sizeof(char*)));
    for (int32_t i = 0; i < element->textCount; ++i) {
      const PendingText& text = texts_[textStart + i];
      const char* bytes = text.source;
      if (bytes == nullptr) {
        bytes = decoded_.data() + text.mark;
        decodedStart = std::min(decodedStart, text.mark);
      }
      element->texts[i] = arena_->CopyText(bytes, text.length);
    }
  }
  if (element->clearCount > 0) {
    element->clears =
        static_cast<XmlClear*>(arena_->AllocateBlock(element->clearCount * sizeof(XmlClear)));
    for (int32_t i = 0; i < element->clearCount; ++i) {
      const PendingClear& clear = clears_[clearStart + i];
      element->clears[i] = {arena_->CopyText(clear.value, clear.length), clear.openingMarker,
                            clear.closingMarker};
    }
  }
  element->contentOrder = CopyToArena(order_, orderStart);
  children_.resize(childStart);
  texts_.resize(textStart);
  clears_.resize(clearStart);
  order_.resize(orderStart);
  decoded_.resize(decodedStart);
}

XmlNode XmlTreeBuilder::TakeDocument() {
  while (!open_.empty()) {
    Compact(text_ + length_);
  }
  arena_ = nullptr;
  return XmlNode(document_);
}

// When the probed slots are all taken by other names, the first is given to
// the new one.
char* XmlTreeBuilder::AddName(InternedName& slot, const NameKey& key, const char* name) {
  slot = {key, arena_->CopyText(name, key.length)};
  return slot.text;
}

// Once the current chunk runs low, the next one is sized to half of what the
// rest of the text is expected to need, judged by the arena so far: the
// chunks shrink towards the end of the text, and with them the part of the
// last one that stays unused.
void XmlTreeBuilder::PlanChunkSize(const char* readUpTo) {
  double read = static_cast<double>(readUpTo - text_) + 1;
  double used = static_cast<double>(arena_->AllocatedBytes() - arena_->Room());
  double expected = used * (static_cast<double>(length_) - read + 1) / read;
  arena_->SetChunkSize(ClampChunkSize(static_cast<std::size_t>(expected / 2) + LowRoom));
  plannedAt_ = arena_->AllocatedBytes();
}
