/*
 * Replaces the global allocation functions with ones over malloc and free that step a counter
 * while a flag is set. The array forms forward to the single-object forms, so a request through
 * either is counted once.
 */
#include "tests/allocation/counting_allocator.h"

#include <cstdlib>
#include <new>

namespace {
bool counting = false;
std::size_t allocations = 0;
}  // namespace

void StartCountingAllocations() {
  allocations = 0;
  counting = true;
}

std::size_t StopCountingAllocations() {
  counting = false;
  return allocations;
}

void* operator new(std::size_t size) {
  if (counting) ++allocations;
  // A zero size is raised to one because malloc(0) may return null, which would turn a valid
  // request into bad_alloc.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (counting) ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
