#include "xml/xml_arena.h"

#include <cstring>
#include <new>

namespace {

constexpr size_t kAlignment = 8;

size_t RoundUp(size_t bytes) { return (bytes + kAlignment - 1) & ~(kAlignment - 1); }

}  // namespace

XmlArena* XmlArena::Create(size_t chunkSize) {
  chunkSize = RoundUp(chunkSize < sizeof(XmlArena) * 4 ? sizeof(XmlArena) * 4 : chunkSize);
  XmlArena staging(chunkSize);
  staging.StartChunk();
  void* place = staging.AllocateFront(sizeof(XmlArena));
  return new (place) XmlArena(staging);
}

void XmlArena::Destroy(XmlArena* arena) {
  Chunk* chunk = arena->chunks_;
  while (chunk != nullptr) {
    Chunk* next = chunk->next;
    ::operator delete(chunk);
    chunk = next;
  }
}

void* XmlArena::AllocateBlock(size_t bytes) { return AllocateFront(RoundUp(bytes)); }

char* XmlArena::CopyText(const char* text, size_t length) {
  char* copy = AllocateBack(length + 1);
  if (length > 0) {
    std::memcpy(copy, text, length);
  }
  copy[length] = '\0';
  return copy;
}

char* XmlArena::CopyText(const char* text) {
  return text == nullptr ? nullptr : CopyText(text, std::strlen(text));
}

char* XmlArena::AllocateFront(size_t bytes) {
  if (static_cast<size_t>(back_ - front_) < bytes) {
    if (bytes > chunkSize_ / 4) {
      return AllocateChunk(bytes);
    }
    StartChunk();
  }
  char* block = front_;
  front_ += bytes;
  return block;
}

char* XmlArena::AllocateBack(size_t bytes) {
  if (static_cast<size_t>(back_ - front_) < bytes) {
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
char* XmlArena::AllocateChunk(size_t bytes) {
  auto* chunk = static_cast<Chunk*>(::operator new(sizeof(Chunk) + RoundUp(bytes)));
  if (chunks_ == nullptr) {
    chunk->next = nullptr;
    chunks_ = chunk;
  } else {
    chunk->next = chunks_->next;
    chunks_->next = chunk;
  }
  return reinterpret_cast<char*>(chunk + 1);
}

void XmlArena::StartChunk() {
  auto* chunk = static_cast<Chunk*>(::operator new(sizeof(Chunk) + chunkSize_));
  chunk->next = chunks_;
  chunks_ = chunk;
  front_ = reinterpret_cast<char*>(chunk + 1);
  back_ = front_ + chunkSize_;
}
