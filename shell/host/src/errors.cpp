/*
 * Shows the shell's error boxes and ends the process after a fatal error. ShowResError and
 * ShowResErrorText compose a text and pass it to ShowSystemError, as FatalError does before it
 * terminates. The boxes read the window and title at the moment they are shown, so until the
 * setters have run they have no owner window and the title QX.exe.
 */
#include "errors.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include <QPointer>
#include <QWidget>

#include "qx/sync.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qxfwui/msgbox.h"
#include "shellids.h"

namespace qx::shell {

namespace {
// The state of the one shell of the process; touched on the user-interface thread only.
QPointer<QWidget> g_appWindow;
std::u16string g_appTitle = u"QX.exe";
std::string g_ownResourcePath;
}  // namespace

const char* exceptionClassName(const std::exception& e) noexcept {
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->className();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "EOutOfMemory";
  return "Exception";
}

std::u16string exceptionMessage(const std::exception& e) {
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->message();
  return qx::toUtf16(e.what());
}

// Becomes null by itself once the window is destroyed, so a late box has no owner instead of a
// dangling one.
QWidget* appWindow() { return g_appWindow.data(); }
void setAppWindow(QWidget* window) { g_appWindow = window; }
std::u16string appTitle() { return g_appTitle; }
void setAppTitle(std::u16string title) { g_appTitle = std::move(title); }

std::string ownResourcePath() { return g_ownResourcePath; }
void setOwnResourcePath(std::string path) { g_ownResourcePath = std::move(path); }

TResLoader ownLoader() { return TResLoader(g_ownResourcePath.empty() ? nullptr : g_ownResourcePath.c_str()); }

wstrclass::wstring ownString(unsigned id) {
  // QxMain takes an empty caption as a sign that the own library is unusable, so an unset path
  // must give an empty text.
  if (g_ownResourcePath.empty()) return {};
  return ownLoader().w(id);
}

LANGID defaultLanguage() { return TResLoader().Language(); }

// _Exit runs no destructors or exit handlers and need not flush the streams, hence the two flushes
// first.
void terminateProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace qx::shell

using namespace qx::shell;

void ShowSystemError(const char16_t* pszText, DWORD code) {
  wstrclass::wstring text;
  // A given text replaces the system's message, and the code is then not shown.
  if (pszText)
    text = pszText;
  else
    text = TResLoader().SystemMessageText(code, u"!");
  const std::u16string caption = appTitle();
  LangMessageBox(appWindow(), text.c_str(), caption.c_str(), MB_ICONERROR, 0, nullptr, nullptr, defaultLanguage());
}

void FatalError(const char16_t* pszText, DWORD code) {
  // Read before the box is built, because calls made for the box may change the last error.
  if (code == 0) code = GetLastError();
  ShowSystemError(pszText, code);
  terminateProcess(kExitFatal);
}

// The second id is the heading: its text, a colon and a line break come before the text of idA.
void ShowResError(unsigned idA, unsigned idB) {
  wstrclass::wstring text = ownString(idB);
  text += u":\r\n";
  text += ownString(idA);
  ShowSystemError(text.c_str(), 0);
}

void ShowResErrorText(const char16_t* pszText, unsigned id) {
  wstrclass::wstring text = ownString(id);
  text += u":\r\n\r\n";
  text += pszText ? pszText : u"";
  ShowSystemError(text.c_str(), 0);
}

void ShowExceptionBox(const TResLoader& loader, const char* className, const std::u16string& message) {
  wstrclass::wstring text = loader.w(IDS_EXCEPTION_HEAD);
  text += qx::toUtf16(className ? className : "").c_str();
  text += loader.w(IDS_EXCEPTION_TAIL);
  UINT type = MB_ICONERROR;
  std::u16string details;
  if (!message.empty()) {
    // Details are requested only when there is a message; "Disk full" is shown there as "Disk
    // full."
    type |= MB_LMB_DETAILS;
    details = message + u".";
  }
  const std::u16string caption = appTitle();
  LangMessageBox(appWindow(), text.c_str(), caption.c_str(), type, 0, nullptr,
                 details.empty() ? nullptr : details.c_str(), defaultLanguage());
}

void ShowInternalErrorBox(const char* trace) {
  const std::u16string details = qx::toUtf16(trace ? trace : "");
  ResMessageBox(appWindow(), 930, 929, 0, details.c_str(), MB_ICONERROR);
}
