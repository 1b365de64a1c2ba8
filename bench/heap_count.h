// Counts the heap a benchmark program holds, to print the most an operation held at once
// beside the size of what it worked on. Resident sizes would not show it: the allocator
// reuses what earlier work freed, so a peak of the process says little of one operation.
//
// Include it in exactly one source file of a program: it replaces the global operator new
// and delete, which count every allocation the C++ code makes. A C library that allocates
// with malloc itself is counted when it lets its allocator be set to the counting
// functions below (libxml2's xmlMemSetup).
//
// Thread safety: the counters are atomic; allocations may come from any thread.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace heapcount {

inline std::atomic<std::size_t> held{0};
inline std::atomic<std::size_t> peak{0};

inline void counted(void* p) {
  const std::size_t now = held += malloc_usable_size(p);
  std::size_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

// The heap held now, and the most held since the last resetPeak().
inline std::size_t heldBytes() {
  return held.load();
}
inline std::size_t peakBytes() {
  return peak.load();
}
inline void resetPeak() {
  peak = held.load();
}

// malloc, free, realloc and strdup that count.
inline void* countedMalloc(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (p) counted(p);
  return p;
}
inline void countedFree(void* p) {
  if (!p) return;
  held -= malloc_usable_size(p);
  std::free(p);
}
inline void* countedRealloc(void* p, std::size_t size) {
  const std::size_t before = p ? malloc_usable_size(p) : 0;
  void* q = std::realloc(p, size ? size : 1);
  if (!q) return nullptr;
  held -= before;
  counted(q);
  return q;
}
inline char* countedStrdup(const char* s) {
  const std::size_t n = std::strlen(s) + 1;
  auto* p = static_cast<char*>(countedMalloc(n));
  if (p) std::memcpy(p, s, n);
  return p;
}

}  // namespace heapcount

void* operator new(std::size_t size) {
  void* p = heapcount::countedMalloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
// GCC takes the free() of what operator new allocated with malloc() for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  heapcount::countedFree(p);
}
#pragma GCC diagnostic pop
void operator delete[](void* p) noexcept {
  operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  operator delete(p);
}
