// Storage shared by the records of one document.
//
// Records, the parser's arrays and every text of a document are carved from a
// few large chunks, front to back for aligned blocks and back to front for
// texts, so a parse makes no allocation per token. Nothing is returned piece by
// piece: the chunks go together when the last record that lives in the arena
// is destroyed, or at once through Destroy when a parse is abandoned.
#pragma once

#include <cstddef>
#include <cstdint>

class XmlArena {
 public:
  // A new arena whose chunks hold about chunkSize bytes; throws std::bad_alloc.
  static XmlArena* Create(size_t chunkSize);
  // Frees every chunk, whatever records still count on them.
  static void Destroy(XmlArena* arena);

  // An 8-byte aligned block; throws std::bad_alloc.
  void* AllocateBlock(size_t bytes);
  // The same inside a chunk of at most kMaxChunkSize bytes, so that the
  // record finds its arena again from the 16-bit offset it is given (in
  // units of 8 bytes from the chunk's start).
  void* AllocateRecord(size_t bytes, uint16_t* chunkOffset);
  static XmlArena* OfRecord(const void* record, uint16_t chunkOffset);
  static constexpr size_t kMaxChunkSize = (size_t{1} << 19) - 64;
  // A zero-terminated copy of length bytes of text.
  char* CopyText(const char* text, size_t length);
  // The same for a zero-terminated text; null stays null.
  char* CopyText(const char* text);

  // Free bytes left in the current chunk.
  size_t Room() const { return static_cast<size_t>(back_ - front_); }
  // Bytes taken from the system so far.
  size_t AllocatedBytes() const { return allocatedBytes_; }
  // The size of the chunks started from now on, at most kMaxChunkSize.
  void SetChunkSize(size_t chunkSize);

  void AddRecord() { ++liveRecords_; }
  // True when the last record has gone: the caller then destroys the arena.
  bool DropRecord() { return --liveRecords_ == 0; }

 private:
  struct Chunk {
    Chunk* next;
    XmlArena* arena;
  };

  explicit XmlArena(size_t chunkSize) : chunkSize_(chunkSize) {}
  char* AllocateFront(size_t bytes);
  char* AllocateBack(size_t bytes);
  char* AllocateChunk(size_t bytes);
  void StartChunk();

  size_t chunkSize_;
  Chunk* chunks_ = nullptr;
  char* front_ = nullptr;
  char* back_ = nullptr;
  size_t allocatedBytes_ = 0;
  long long liveRecords_ = 0;
};
