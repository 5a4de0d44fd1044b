// The number and the name of a plant, station, machine shop or machine of the container: the
// text code (read as " %u") and the name of its structure template. The collector classes and
// the reports share it.
#pragma once

#include <cstdio>
#include <string>

#include "qx/text.h"
#include "qxbasecf/xcheck.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxdatcls/templates.h"

namespace XCHECK {

// False when the object does not open as IDataStorage. A missing structure template throws a
// TXCheck with message 3468, a template without a text code 0x80074003 with 3469, a text code
// that is no number 0x8007000B with 3470 (category 600).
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
  unsigned v = 0;
  if (std::sscanf(qx::toUtf8(std::u16string(code)).c_str(), " %u", &v) != 1)
    _THROW_TXCheck(static_cast<HRESULT>(0x8007000Bu), 3470, kCategory, u"Failed to parse text code");
  if (pNumber) *pNumber = v;
  return true;
}

}  // namespace XCHECK
