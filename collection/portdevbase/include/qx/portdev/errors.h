// The error objects of the portable collector drivers: a new error object with a text, set for
// the calling thread, and the system's text of an HRESULT.
#pragma once

#include <string>

#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/resource.h"

namespace qx::portdev {

// The system's text of hr in the language (then the neutral one), line breaks and trailing
// blanks removed, at most maxChars characters.
inline std::u16string systemText(HRESULT hr, LANGID lang, size_t maxChars = 259) {
  std::u16string buf(maxChars + 1, u'\0');
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  DWORD n = FormatMessageW(flags, nullptr, static_cast<DWORD>(hr), lang, buf.data(), static_cast<DWORD>(maxChars + 1),
                           nullptr);
  if (!n) n = FormatMessageW(flags, nullptr, static_cast<DWORD>(hr), 0, buf.data(), static_cast<DWORD>(maxChars + 1),
                             nullptr);
  buf.resize(n);
  while (!buf.empty() && (buf.back() == u' ' || buf.back() == u'\r' || buf.back() == u'\n')) buf.pop_back();
  return buf;
}

// Sets a new error object with the description for the thread.
inline void setErrorText(const std::u16string& text) {
  qx::ComPtr<ICreateErrorInfo> info;
  if (FAILED(CreateErrorInfo(info.put()))) return;
  std::u16string copy = text;
  info->SetDescription(copy.data());
  qx::ComPtr<IErrorInfo> error;
  if (SUCCEEDED(info->QueryInterface(IID_IErrorInfo, error.put_void()))) SetErrorInfo(0, error.get());
}

}  // namespace qx::portdev
