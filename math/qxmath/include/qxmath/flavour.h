// The two mathematics libraries share these kernels and differ only in documented details,
// chosen by the flavour a caller names.
#pragma once

namespace qxmath {

enum class Flavour {
  ZeltDict,  // the library the system's own modules call (data objects in, new objects out)
  Qxe,       // the library of plain buffers and settings records
};

}  // namespace qxmath
