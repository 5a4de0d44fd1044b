// The number and the name of a plant, station, machine shop or machine of the container: the
// number of its text code (qxdatcls/textcode.h) and the name of its structure template. The
// collector classes and the reports share it.
#pragma once

#include <string>

#include "qxbasecf/xcheck.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/textcode.h"

namespace XCHECK {

// False when the object does not open as IDataStorage. A missing structure template throws a
// TXCheck with message 3468, a template without a text code 0x80074003 with 3469, a text code
// that is no number 0x8007000B with 3470, a number beyond 32 bits DISP_E_OVERFLOW with 3470
// (category 600).
inline bool ObjectNumberAndName(IObjectContainer* pContainer, const OBJID& id, ULONG* pNumber, std::u16string* pName) {
  constexpr DWORD kCategory = 600;
  qx::ComPtr<IDataStorage> storage;
  if (!pContainer || FAILED(pContainer->OpenObject(&id, nullptr, IID_IDataStorage, storage.put_void(), 0)) || !storage)
    return false;
  qx::ComPtr<IStructTemplate> t;
  CHECK(storage->GetDataTemplate(IID_IStructTemplate, t.put_void()), 3468, kCategory, 0);
  if (!t) _THROW_TXCheck(E_POINTER, 3468, kCategory, 0);
  if (pName) *pName = t->GetName() ? std::u16string(t->GetName()) : std::u16string();
  const LPCWSTR code = t->GetTextCode();
  if (!code) _THROW_TXCheck(static_cast<HRESULT>(0x80074003u), 3469, kCategory, u"GetTextCode() returned NULL");
  ULONG v = 0;
  if (const HRESULT hr = qx::textCodeNumber(code, &v); FAILED(hr))
    _THROW_TXCheck(hr, 3470, kCategory, u"Failed to parse text code");
  if (pNumber) *pNumber = v;
  return true;
}

}  // namespace XCHECK
