// The library entry of the container object classes: its four entry points are those of the
// class-library object that the container library makes over the class table.
#include "mathlib/mathlib.h"
#include "table/classtable.h"

QX_BASE_CLASS_DLL(qxclass::g_classTable)

// Points the class library's calls of the mathematics library at another file (an absolute
// path; empty: the installation's own). For tests only.
extern "C" QX_EXPORT void QxClassUseMathLibraryForTesting(const char* pszAbsolutePath) {
  qxclass::math::UseLibraryForTesting(pszAbsolutePath);
}
