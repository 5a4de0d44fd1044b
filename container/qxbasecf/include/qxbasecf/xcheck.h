// Failure checks of the class libraries and the container runtime. A failed HRESULT either
// becomes an XCHECK::TXCheck exception that carries the result, a message id and a category id
// (string ids of the default resource library, for example 501 "CoCreateInstance failed" in
// category 500 "COM") and an optional text, or is written at once as an error event through an
// IEventLogHelper. A method that makes several COM calls wraps them in one try block, catches
// TXCheck and returns hResult() or writes it with WriteError; exceptions never leave a COM method.
#pragma once

#include "qx/hresult.h"
#include "qx/types.h"
#include "qx/unknown.h"
#include "qxbasecf/parts.h"

struct IUnknownContainerObject;

namespace XCHECK {

// The shared information of a TXCheck and its copies (defined inside the library).
struct tagXInfo;

class QX_EXPORT TXCheck {
 public:
  // New information: count 1, result S_OK, ids 0, empty text.
  TXCheck();
  // Copies share the information; the last one destroyed frees it.
  TXCheck(const TXCheck& other);
  TXCheck& operator=(const TXCheck& other);
  ~TXCheck();

  HRESULT hResult() const;
  DWORD MessageId() const;
  DWORD CategoryId() const;
  // The caller's text or the description of the thread's error object; empty, never null.
  LPCWSTR Text() const;

  // Writes the failure as an error event: the helper's Error(message id, result, category id
  // (the stored one when dwCategoryId is 0), text, 0, 1, 0, 0). Returns what the helper returns
  // (the result); a null helper writes nothing and gives the result.
  HRESULT WriteError(IEventLogHelper* pHelper, DWORD dwCategoryId) const;

  // Used by the throwing functions below.
  void Set(HRESULT hr, DWORD dwMessageId, DWORD dwCategoryId, LPCWSTR pszText);

 private:
  tagXInfo* m_pInfo;
};

// Returns hr when it is no failure (S_FALSE included); otherwise throws a TXCheck. With
// bUseErrorInfo not 0 the text is the description of the calling thread's error object, which is
// thereby consumed (empty when the thread has none).
QX_EXPORT HRESULT CHECK(HRESULT hr, DWORD dwMessageId, DWORD dwCategoryId, int bUseErrorInfo);
// The same with the caller's text (null: empty).
QX_EXPORT HRESULT CHECK(HRESULT hr, DWORD dwMessageId, DWORD dwCategoryId, LPCWSTR pszText);
// Returns hr; a failure is first written as an error event (_WRITE_EventLog_Error). Never throws.
QX_EXPORT HRESULT EVT_ERROR(HRESULT hr, IEventLogHelper* pHelper, DWORD dwMessageId, DWORD dwCategoryId,
                            int bUseErrorInfo);
[[noreturn]] QX_EXPORT void _THROW_TXCheck(HRESULT hr, DWORD dwMessageId, DWORD dwCategoryId, int bUseErrorInfo);
[[noreturn]] QX_EXPORT void _THROW_TXCheck(HRESULT hr, DWORD dwMessageId, DWORD dwCategoryId, LPCWSTR pszText);
// The helper's Error(message id, hr, category id, text, 0, 1, 0, 0); the text is the error
// object's description (empty when there is none) with bUseErrorInfo not 0, else null. Returns
// what the helper returns; a null helper writes nothing and gives hr.
QX_EXPORT HRESULT _WRITE_EventLog_Error(HRESULT hr, IEventLogHelper* pHelper, DWORD dwMessageId, DWORD dwCategoryId,
                                        int bUseErrorInfo);

// The error record that the collector classes raise: a record kind of the event log (0x2100
// information, 0x2200 warning, 0x2400 error), the HRESULT, a message id and a caption id (string
// ids of a resource library) and a text. Thrown by ThrowErrorRecord, written by ReportErrorRecord.
class QX_EXPORT TErrorRecord {
 public:
  TErrorRecord(DWORD dwKind, HRESULT hr, DWORD dwMessageId, WORD wCaptionId, LPCWSTR pszText);
  TErrorRecord(const TErrorRecord& other);
  TErrorRecord& operator=(const TErrorRecord& other);
  ~TErrorRecord();

  DWORD Kind() const { return m_dwKind; }
  HRESULT hResult() const { return m_hr; }
  DWORD MessageId() const { return m_dwMessageId; }
  WORD CaptionId() const { return m_wCaptionId; }
  // Never null.
  LPCWSTR Text() const;

 private:
  DWORD m_dwKind;
  HRESULT m_hr;
  DWORD m_dwMessageId;
  WORD m_wCaptionId;
  tagXInfo* m_pText;  // shared with the copies (its text only)
};

// Does nothing for a success code. For a failure throws a TErrorRecord holding the kind, the
// HRESULT, the ids and the text (null: empty); when the calling thread has error information,
// "\r\n" and its description are appended to the text (the error object is consumed).
QX_EXPORT void ThrowErrorRecord(DWORD dwKind, DWORD dwMessageId, DWORD dwCaptionId, HRESULT hr, LPCWSTR pszText);
// The same in the order of the collectors' entries: does nothing for a success code, else throws
// the record (kind, message id, 16-bit source id, text and the thread's error description).
inline void ThrowIfFailedEntry(HRESULT hr, DWORD dwKind, DWORD dwMessageId, WORD wSourceId, LPCWSTR pszText) {
  ThrowErrorRecord(dwKind, dwMessageId, wSourceId, hr, pszText);
}
// The module lock of the collector classes: one lock for the whole library, made when the library
// is loaded and gone when it is unloaded. The writers of error records and events of a request hold
// it while they build and send an event. A thread that holds it may take it again (an event handler
// that answers on the writer's thread), as a critical section allows.
class QX_EXPORT TModuleLock {
 public:
  TModuleLock();  // waits for the lock and takes it
  ~TModuleLock();
  TModuleLock(const TModuleLock&) = delete;
  TModuleLock& operator=(const TModuleLock&) = delete;
};
// Writes the record into the object's event log (IWriteEventLog of QueryEventLog): kind, message
// id, caption id, text, the path text, 0, the HRESULT, 0, null. E_FAIL without an object or a
// path text; the query's failure; else the writer's result.
QX_EXPORT HRESULT ReportErrorRecord(IUnknownContainerObject* pObject, const TErrorRecord& record, LPCWSTR pszPath);

}  // namespace XCHECK
