#pragma once

#include <cstddef>
#include <ctime>

namespace vopa {

// The size of the descriptor table: one more than the highest descriptor
// number this process may open.
int get_max_fds();

// Copies size bytes; the areas must not overlap.
void copy_memory(void* to, const void* from, std::size_t size);

// The local broken-down time of t. Throws the function exception
// "localtime" when t cannot be expressed (a year beyond int).
void localtime(std::tm& out, std::time_t t);

}  // namespace vopa
