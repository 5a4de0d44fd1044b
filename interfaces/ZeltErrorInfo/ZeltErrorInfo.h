// The error-information object CBrem2Error_Impl: an IErrorInfo that also keeps every error
// recorded on a thread since it was set, one record per reporting layer, oldest first.
#pragma once

#include "qx/errorinfo.h"
#include "qx/oleauto.h"
#include "qx/unknown.h"

// One reporting layer. The three texts are BSTRs owned by whoever holds the record: records
// handed out by GetRecord carry fresh copies that the caller frees.
struct ERROR_RECORD_tag {
  HRESULT hr;        // the reported code (a message id, or any failure code)
  BSTR description;  // the formatted text; null when none was found
  BSTR function;     // "Class::Method"
  BSTR sourceFile;   // source unit of the reporting code
  DWORD line;        // line in that unit
  DWORD threadId;    // thread that reported it
};
using ERROR_RECORD = ERROR_RECORD_tag;

struct IErrorRecordList : IUnknown {
  // Makes the record's description the object's description, then appends a copy of the record.
  virtual HRESULT AddRecord(QX_IN const ERROR_RECORD_tag* pRecord) = 0;             // method 3
  virtual HRESULT GetRecord(QX_IN DWORD dwIndex, QX_OUT ERROR_RECORD_tag* pRecord) = 0;  // method 4
  virtual HRESULT GetRecordCount(QX_OUT DWORD* pdwCount) = 0;                      // method 5

 protected:
  ~IErrorRecordList() = default;
};
QX_DECLARE_IID(IErrorRecordList, 0xE119D527, 0x349F, 0x428A, 0x80, 0x6B, 0x74, 0xD8, 0x7F, 0x4E, 0xE2, 0x6C);

DEFINE_GUID(CLSID_CBrem2Error_Impl, 0xD695B73E, 0x2F3A, 0x4824, 0x8C, 0xDC, 0xF9, 0x18, 0xF8, 0xF4, 0x48, 0x17);

// Frees the three texts of a record handed out by GetRecord and clears them.
inline void FreeErrorRecord(ERROR_RECORD_tag* r) {
  if (!r) return;
  SysFreeString(r->description);
  SysFreeString(r->function);
  SysFreeString(r->sourceFile);
  r->description = r->function = r->sourceFile = nullptr;
}
