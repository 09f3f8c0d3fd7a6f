/*
 * Implements the handle side of the XML tree: counted references, lookups that accept the empty
 * node, and edits that grow a record's arrays. Two counts run side by side: a record's reference
 * count covers handles and its parent, while its arena counts handles alone. Names, texts and
 * parsed arrays live in the arena; an edited array moves to the heap, and a bit in the record
 * notes it. Edits keep the child array, the content order and the parent links in step, and mark
 * the arena as edited, which decides how the last release frees it.
 */
#include "xml/xml_tree.h"

#include <cstring>
#include <new>

#include "xml/xml_node_data.h"
#include "xml/xml_text.h"

namespace {

// Room for the arena, one record and a short name.
constexpr std::size_t RootChunkSize = 256;

void Retain(XmlNodeData* record) {
  if (record != nullptr) {
    ++record->referenceCount;
  }
}

// Goes with Retain when a handle is copied. A parent's reference to its child has no handle, so
// attaching raises the reference count alone.
void AddHandle(XmlNodeData* record) {
  if (record != nullptr) {
    ArenaOf(record)->AddHandle();
  }
}

void Release(XmlNodeData* record) {
  if (record != nullptr) {
    ReleaseRecord(record);
  }
}

// Frees just the arrays whose heap bit is set; an array without the bit lies in the arena and goes
// with it.
void FreeRecord(XmlNodeData* record) {
  if (record->heapArrays & HeapChildren) {
    ::operator delete(record->children);
  }
  if (record->heapArrays & HeapAttributes) {
    ::operator delete(record->attributes);
  }
  if (record->heapArrays & HeapContentOrder) {
    ::operator delete(record->contentOrder);
  }
  XmlArena* arena = ArenaOf(record);
  if (arena->DropRecord()) {
    XmlArena::Destroy(arena);
  }
}

// Appends one item, reallocating the array to exactly count + 1 items on the
// heap (a parsed array in the arena is left there and taken over).
template <class T>
void AppendItem(XmlNodeData* record, T*& array, int32_t& count, HeapArray bit, const T& item) {
  T* grown = static_cast<T*>(::operator new((static_cast<std::size_t>(count) + 1) * sizeof(T)));
  if (count > 0) {
    std::memcpy(grown, array, static_cast<std::size_t>(count) * sizeof(T));
  }
  if (record->heapArrays & bit) {
    ::operator delete(array);
  }
  grown[count] = item;
  array = grown;
  ++count;
  record->heapArrays |= bit;
  ArenaOf(record)->MarkEdited();
}

void AppendOrderEntry(XmlNodeData* record, int32_t entry) {
  // The order array has no counter of its own: its length is the sum of these three counts.
  // AppendItem raises this local copy, and the real count rises when the item itself is stored.
  int32_t count = record->childCount + record->textCount + record->clearCount;
  AppendItem(record, record->contentOrder, count, HeapContentOrder, entry);
}

void AttachChild(XmlNodeData* parent, XmlNodeData* child) {
  ArenaOf(child)->MarkEdited();
  child->parent = parent;
  // The order entry goes first, while childCount is still both the index of the new child and part
  // of the order's length. With 2 children and 1 text, entry 3 of the order gets child index 2.
  AppendOrderEntry(parent, ContentEntry(parent->childCount, ChildContent));
  AppendItem(parent, parent->children, parent->childCount, HeapChildren, child);
}

// Takes child out of its parent's arrays; the parent's reference passes to
// the caller.
void DetachChild(XmlNodeData* child) {
  XmlNodeData* parent = child->parent;
  ArenaOf(parent)->MarkEdited();
  int32_t index = 0;
  // The search has no bound: a record with a parent must stand in that parent's child array.
  while (parent->children[index] != child) {
    ++index;
  }
  std::memmove(parent->children + index, parent->children + index + 1,
               static_cast<std::size_t>(parent->childCount - index - 1) * sizeof(XmlNodeData*));
  // Taken before childCount drops, so that the old last entry is still visited.
  int32_t entries = parent->childCount + parent->textCount + parent->clearCount;
  int32_t kept = 0;
  for (int32_t i = 0; i < entries; ++i) {
    int32_t entry = parent->contentOrder[i];
    if (EntryKind(entry) == ChildContent && EntryIndex(entry) == index) {
      continue;
    }
    if (EntryKind(entry) == ChildContent && EntryIndex(entry) > index) {
      // Taking off 4 lowers the index by one and leaves the kind as it is. When child 1 of three
      // goes, the entry for child 2 becomes one for child 1, matching the shifted array.
      entry -= 4;
    }
    parent->contentOrder[kept++] = entry;
  }
  --parent->childCount;
  child->parent = nullptr;
}

// Only a node with children can be an ancestor, so a new leaf costs nothing.
bool IsSelfOrAncestor(const XmlNodeData* candidate, const XmlNodeData* node) {
  if (candidate->childCount == 0) {
    return candidate == node;
  }
  for (; node != nullptr; node = node->parent) {
    if (node == candidate) {
      return true;
    }
  }
  return false;
}

void AttachNamedChild(XmlNodeData* parent, XmlNodeData* child) {
  if (IsSelfOrAncestor(child, parent)) {
    return;
  }
  // A root gains a reference for its new parent; a child that moves brings along the one its old
  // parent held. A child already under this parent moves to the end.
  if (child->parent == nullptr) {
    ++child->referenceCount;
  } else {
    DetachChild(child);
  }
  AttachChild(parent, child);
}

}  // namespace

