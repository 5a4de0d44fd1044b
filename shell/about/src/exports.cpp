// The exports of ZeltTools_AboutDlg, called with the C calling convention. The second argument
// of the Ex forms is reserved and ignored.
#include "aboutdialog.h"
#include "qx/unknown.h"

extern "C" QX_EXPORT int ShowAboutDlg(const AboutInfo* info) {
  return qx::about::RunAboutDlg(info, qx::about::Layout::Basic);
}

extern "C" QX_EXPORT int ShowAboutDlgEx(const AboutInfo* info, void* /*reserved*/) {
  return qx::about::RunAboutDlg(info, qx::about::Layout::Extended);
}

extern "C" QX_EXPORT int ShowAboutDlgEx2(const AboutInfo* info, void* /*reserved*/) {
  return qx::about::RunAboutDlg(info, qx::about::Layout::Extended);
}
