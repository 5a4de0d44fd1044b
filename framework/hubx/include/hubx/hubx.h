// hubx: the error support of the trend components. Three exception classes, the functions that
// turn a failed HRESULT, a null result or a system error into one of them, the publication of COM
// error information, and trace functions writing one line per error through Trace (qx/trace.h).
//
// A caller lets the exception leave its method body, catches it at the interface boundary and
// turns it into its own HRESULT and trace line.
#pragma once

#include <string>

#include "qx/errorinfo.h"
#include "qx/guid.h"
#include "qx/types.h"

namespace hubx {

// A failed COM call: its HRESULT and the error information the failing object left (or none).
class CComError {
 public:
  CComError(HRESULT hr, IErrorInfo* info);  // adds its own reference to info
  CComError(const CComError& other);
  CComError& operator=(const CComError& other);
  ~CComError();

  HRESULT Error() const { return m_hr; }
  IErrorInfo* ErrorInfo() const { return m_info; }
  // The fields of the error information; without it the texts are empty, the help context 0 and
  // the GUID GUID_NULL, with S_OK. A failure of the information's own call is returned.
  HRESULT Description(std::u16string* text) const;
  HRESULT Source(std::u16string* text) const;
  HRESULT HelpFile(std::u16string* text) const;
  HRESULT HelpContext(DWORD* context) const;
  HRESULT Guid(GUID* guid) const;

 private:
  HRESULT m_hr;
  IErrorInfo* m_info;
};

// A failed HRESULT with the thrower's text, source file, line and two further numbers.
class CHResError {
 public:
  CHResError(HRESULT hr, std::u16string text, std::string file, int line, long value1 = 0, long value2 = 0)
      : m_hr(hr), m_text(std::move(text)), m_file(std::move(file)), m_line(line), m_value1(value1), m_value2(value2) {}

  HRESULT Error() const { return m_hr; }
  const std::u16string& Text() const { return m_text; }
  const std::string& File() const { return m_file; }
  int Line() const { return m_line; }
  long Value1() const { return m_value1; }
  long Value2() const { return m_value2; }

 private:
  HRESULT m_hr;
  std::u16string m_text;
  std::string m_file;
  int m_line;
  long m_value1;
  long m_value2;
};

// A system error code.
class CWinError {
 public:
  explicit CWinError(DWORD code) : m_code(code) {}
  DWORD Error() const { return m_code; }

 private:
  DWORD m_code;
};

// Nothing when hr is not negative. Otherwise throws CComError(hr, info): info is the thread's
// error information when object is given and its ISupportErrorInfo answers S_OK for iid, else
// none. The file and line are not kept.
void ThrowIfComFailed(HRESULT hr, IUnknown* object = nullptr, REFIID iid = IID_NULL, const char* file = nullptr,
                      int line = 0);
// Nothing when hr is not negative; otherwise throws CHResError with these fields.
void ThrowIfFailed(HRESULT hr, const char16_t* text, const char* file, int line, long value1 = 0, long value2 = 0);
// Nothing when hr is not negative; otherwise throws CHResError carrying hr and the text (empty
// when null), with no file or line.
void ThrowIfFailed(HRESULT hr, const char16_t* text = nullptr);
// The pointer when it is not null; otherwise throws CWinError(code).
template <class T>
T* ThrowIfNull(T* pointer, DWORD code) {
  if (!pointer) throw CWinError(code);
  return pointer;
}

// Makes new error information the thread's: the description, the source (the ProgID of clsid,
// only when the registry knows one), the GUID iid, the help file and help context when given
// (not null, not 0). The first failing step's HRESULT, else SetErrorInfo's.
HRESULT SetErrorInfoEx(const char16_t* description, REFIID iid, REFCLSID clsid, const char16_t* helpFile = nullptr,
                       DWORD helpContext = 0);

// Trace lines of errors, each one call of Trace(level, ...). With a user format (a wide printf
// format, %s taking char16_t texts) the line begins with "[<user text>] ". The file name printed
// is the part of the path after its last backslash.
//   TraceComError   [file(line)]: CComError occured: hr=0x%08x desc="..." src="..."
//   TraceHResError  [file(line)]: error occured: hr=0x%08x( <system text>) "<error text>"
//                   (file and line of the error; the system text only when there is one)
//   TraceHResult    [file(line)]: hr=0x%08x
//   TraceWinError   [file(line)]: API-error: 0x%x "<system text>"
void TraceComError(BYTE level, const CComError& error, const char* file, int line);
void TraceComError(BYTE level, const CComError& error, const char* file, int line, const char16_t* format, ...);
void TraceHResError(BYTE level, const CHResError& error);
void TraceHResError(BYTE level, const CHResError& error, const char16_t* format, ...);
void TraceHResult(BYTE level, HRESULT hr, const char* file, int line);
void TraceHResult(BYTE level, HRESULT hr, const char* file, int line, const char16_t* format, ...);
void TraceWinError(BYTE level, DWORD error, const char* file, int line);
void TraceWinError(BYTE level, DWORD error, const char* file, int line, const char16_t* format, ...);

// -1, 0 or 1: a before, equal to or after b, comparing the four 32-bit words of the GUIDs in
// order, each as an unsigned number.
int CompareGuids(const GUID& a, const GUID& b);

// The system's message texts the trace functions print: (code, language) to the text, or false
// when the system has none. Replaceable so that tests can give texts of their own; null puts the
// system's back. Answers the source set before.
using SystemTextSource = bool (*)(DWORD code, LANGID language, std::u16string* text);
SystemTextSource SetSystemTextSource(SystemTextSource source);

}  // namespace hubx