const XmlNode EmptyNode;

// Destroys without recursion: a dead record's parent field links the records
// still to be destroyed, so a tree of any depth goes in constant stack space.
// The release of the last handle into an arena that no edit has touched
// frees the arena at once, as everything still alive in it hangs below the
// record (XmlArena::AddHandle).
void ReleaseRecord(XmlNodeData* record) {
  XmlArena* arena = ArenaOf(record);
  // Each call gives up one handle, so this count drops even when other references keep the record
  // alive.
  bool lastHandle = arena->DropHandle();
  if (--record->referenceCount > 0) {
    return;
  }
  if (lastHandle && !arena->Edited()) {
    XmlArena::Destroy(arena);
    return;
  }
  record->parent = nullptr;
  XmlNodeData* pending = record;
  while (pending != nullptr) {
    XmlNodeData* dead = pending;
    // The link is read before children are pushed and before the record is freed.
    pending = dead->parent;
    for (int32_t i = 0; i < dead->childCount; ++i) {
      XmlNodeData* child = dead->children[i];
      // A child held elsewhere lives on as a root, so its link to the dying parent has to go.
      child->parent = nullptr;
      if (--child->referenceCount == 0) {
        child->parent = pending;
        pending = child;
      }
    }
    FreeRecord(dead);
  }
}

// Does not raise the reference count, so lookups call Retain first for a record that its parent
// also holds.
XmlNode::XmlNode(XmlNodeData* adopted) : data_(adopted) { AddHandle(data_); }

XmlNode::XmlNode(const XmlNode& other) : data_(other.data_) {
  Retain(data_);
  AddHandle(data_);
}

XmlNode::XmlNode(XmlNode&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }

XmlNode& XmlNode::operator=(const XmlNode& other) {
  // Taken before the old reference is dropped; otherwise assigning a sole handle to itself would
  // destroy its record.
  Retain(other.data_);
  AddHandle(other.data_);
  Release(data_);
  data_ = other.data_;
  return *this;
}

XmlNode& XmlNode::operator=(XmlNode&& other) noexcept {
  if (this != &other) {
    Release(data_);
    data_ = other.data_;
    other.data_ = nullptr;
  }
  return *this;
}

XmlNode::~XmlNode() { Release(data_); }

int CharLength(char first) { return Utf8Length(static_cast<unsigned char>(first)); }

const char* NodeName(const XmlNode& node) {
  return node.Data() == nullptr ? nullptr : node.Data()->name;
}

