// The viewer configuration profiles of the class table: the seventeen fixed-size profiles
// (entries 44 to 60), the trend groups profile (61) and the band filter set (62 and 63).
#pragma once

#include <cstddef>

#include "qxfw/unknown.h"

namespace qxdatcls {

// The create function of a profile entry of the class table; null for any other entry.
TCreateFunction profileCreateFunction(size_t entry);

}  // namespace qxdatcls
