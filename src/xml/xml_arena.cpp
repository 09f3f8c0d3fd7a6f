/*
 * Hands out memory from a linked list of chunks, cutting blocks from both ends of the head chunk
 * until front_ and back_ meet. Blocks are not freed singly; Destroy releases all chunks together.
 * The arena object lies inside its own first chunk, so Create builds it from a temporary one.
 */
#include "xml/xml_arena.h"

#include <cstring>
#include <new>

XmlArena* XmlArena::Create(std::size_t chunkSize) {
  XmlArena staging(0);
  staging.SetChunkSize(chunkSize + sizeof(XmlArena));
  staging.StartChunk();
  void* place = staging.AllocateFront(sizeof(XmlArena));
  auto* arena = new (place) XmlArena(staging);
  // StartChunk stored the address of staging, which ends with this call.
  arena->chunks_->arena = arena;
  return arena;
}

void XmlArena::Destroy(XmlArena* arena) {
  Chunk* chunk = arena->chunks_;
  while (chunk != nullptr) {
    // The arena itself lies in one of these chunks, so the loop relies on locals alone.
    Chunk* next = chunk->next;
    ::operator delete(chunk);
    chunk = next;
  }
}

void XmlArena::SetChunkSize(std::size_t chunkSize) {
  chunkSize_ = RoundUp(chunkSize < MaxChunkSize ? chunkSize : MaxChunkSize);
}

char* XmlArena::CopyText(const char* text) {
  return text == nullptr ? nullptr : CopyText(text, std::strlen(text));
}

char* XmlArena::AllocateFront(std::size_t bytes) {
  if (static_cast<std::size_t>(back_ - front_) < bytes) {
    // With chunkSize_ 4096 and 900 bytes free, 1000 bytes start a new chunk, abandoning the 900;
    // 1100 get their own.
    if (bytes > chunkSize_ / 4) {
      return AllocateChunk(bytes);
    }
    StartChunk();
  }
  char* block = front_;
  front_ += bytes;
  return block;
}

char* XmlArena::AllocateBack(std::size_t bytes) {
  if (static_cast<std::size_t>(back_ - front_) < bytes) {
    if (bytes > chunkSize_ / 4) {
      return AllocateChunk(bytes);
    }
    StartChunk();
  }
  back_ -= bytes;
  return back_;
}

// A block of its own for anything large, linked behind the current chunk so
// the free room of that chunk stays in use.
char* XmlArena::AllocateChunk(std::size_t bytes) {
  auto* chunk = static_cast<Chunk*>(::operator new(sizeof(Chunk) + RoundUp(bytes)));
  allocatedBytes_ += sizeof(Chunk) + RoundUp(bytes);
  chunk->arena = this;
  if (chunks_ == nullptr) {
    chunk->next = nullptr;
    chunks_ = chunk;
  } else {
    chunk->next = chunks_->next;
    chunks_->next = chunk;
  }
  return reinterpret_cast<char*>(chunk + 1);
}

// Blocks in the former head stay valid, but its free room is given up.
void XmlArena::StartChunk() {
  auto* chunk = static_cast<Chunk*>(::operator new(sizeof(Chunk) + chunkSize_));
  allocatedBytes_ += sizeof(Chunk) + chunkSize_;
  chunk->next = chunks_;
  chunk->arena = this;
  chunks_ = chunk;
  front_ = reinterpret_cast<char*>(chunk + 1);
  back_ = front_ + chunkSize_;
}
