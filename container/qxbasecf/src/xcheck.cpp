// The failure checks: TXCheck with its shared information, CHECK, EVT_ERROR and the functions
// behind them; the event-log entries raised as exceptions.
#include "qxbasecf/xcheck.h"

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <new>
#include <string>

#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/oleauto.h"
#include "qxbasecf/evtentry.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxfw/registry.h"
#include "qxfw/strings.h"

namespace XCHECK {

// The block that copies of a TXCheck share, freed by whoever drops the last reference. refs starts
// at 1 for the creator. Only the count is atomic; the other fields have no protection of their
// own. TErrorRecord uses the same block for its text alone.
struct tagXInfo {
  std::atomic<LONG> refs{1};
  HRESULT result = S_OK;
  DWORD messageId = 0;
  DWORD categoryId = 0;
  wstrclass::wstring text;
};

namespace {

// The description of the calling thread's error object, which is consumed; empty when the thread
// holds none or it has no description.
wstrclass::wstring errorInfoDescription() {
  qx::ComPtr<IErrorInfo> info;
  // S_FALSE means that the thread holds no error object, so only S_OK goes on.
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return {};
  BSTR desc = nullptr;
  wstrclass::wstring text;
  if (SUCCEEDED(info->GetDescription(&desc)) && desc) text = wstrclass::wstring(desc);
  // Also reached when GetDescription failed; SysFreeString accepts null.
  SysFreeString(desc);
  return text;
}

}  // namespace

// Each TXCheck has a block from the start, so the other methods use m_pInfo without a null test.
TXCheck::TXCheck() : m_pInfo(new tagXInfo) {}

// Copying only raises the count and allocates nothing, so copying a TXCheck while it is thrown
// cannot run out of memory.
TXCheck::TXCheck(const TXCheck& other) : m_pInfo(other.m_pInfo) { ++m_pInfo->refs; }

TXCheck& TXCheck::operator=(const TXCheck& other) {
  // Comparing the blocks covers self-assignment as well as two copies that already share one.
  if (m_pInfo != other.m_pInfo) {
    ++other.m_pInfo->refs;
    if (--m_pInfo->refs == 0) delete m_pInfo;
    m_pInfo = other.m_pInfo;
  }
  return *this;
}

TXCheck::~TXCheck() {
  if (--m_pInfo->refs == 0) delete m_pInfo;
}

HRESULT TXCheck::hResult() const { return m_pInfo->result; }
DWORD TXCheck::MessageId() const { return m_pInfo->messageId; }
DWORD TXCheck::CategoryId() const { return m_pInfo->categoryId; }
// The pointer belongs to the shared block: it is valid while some copy lives and until Set
// replaces the text.
LPCWSTR TXCheck::Text() const { return m_pInfo->text.c_str(); }

// Writes into the shared block, so existing copies see the change too. A null text keeps the
// earlier one.
void TXCheck::Set(HRESULT hr, DWORD dwMessageId, DWORD dwCategoryId, LPCWSTR pszText) {
  m_pInfo->result = hr;
  m_pInfo->messageId = dwMessageId;
  m_pInfo->categoryId = dwCategoryId;
  if (pszText) m_pInfo->text = wstrclass::wstring(pszText);
}

// Category 0 means the stored one: with 200 stored, passing 0 logs 200 and passing 7 logs 7. The
// return value is the helper's answer, or the stored result without a helper.
HRESULT TXCheck::WriteError(IEventLogHelper* pHelper, DWORD dwCategoryId) const {
  if (!pHelper) return m_pInfo->result;
  return pHelper->Error(m_pInfo->messageId, m_pInfo->result, dwCategoryId ? dwCategoryId : m_pInfo->categoryId,
                        m_pInfo->text.c_str(), 0, 1, 0, 0);
}

void _THROW_TXCheck(HRESULT hr, DWORD dwMessageId, DWORD dwCategoryId, int bUseErrorInfo) {
  TXCheck x;
  if (bUseErrorInfo) {
    // Reading the description takes the error object from the thread, so a handler finds the text
    // in the exception and no longer through GetErrorInfo.
    wstrclass::wstring text = errorInfoDescription();
    x.Set(hr, dwMessageId, dwCategoryId, text.c_str());
  } else {
    x.Set(hr, dwMessageId, dwCategoryId, nullptr);
  }
  throw TXCheck(x);
}

// Uses the caller's text and leaves the thread's error object where it is.
void _THROW_TXCheck(HRESULT hr, DWORD dwMessageId, DWORD dwCategoryId, LPCWSTR pszText) {
  TXCheck x;
  x.Set(hr, dwMessageId, dwCategoryId, pszText);
  throw TXCheck(x);
}

HRESULT CHECK(HRESULT hr, DWORD dwMessageId, DWORD dwCategoryId, int bUseErrorInfo) {
  // Success codes other than S_OK, such as S_FALSE, pass through unchanged.
  if (FAILED(hr)) _THROW_TXCheck(hr, dwMessageId, dwCategoryId, bUseErrorInfo);
  return hr;
}

// The type of the last argument picks the overload: a literal 0 selects the int version, nullptr
// this one.
HRESULT CHECK(HRESULT hr, DWORD dwMessageId, DWORD dwCategoryId, LPCWSTR pszText) {
  if (FAILED(hr)) _THROW_TXCheck(hr, dwMessageId, dwCategoryId, pszText);
  return hr;
}

// Returns the helper's answer, not hr, unless there is no helper. EVT_ERROR drops that answer, so
// its callers get their own code back.
HRESULT _WRITE_EventLog_Error(HRESULT hr, IEventLogHelper* pHelper, DWORD dwMessageId, DWORD dwCategoryId,
                              int bUseErrorInfo) {
  if (!pHelper) return hr;
  if (bUseErrorInfo) {
    wstrclass::wstring text = errorInfoDescription();
    return pHelper->Error(dwMessageId, hr, dwCategoryId, text.c_str(), 0, 1, 0, 0);
  }
  return pHelper->Error(dwMessageId, hr, dwCategoryId, nullptr, 0, 1, 0, 0);
}

// The counterpart of CHECK that logs and carries on instead of throwing.
HRESULT EVT_ERROR(HRESULT hr, IEventLogHelper* pHelper, DWORD dwMessageId, DWORD dwCategoryId, int bUseErrorInfo) {
  if (FAILED(hr)) _WRITE_EventLog_Error(hr, pHelper, dwMessageId, dwCategoryId, bUseErrorInfo);
  return hr;
}

// The codes are stored in the record itself; in the shared block only the count and the text are
// used.
TErrorRecord::TErrorRecord(DWORD dwKind, HRESULT hr, DWORD dwMessageId, WORD wCaptionId, LPCWSTR pszText)
    : m_dwKind(dwKind), m_hr(hr), m_dwMessageId(dwMessageId), m_wCaptionId(wCaptionId), m_pText(new tagXInfo) {
  if (pszText) m_pText->text = wstrclass::wstring(pszText);
}

TErrorRecord::TErrorRecord(const TErrorRecord& other)
    : m_dwKind(other.m_dwKind),
      m_hr(other.m_hr),
      m_dwMessageId(other.m_dwMessageId),
      m_wCaptionId(other.m_wCaptionId),
      m_pText(other.m_pText) {
  ++m_pText->refs;
}

TErrorRecord& TErrorRecord::operator=(const TErrorRecord& other) {
  if (this != &other) {
    // Two records that already share a block raise and lower the same count, for example 2, 3, 2,
    // so nothing is freed.
    ++other.m_pText->refs;
    if (--m_pText->refs == 0) delete m_pText;
    m_pText = other.m_pText;
    m_dwKind = other.m_dwKind;
    m_hr = other.m_hr;
    m_dwMessageId = other.m_dwMessageId;
    m_wCaptionId = other.m_wCaptionId;
  }
  return *this;
}

TErrorRecord::~TErrorRecord() {
  if (--m_pText->refs == 0) delete m_pText;
}

LPCWSTR TErrorRecord::Text() const { return m_pText->text.c_str(); }

void ThrowErrorRecord(DWORD dwKind, DWORD dwMessageId, DWORD dwCaptionId, HRESULT hr, LPCWSTR pszText) {
  // Callers may pass a result without testing it first. On success the thread's error information
  // is left alone.
  if (SUCCEEDED(hr)) return;
  std::u16string text = pszText ? pszText : u"";
  const wstrclass::wstring described = errorInfoDescription();
  // The system's description follows on a line of its own: "Open failed" and "Disk full" become
  // two lines.
  if (described.c_str() && *described.c_str()) text += u"\r\n" + std::u16string(described.c_str());
  throw TErrorRecord(dwKind, hr, dwMessageId, static_cast<WORD>(dwCaptionId), text.c_str());
}

namespace {
// Static storage: made when the library is loaded, destroyed when it is unloaded.
std::recursive_mutex g_moduleLock;
}  // namespace

// The mutex is recursive, so a thread may nest these objects. Each must be destroyed on the thread
// that made it, as only the owning thread may unlock.
TModuleLock::TModuleLock() { g_moduleLock.lock(); }
TModuleLock::~TModuleLock() { g_moduleLock.unlock(); }

HRESULT ReportErrorRecord(IUnknownContainerObject* pObject, const TErrorRecord& record, LPCWSTR pszPath) {
  if (!pObject || !pszPath) return E_FAIL;
  qx::ComPtr<IWriteEventLog> log;
  const HRESULT hr = pObject->QueryEventLog(nullptr, IID_IWriteEventLog, log.put_void());
  if (FAILED(hr)) return hr;
  // A success without a log pointer is treated as a failure, so the caller is not told that an
  // entry was written.
  if (!log) return E_FAIL;
  return log->Write(record.Kind(), record.MessageId(), record.CaptionId(), record.Text(), pszPath, nullptr,
                    record.hResult(), 0, nullptr);
}

}  // namespace XCHECK

