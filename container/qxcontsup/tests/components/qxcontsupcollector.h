// A stand-in of the portable collector objects for the collector route point tests: container
// object classes registered under the PCX-25 and PCX-45 class ids that aggregate the collector
// route points part and answer their route point interfaces from a small table of entries.
#pragma once

#include "qx/guid.h"
#include "qx/unknown.h"

// One out-of-route point of the stand-in. Its templates are made from these numbers: the point
// templates carry the directions, a wave template `lines` samples, a spectrum template `lines`
// lines; the values are `count` floats first, first + 1, ...
struct SupCollectorEntry {
  LONG channels;      // 1 or 2
  LONG kind;          // 0 wave, 1 spectrum, 2 envelope spectrum (PCX-45 only)
  LONGLONG time;
  LONG direction[2];  // direction ids of the two channels
  LONG lines;
  float first;
  LONG count;
};

struct ISupTestCollector : IUnknown {
  // Replaces the table of entries (shared by every stand-in object of the process).
  virtual HRESULT SetEntries(const SupCollectorEntry* pEntries, LONG nCount) = 0;
  // The wave or spectrum template handed out last, as the part left it.
  virtual HRESULT LastDataTemplate(IUnknown** ppTemplate) = 0;

 protected:
  ~ISupTestCollector() = default;
};
QX_DECLARE_IID(ISupTestCollector, 0x5C0B0102, 0x2B1D, 0x4E3F, 0x90, 0x21, 0x31, 0x42, 0x53, 0x64, 0x76, 0x01);
