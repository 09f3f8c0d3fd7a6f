// The record behind an XmlNode handle, shared by the tree, the parser and the
// writer. Library-internal: programs use the handle and the functions of
// xml_tree.h.
//
// Every record lives in an XmlArena together with its texts. A parsed record
// also keeps its arrays there, sized exactly; an array that an edit has to
// grow moves to the heap, and its bit in heapArrays says the record frees it.
#pragma once

#include <cstdint>

#include "xml/xml_arena.h"

struct XmlAttribute {
  char* name;
  char* value;  // null for an attribute written without a value
};

// The markers point at shared constants; a comment is told by the identity of
// its opening marker.
struct XmlClear {
  char* value;
  const char* openingMarker;
  const char* closingMarker;
};

// ContentOrder entries: index within the kind's array * 4 + kind.
enum ContentKind : int32_t { ChildContent = 0, TextContent = 2, ClearContent = 3 };

constexpr int32_t ContentEntry(int32_t index, ContentKind kind) { return index * 4 + kind; }
constexpr ContentKind EntryKind(int32_t entry) { return static_cast<ContentKind>(entry & 3); }
constexpr int32_t EntryIndex(int32_t entry) { return entry >> 2; }

enum HeapArray : uint8_t { HeapChildren = 1, HeapAttributes = 2, HeapContentOrder = 4 };

struct XmlNodeData {
  char* name;  // null only for the nameless document node
  int32_t childCount;
  int32_t textCount;
  int32_t clearCount;
  int32_t attributeCount;
  int32_t referenceCount;  // beside the counts so the record packs into 80 bytes
  bool isDeclaration;
  uint8_t heapArrays;
  uint16_t chunkOffset;  // finds the arena (ArenaOf) without a pointer in every record
  XmlNodeData* parent;   // not counted; a dead record links the ones still to destroy through it
  XmlNodeData** children;
  char** texts;
  XmlClear* clears;
  XmlAttribute* attributes;
  int32_t* contentOrder;
};

inline XmlArena* ArenaOf(const XmlNodeData* record) {
  return XmlArena::OfRecord(record, record->chunkOffset);
}

// A record with one reference, held by the caller; name must live in arena.
// Inline: the parser makes one per element.
inline XmlNodeData* NewRecord(XmlArena* arena, char* name, bool isDeclaration) {
  uint16_t chunkOffset = 0;
  auto* record =
      static_cast<XmlNodeData*>(arena->AllocateRecord(sizeof(XmlNodeData), &chunkOffset));
  *record = XmlNodeData{name,        0,       0,       0,       0,       1,       isDeclaration, 0,
                        chunkOffset, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  arena->AddRecord();
  return record;
}
// Drops the reference of a handle; the record and those below it that are
// left without reference are freed.
void ReleaseRecord(XmlNodeData* record);