// ---- event-log entries ----

namespace {

// The resource format with "%s" (const char16_t*), "%u" (unsigned) and "%%".
std::u16string formatEntryText(const std::u16string_view fmt, va_list args) {
  // "Step %u of %s: 50%%" with 3 and u"Init" gives "Step 3 of Init: 50%". The arguments must match
  // the resource text in order and type, since the compiler cannot check them.
  std::u16string out;
  for (size_t i = 0; i < fmt.size() && out.size() <= kEventEntryTextMax; ++i) {
    // A lone "%" at the very end has no letter after it and is copied as it stands.
    if (fmt[i] != u'%' || i + 1 >= fmt.size()) {
      out.push_back(fmt[i]);
      continue;
    }
    const char16_t k = fmt[++i];
    if (k == u's') {
      const char16_t* s = va_arg(args, const char16_t*);
      // A null string adds nothing, but its argument is consumed, so the following ones stay in
      // step.
      if (s) out.append(s);
    } else if (k == u'u') {
      for (char c : std::to_string(va_arg(args, unsigned))) out.push_back(static_cast<char16_t>(c));
    } else {
      // Covers "%%" and unknown letters: "%d" yields "d" and consumes no argument.
      out.push_back(k);
    }
  }
  // The loop tests the length only between characters, and one "%s" may overshoot by its whole
  // string, hence the final cut.
  if (out.size() > kEventEntryTextMax) out.resize(kEventEntryTextMax);
  return out;
}

}  // namespace

