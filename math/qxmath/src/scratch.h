// Internal: a working buffer per thread that only grows, so that repeated transforms allocate
// nothing. Null when it cannot be allocated.
#pragma once

#include <cstddef>

namespace qxmath::detail {
float* Scratch(size_t floats);
}
