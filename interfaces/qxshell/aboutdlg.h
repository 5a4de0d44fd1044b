// The About dialog library ZeltTools_AboutDlg: the record its functions take and the function
// the shell calls. The library is a plain shared library with C exports, no COM classes.
#pragma once

#include "qx/types.h"

// Copied by the library before the dialog opens; the texts are read during the call only.
// Fields keep their order; the window and the texts are pointer-sized.
struct AboutInfo {
  void* hOwner;                      // the caller's window (a QWidget*); not used by the dialog
  DWORD dwLanguage;                  // a language identifier, zero-extended: 1049 Russian, else English
  const char16_t* pszCaptionSuffix;  // appended to "About " (may be null)
  const char16_t* pszTopText;        // at the top right of the picture, wrapped (may be null)
  const char16_t* pszHeadline;       // centred in a large font (may be null)
  const char16_t* pszVersion;        // right-aligned (may be null)
  const char16_t* pszLegal;          // right-aligned below the version line (may be null)
};

// The exports, called with the C calling convention: 1 closed with OK, 2 with Escape or the
// close box, -1 when info is null or the dialog cannot be shown. The second argument of the Ex
// forms is ignored.
extern "C" {
using PFN_ShowAboutDlg = int (*)(const AboutInfo* info);
using PFN_ShowAboutDlgEx = int (*)(const AboutInfo* info, void* reserved);
using PFN_ShowAboutDlgEx2 = int (*)(const AboutInfo* info, void* reserved);
}

namespace qx {
inline constexpr const char* kAboutLibraryName = "ZeltTools_AboutDlg";
}  // namespace qx
