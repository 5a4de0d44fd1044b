// COM runtime: task memory, apartments, GUID text, activation.
#pragma once

#include "qx/unknown.h"

// Task memory: blocks that cross interfaces and are freed by the receiver.
void* CoTaskMemAlloc(SIZE_T cb);
void* CoTaskMemRealloc(void* pv, SIZE_T cb);
void CoTaskMemFree(void* pv);
