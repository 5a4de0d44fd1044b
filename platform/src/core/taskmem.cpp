/*
 * Backs the COM task allocator with the C heap, keeping its zero-size rules.
 */
#include <cstdlib>

#include "qx/com.h"

void* CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }
void* CoTaskMemRealloc(void* pv, SIZE_T cb) {
  if (cb == 0) {
    std::free(pv);
    return nullptr;
  }
  return std::realloc(pv, cb);
}
void CoTaskMemFree(void* pv) { std::free(pv); }