int CountChildren(const XmlNode& node) {
  return node.Data() == nullptr ? 0 : node.Data()->childCount;
}

XmlNode ChildAt(const XmlNode& node, int index) {
  const XmlNodeData* record = node.Data();
  if (record == nullptr || index < 0 || index >= record->childCount) {
    return EmptyNode;
  }
  XmlNodeData* child = record->children[index];
  Retain(child);
  return XmlNode(child);
}

XmlNode ChildByName(const XmlNode& node, const char* name) {
  const XmlNodeData* record = node.Data();
  if (record == nullptr || name == nullptr) {
    return EmptyNode;
  }
  for (int32_t i = 0; i < record->childCount; ++i) {
    XmlNodeData* child = record->children[i];
    if (child->name != nullptr && EqualsIgnoringCase(child->name, name)) {
      Retain(child);
      return XmlNode(child);
    }
  }
  return EmptyNode;
}

const char* AttributeValue(const XmlNode& node, const char* name) {
  const XmlNodeData* record = node.Data();
  if (record == nullptr || name == nullptr) {
    return nullptr;
  }
  for (int32_t i = 0; i < record->attributeCount; ++i) {
    if (EqualsIgnoringCase(record->attributes[i].name, name)) {
      return record->attributes[i].value;
    }
  }
  return nullptr;
}

// Tells a missing attribute (0) from one without a value, as AttributeValue gives null for both.
int CountAttributes(const XmlNode& node, const char* name) {
  const XmlNodeData* record = node.Data();
  if (record == nullptr || name == nullptr) {
    return 0;
  }
  int count = 0;
  for (int32_t i = 0; i < record->attributeCount; ++i) {
    if (EqualsIgnoringCase(record->attributes[i].name, name)) {
      ++count;
    }
  }
  return count;
}

int ContentCount(const XmlNode& node) {
  const XmlNodeData* record = node.Data();
  if (record == nullptr) {
    return 0;
  }
  return record->attributeCount + record->childCount + record->textCount + record->clearCount;
}

bool IsEmpty(const XmlNode& node) { return node.Data() == nullptr; }

bool IsDeclaration(const XmlNode& node) {
  return node.Data() != nullptr && node.Data()->isDeclaration;
}

XmlNode CreateRoot(const char* name) {
  XmlArena* arena = XmlArena::Create(RootChunkSize);
  try {
    return XmlNode(NewRecord(arena, arena->CopyText(name), false));
  } catch (...) {
    XmlArena::Destroy(arena);
    throw;
  }
}

void AppendAttribute(const XmlNode& node, const char* name, const char* value) {
  XmlNodeData* record = node.Data();
  if (record == nullptr || name == nullptr) {
    return;
  }
  XmlArena* arena = ArenaOf(record);
  // Both texts are copied before the array grows, so if memory runs out the element keeps its old
  // attributes.
  XmlAttribute attribute{arena->CopyText(name), arena->CopyText(value)};
  AppendItem(record, record->attributes, record->attributeCount, HeapAttributes, attribute);
}

XmlNode AppendChild(const XmlNode& parent, const XmlNode& child) {
  XmlNodeData* parentRecord = parent.Data();
  XmlNodeData* childRecord = child.Data();
  if (parentRecord == nullptr || childRecord == nullptr) {
    return child;
  }
  if (childRecord->name != nullptr) {
    AttachNamedChild(parentRecord, childRecord);
    return child;
  }
  int32_t index = 0;
  // A document node appended to itself is left alone, as its children would be moved to its own
  // end without end. The index advances just past a child that must stay: from A, B, C with the
  // parent inside B, A leaves index 0, B stays there, and C leaves index 1.
  while (parentRecord != childRecord && index < childRecord->childCount) {
    XmlNodeData* next = childRecord->children[index];
    if (IsSelfOrAncestor(next, parentRecord)) {
      ++index;
    } else {
      AttachNamedChild(parentRecord, next);
    }
  }
  return child;
}
