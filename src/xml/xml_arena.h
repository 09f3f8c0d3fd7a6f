// Storage shared by the records of one document.
//
// Records, the parser's arrays and every text of a document are carved from a
// few large chunks, front to back for aligned blocks and back to front for
// texts, so a parse makes no allocation per token. Nothing is returned piece by
// piece: the chunks go together when the last record that lives in the arena
// is destroyed, or at once through Destroy when a parse is abandoned.
#pragma once

#include <cstddef>

class XmlArena {
 public:
  // A new arena whose chunks hold about chunkSize bytes; throws std::bad_alloc.
  static XmlArena* Create(size_t chunkSize);
  // Frees every chunk, whatever records still count on them.
  static void Destroy(XmlArena* arena);

  // An 8-byte aligned block; throws std::bad_alloc.
  void* AllocateBlock(size_t bytes);
  // A zero-terminated copy of length bytes of text.
  char* CopyText(const char* text, size_t length);
  // The same for a zero-terminated text; null stays null.
  char* CopyText(const char* text);

  void AddRecord() { ++liveRecords_; }
  // True when the last record has gone: the caller then destroys the arena.
  bool DropRecord() { return --liveRecords_ == 0; }

 private:
  struct Chunk {
    Chunk* next;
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
  long long liveRecords_ = 0;
};
