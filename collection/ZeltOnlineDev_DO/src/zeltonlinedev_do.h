// ZeltOnlineDev_DO: the data objects of a monitor's state (stationary configuration, driver
// statistics, clock settings, ParamsED), each copied by value.
#pragma once

#include <span>

#include "ZeltOnlineDev/ZeltOnlineDev.h"
#include "qxframework.h"

namespace zeltdev {

std::span<const tagFactoryData> classTable();
// Puts the four classes on the process's value-object list.
void registerValueObjectClasses();

}  // namespace zeltdev
