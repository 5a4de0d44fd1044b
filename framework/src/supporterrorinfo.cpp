// The error-information layer of the framework's objects.
#include "qxfw/supporterrorinfo.h"

// Answers a query for ISupportErrorInfo with the m_helper member and passes the others on to
// TUnknown.
TUnknownSupportErrorInfo::TUnknownSupportErrorInfo(IUnknown* pUnkOuter) : TUnknown(pUnkOuter), m_helper(this) {}

TUnknownSupportErrorInfo::~TUnknownSupportErrorInfo() = default;

HRESULT TUnknownSupportErrorInfo::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_ISupportErrorInfo) return ReturnInterface(&m_helper, ppv);
  return TUnknown::NondelegatingQueryInterface(riid, ppv);
}

// S_FALSE tells COM clients that the interface they name supplies no error objects.
HRESULT TUnknownSupportErrorInfo::InterfaceSupportsErrorInfo(REFIID) { return S_FALSE; }
