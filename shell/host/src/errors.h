// The shell's process-wide state for its boxes (application window and title, its own resource
// library), the exit codes, the exception classes that the program entry tells apart, and the
// error boxes that the other parts of the shell use.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "qx/types.h"
#include "qxfw/registry.h"

class QWidget;

namespace qx::shell {

// Exit codes. Exit statuses are 8 bits: -1 is seen as 255 and -2 as 254.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitAbort = 1;            // an abort-class exception left the program entry
inline constexpr int kExitException = 2;        // another exception left the program entry
inline constexpr int kExitDefaultResource = 20; // the default resource library is unusable
inline constexpr int kExitOwnResource = 30;     // the shell's own resource library is unusable
inline constexpr int kExitAlreadyRunning = 255; // -1: another shell runs, or an exception reached the loop
inline constexpr int kExitFatal = 254;          // -2: FatalError

// The caption of the boxes shown before the main form exists.
inline constexpr const char* kEarlyCaption = "QX.exe";

// The base of the shell's exceptions: a class name (shown in the exception box) and a message.
class Exception : public std::exception {
 public:
  explicit Exception(std::u16string message = {}) : message_(std::move(message)) {}
  virtual const char* className() const noexcept { return "Exception"; }
  const std::u16string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return className(); }

 private:
  std::u16string message_;
};

// The silent abort: ends the program entry with exit code 1.
class EAbort : public Exception {
 public:
  using Exception::Exception;
  const char* className() const noexcept override { return "EAbort"; }
};

// The class name shown for any exception object (the shell's own, or a standard one).
const char* exceptionClassName(const std::exception& e) noexcept;
std::u16string exceptionMessage(const std::exception& e);

// The window that owns the shell's boxes (the main form once it exists) and the application
// title (their caption): "QX.exe" until the main form sets string 123.
QWidget* appWindow();
void setAppWindow(QWidget* window);
std::u16string appTitle();
void setAppTitle(std::u16string title);

// The path of the shell's own resource library and its strings in the configured language
// (empty when the library or the string is missing).
std::string ownResourcePath();
void setOwnResourcePath(std::string path);
wstrclass::wstring ownString(unsigned id);
TResLoader ownLoader();
// The language of the default resource library (the language of every box).
LANGID defaultLanguage();

// Ends the process at once with the code: no module is asked or destroyed, no destructor runs.
[[noreturn]] void terminateProcess(int code);

}  // namespace qx::shell

// Box with the text, or with the system's message for the code and "!" when the text is null.
void ShowSystemError(const char16_t* pszText, DWORD code);
// A code of 0 stands for the thread's last error. Shows ShowSystemError and ends the process
// with exit code -2 (254), without closing the main form and without the module shutdown.
[[noreturn]] void FatalError(const char16_t* pszText, DWORD code);
// Own string idB, ":\r\n" and own string idA.
void ShowResError(unsigned idA, unsigned idB);
// Own string id, ":\r\n\r\n" and the text.
void ShowResErrorText(const char16_t* pszText, unsigned id);
// Own strings 100 + class name + 102, the message and "." as details when there is a message.
void ShowExceptionBox(const TResLoader& loader, const char* className, const std::u16string& message);
// The internal-error box: strings 930 and 929 of the default resource library, the trace as
// details.
void ShowInternalErrorBox(const char* trace);
