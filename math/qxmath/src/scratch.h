// Internal: a working buffer per thread that only grows, so that repeated transforms allocate
// nothing. Null when it cannot be allocated. One holder at a time: while a function uses the
// buffer it calls nothing else that takes it (ComplexFft and ComplexFftScaled do).
#pragma once

#include <cstddef>

namespace qxmath::detail {
float* Scratch(size_t floats);

// A second buffer of the same kind for the callers of the transforms: filtering, envelopes and
// cepstra hold their data here while ComplexFft uses Scratch.
float* WorkBuffer(size_t floats);
}
