// The class table of the library: 70 classes created by CLSID, in the order of registration and
// of the CLSID search. Each record is constant data; the create function of a class is filled in
// by the library's start-up code from the unit that implements the class. A record whose class
// has no create function is neither served nor registered.
#pragma once

#include <cstddef>

#include "qxfw/unknown.h"

namespace qxdatcls {

inline constexpr size_t kClassCount = 70;
// Entry 68: the machine event router, the one class with a category and a localized name.
inline constexpr size_t kMachineEventRouterEntry = 68;
inline constexpr DWORD kMachineEventRouterNameId = 2144;
// {1DEB3220-4A41-11D3-AD20-004095E1FB18}: an object-class category the object container consults.
inline constexpr CATID kMachineEventRouterCategory = {
    0x1DEB3220, 0x4A41, 0x11D3, {0xAD, 0x20, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}};

struct ClassInfo {
  CLSID clsid;
  const char16_t* name;  // the registered description
  bool valueObject;      // travels by value: its packets may be read back in this process
};
extern const ClassInfo kClasses[kClassCount];

// The 70 records, create functions filled in (null for a class not built into the library).
const tagFactoryData* classTable();
// The records whose classes can be created, in table order: what the entry points serve and
// register.
const tagFactoryData* servedClassTable(size_t* count);
// Puts the unmarshal class and every served value class on the platform's value-object list,
// so that their packets can be read back in this process.
void listValueObjectClasses();

}  // namespace qxdatcls
