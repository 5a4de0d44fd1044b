// The failure checks: TXCheck with its shared information, CHECK, EVT_ERROR and the functions
// behind them.
#include "qxbasecf/xcheck.h"

#include <atomic>
#include <new>

#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/oleauto.h"
#include "qxfw/strings.h"

namespace XCHECK {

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
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return {};
  BSTR desc = nullptr;
  wstrclass::wstring text;
  if (SUCCEEDED(info->GetDescription(&desc)) && desc) text = wstrclass::wstring(desc);
  SysFreeString(desc);
  return text;
}

}  // namespace

TXCheck::TXCheck() : m_pInfo(new tagXInfo) {}

TXCheck::TXCheck(const TXCheck& other) : m_pInfo(other.m_pInfo) { ++m_pInfo->refs; }

TXCheck& TXCheck::operator=(const TXCheck& other) {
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
LPCWSTR TXCheck::Text() const { return m_pInfo->text.c_str(); }

void TXCheck::Set(HRESULT hr, DWORD dwMessageId, DWORD dwCategoryId, LPCWSTR pszText) {
  m_pInfo->result = hr;
  m_pInfo->messageId = dwMessageId;
  m_pInfo->categoryId = dwCategoryId;
  if (pszText) m_pInfo->text = wstrclass::wstring(pszText);
}

HRESULT TXCheck::WriteError(IEventLogHelper* pHelper, DWORD dwCategoryId) const {
  if (!pHelper) return m_pInfo->result;
  return pHelper->Error(m_pInfo->messageId, m_pInfo->result, dwCategoryId ? dwCategoryId : m_pInfo->categoryId,
                        m_pInfo->text.c_str(), 0, 1, 0, 0);
}

void _THROW_TXCheck(HRESULT hr, DWORD dwMessageId, DWORD dwCategoryId, int bUseErrorInfo) {
  TXCheck x;
  if (bUseErrorInfo) {
    wstrclass::wstring text = errorInfoDescription();
    x.Set(hr, dwMessageId, dwCategoryId, text.c_str());
  } else {
    x.Set(hr, dwMessageId, dwCategoryId, nullptr);
  }
  throw TXCheck(x);
}

void _THROW_TXCheck(HRESULT hr, DWORD dwMessageId, DWORD dwCategoryId, LPCWSTR pszText) {
  TXCheck x;
  x.Set(hr, dwMessageId, dwCategoryId, pszText);
  throw TXCheck(x);
}

HRESULT CHECK(HRESULT hr, DWORD dwMessageId, DWORD dwCategoryId, int bUseErrorInfo) {
  if (FAILED(hr)) _THROW_TXCheck(hr, dwMessageId, dwCategoryId, bUseErrorInfo);
  return hr;
}

HRESULT CHECK(HRESULT hr, DWORD dwMessageId, DWORD dwCategoryId, LPCWSTR pszText) {
  if (FAILED(hr)) _THROW_TXCheck(hr, dwMessageId, dwCategoryId, pszText);
  return hr;
}

HRESULT _WRITE_EventLog_Error(HRESULT hr, IEventLogHelper* pHelper, DWORD dwMessageId, DWORD dwCategoryId,
                              int bUseErrorInfo) {
  if (!pHelper) return hr;
  if (bUseErrorInfo) {
    wstrclass::wstring text = errorInfoDescription();
    return pHelper->Error(dwMessageId, hr, dwCategoryId, text.c_str(), 0, 1, 0, 0);
  }
  return pHelper->Error(dwMessageId, hr, dwCategoryId, nullptr, 0, 1, 0, 0);
}

HRESULT EVT_ERROR(HRESULT hr, IEventLogHelper* pHelper, DWORD dwMessageId, DWORD dwCategoryId, int bUseErrorInfo) {
  if (FAILED(hr)) _WRITE_EventLog_Error(hr, pHelper, dwMessageId, dwCategoryId, bUseErrorInfo);
  return hr;
}

}  // namespace XCHECK