// The base entry has nothing to write and reports success.
HRESULT Event_Log_Entry_Base::WriteToLog(IUnknownContainerObject*, const char16_t*) const { return S_OK; }

Event_Log_Entry::Event_Log_Entry(DWORD t, DWORD m, HRESULT code, DWORD s, DWORD format, ...)
    : type(t), message(m), hr(code), step(s) {
  // Format 0 stands for an entry without text; extra arguments are then ignored.
  if (format == 0) return;
  // Kept in a named variable because the view passed to the formatter points into it.
  const wstrclass::wstring f = TResLoader().w(format);
  va_list args;
  va_start(args, format);
  text = formatEntryText(f.view(), args);
  va_end(args);
}

HRESULT Event_Log_Entry::WriteToLog(IUnknownContainerObject* pObject, const char16_t* pszPath) const {
  if (!pObject || !pszPath) return E_FAIL;
  // The object's default event log is its event-log writer.
  qx::ComPtr<IWriteEventLog> log;
  HRESULT r = pObject->QueryObject(CLSID_EventLog, IID_IWriteEventLog, log.put_void());
  if (FAILED(r)) return r;
  if (!log) return E_FAIL;
  // hr is the failure being reported, while r above covers only the search for the log.
  return log->Write(type, message, step, text.c_str(), pszPath, nullptr, hr, 0, nullptr);
}
