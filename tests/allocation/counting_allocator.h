// Counts what the global operator new hands out while counting is on, for the tests that show a
// piece of the program allocates nothing once it is running. Linking the counting_allocator
// object library into a test program replaces its global operator new and delete.
#pragma once

#include <cstddef>

// Starts counting from zero.
void StartCountingAllocations();
// Stops counting and returns how many allocations were made since the start.
std::size_t StopCountingAllocations();
