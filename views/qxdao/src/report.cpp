/*
 * Adds one source-position record to the calling thread's error information and hands the failure
 * code back. GetErrorInfo takes the object away from the thread, so it must be set again after
 * use. ErrorText runs first because it reads the same object and puts it back.
 */
#include "qxdao/report.h"

#include <string>

#include "ZeltErrorInfo/ZeltErrorInfo.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/text.h"
#include "qxdao/evdata.h"

namespace qx::dao {
namespace {

// A null source gives an empty BSTR, not a null one.
BSTR NarrowToBstr(const char* s) {
  const std::u16string w = s ? qx::toUtf16(s) : std::u16string();
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

}  // namespace

HRESULT ReportFailure(const SourcePosition& where, HRESULT hr, MessageModules& modules, LCID locale) {
  if (SUCCEEDED(hr)) return hr;

  BSTR text = nullptr;
  if (!ErrorText(hr, &text, locale, modules)) text = nullptr;

  qx::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK) info.reset();
  if (!info) {
    if (FAILED(CoCreateInstance(CLSID_CBrem2Error_Impl, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                IID_IErrorInfo, info.put_void())) ||
        !info) {
      info.reset();
      qx::ComPtr<ICreateErrorInfo> plain;
      if (SUCCEEDED(CreateErrorInfo(plain.put())) && plain) {
        // Here text may be null, when no source knew the code.
        plain->SetDescription(text);
        qx::ComPtr<IErrorInfo> asInfo;
        if (SUCCEEDED(plain->QueryInterface(IID_IErrorInfo, asInfo.put_void()))) SetErrorInfo(0, asInfo.get());
      }
      SysFreeString(text);
      return hr;
    }
  }

  qx::ComPtr<IErrorRecordList> records;
  if (FAILED(info->QueryInterface(IID_IErrorRecordList, records.put_void())) || !records) {
    // Without this the earlier GetErrorInfo would leave the thread with no error information.
    SetErrorInfo(0, info.get());
    SysFreeString(text);
    return hr;
  }
  ERROR_RECORD_tag record{};
  record.hr = hr;
  record.description = text;
  record.line = where.line;
  record.threadId = GetCurrentThreadId();
  record.sourceFile = NarrowToBstr(where.file);
  record.function = NarrowToBstr(where.function);
  if (SUCCEEDED(records->AddRecord(&record))) SetErrorInfo(0, info.get());
  // This also frees text, which the record has held since its description was set.
  SysFreeString(record.description);
  SysFreeString(record.sourceFile);
  SysFreeString(record.function);
  return hr;
}

}  // namespace qx::dao
