// The trend storage classes that the container library serves (CLSID_TrendStorageBase,
// CLSID_TrendStorage, CLSID_TrendStorageCalc, CLSID_TrendStorageRegion; interfaces in
// interfaces/qxbasecf/trendstorage.h): their entries for the library's class table,
// threading model "Both", in that order.
#pragma once

#include <cstddef>

#include "qx/unknown.h"
#include "qxfw/unknown.h"

extern "C++" QX_EXPORT const tagFactoryData g_trendStorageClassEntries[];
extern "C++" QX_EXPORT const size_t g_trendStorageClassEntryCount;
