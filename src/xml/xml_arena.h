// Storage shared by the records of one document.
//
// Records, the parser's arrays and every text of a document are carved from a
// few large chunks, front to back for aligned blocks and back to front for
// texts, so a parse makes no allocation per token. Nothing is returned piece by
// piece: the chunks go together when the last record that lives in the arena
// is destroyed, or at once through Destroy when a parse is abandoned or the
// last handle into an arena that no edit touched is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class XmlArena {
 public:
  // A new arena whose chunks hold about chunkSize bytes; throws std::bad_alloc.
  static XmlArena* Create(std::size_t chunkSize);
  // Frees every chunk, whatever records still count on them.
  static void Destroy(XmlArena* arena);

  // An 8-byte aligned block; throws std::bad_alloc.
  void* AllocateBlock(std::size_t bytes);
  // The same inside a chunk of at most MaxChunkSize bytes, so that the
  // record finds its arena again from the 16-bit offset it is given (in
  // units of 8 bytes from the chunk's start).
  void* AllocateRecord(std::size_t bytes, uint16_t* chunkOffset);
  static XmlArena* OfRecord(const void* record, uint16_t chunkOffset);
  static constexpr std::size_t MaxChunkSize = (std::size_t{1} << 19) - 64;
  // A zero-terminated copy of length bytes of text.
  char* CopyText(const char* text, std::size_t length);
  // The same for a zero-terminated text; null stays null.
  char* CopyText(const char* text);

  // Free bytes left in the current chunk.
  std::size_t Room() const { return static_cast<std::size_t>(back_ - front_); }
  // Bytes taken from the system so far.
  std::size_t AllocatedBytes() const { return allocatedBytes_; }
  // The size of the chunks started from now on, at most MaxChunkSize.
  void SetChunkSize(std::size_t chunkSize);

  void AddRecord() { ++liveRecords_; }
  // True when the last record has gone: the caller then destroys the arena.
  bool DropRecord() { return --liveRecords_ == 0; }

  // Handles to records of the arena, and whether an edit has touched one of
  // them. While none has, every record still alive hangs below the last
  // handle's record, so that handle's release may free the arena whole.
  void AddHandle() { ++handles_; }
  // True when it was the last handle.
  bool DropHandle() { return --handles_ == 0; }
  void MarkEdited() { edited_ = true; }
  bool Edited() const { return edited_; }

 private:
  struct Chunk {
    Chunk* next;
    XmlArena* arena;
  };
  static constexpr std::size_t Alignment = 8;
  static std::size_t RoundUp(std::size_t bytes) {
    return (bytes + Alignment - 1) & ~(Alignment - 1);
  }

  explicit XmlArena(std::size_t chunkSize) : chunkSize_(chunkSize) {}
  char* AllocateFront(std::size_t bytes);
  char* AllocateBack(std::size_t bytes);
  char* AllocateChunk(std::size_t bytes);
  void StartChunk();

  std::size_t chunkSize_;
  Chunk* chunks_ = nullptr;
  char* front_ = nullptr;
  char* back_ = nullptr;
  std::size_t allocatedBytes_ = 0;
  long long liveRecords_ = 0;
  long long handles_ = 0;
  bool edited_ = false;
};

// The parser takes a block or a text per token: the step inside the current
// chunk is inline, a new chunk is not.

// Copies length bytes (Word's size to twice that) as two overlapping words.
template <typename Word>
inline void CopyHeadAndTail(char* to, const char* from, std::size_t length) {
  Word head;
  Word tail;
  std::memcpy(&head, from, sizeof(Word));
  std::memcpy(&tail, from + length - sizeof(Word), sizeof(Word));
  std::memcpy(to, &head, sizeof(Word));
  std::memcpy(to + length - sizeof(Word), &tail, sizeof(Word));
}

// Names and values are mostly short: up to 16 bytes move in two overlapping
// words or half-words, or byte by byte below 4, with no call.
inline void CopyBytes(void* destination, const void* source, std::size_t length) {
  if (length > 16) {
    std::memcpy(destination, source, length);
    return;
  }
  auto* to = static_cast<char*>(destination);
  auto* from = static_cast<const char*>(source);
  if (length < 4) {
    if (length > 0) {
      to[0] = from[0];
      to[length / 2] = from[length / 2];
      to[length - 1] = from[length - 1];
    }
    return;
  }
  if (length >= 8) {
    CopyHeadAndTail<uint64_t>(to, from, length);
  } else {
    CopyHeadAndTail<uint32_t>(to, from, length);
  }
}

inline void* XmlArena::AllocateBlock(std::size_t bytes) {
  bytes = RoundUp(bytes);
  if (Room() < bytes) {
    return AllocateFront(bytes);
  }
  char* block = front_;
  front_ += bytes;
  return block;
}

inline void* XmlArena::AllocateRecord(std::size_t bytes, uint16_t* chunkOffset) {
  bytes = RoundUp(bytes);
  if (Room() < bytes) {
    StartChunk();
  }
  char* block = front_;
  front_ += bytes;
  *chunkOffset = static_cast<uint16_t>((block - reinterpret_cast<char*>(chunks_)) / Alignment);
  return block;
}

inline XmlArena* XmlArena::OfRecord(const void* record, uint16_t chunkOffset) {
  auto* chunk =
      reinterpret_cast<const Chunk*>(static_cast<const char*>(record) - chunkOffset * Alignment);
  return chunk->arena;
}

inline char* XmlArena::CopyText(const char* text, std::size_t length) {
  char* copy = nullptr;
  if (Room() > length) {
    back_ -= length + 1;
    copy = back_;
  } else {
    copy = AllocateBack(length + 1);
  }
  CopyBytes(copy, text, length);
  copy[length] = '\0';
  return copy;
}
