/*
 * Small services the tree nodes lean on: comment lines for their text form, a code made from the
 * tag, a row's identity, a region state update and string reading from text. They hold no state of
 * their own. Failures come back as an HRESULT or false, except in UpdateRegionStates, whose checks
 * raise TXCheck for the caller to catch.
 */
#include "nodes/nodehelpers.h"

#include <cstdio>

#include "nodes/nodes.h"
#include "nodes/nodeids.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/xcheck.h"
#include "qxcont/objcont.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/qxdatcls.h"
#include "qxutilcls/textcoder.h"

namespace qxclass {

void WriteNodeHeader(ITextEncoder* pEncoder, bool bLinked, LPCWSTR pszTable, LPCWSTR pszTemplateClass) {
  if (bLinked) {
    pEncoder->AddComment(u"Access: Read only");
    pEncoder->AddComment(u"Table:  -");
  } else {
    pEncoder->AddComment(u"Access: Read-Write");
    pEncoder->AddComment((std::u16string(u"Table:  ") + pszTable).c_str());
  }
  pEncoder->AddComment((std::u16string(u"Data:   ") + pszTemplateClass).c_str());
}

namespace nodehelp {


HRESULT SetCodeFromTag(TDbStructBase& part) {
  IStructTemplate* t = part.Template();
  if (!t) return E_FAIL;
  // Sixteen bytes hold every 32-bit int: at most 11 characters, as in -2147483648, plus the
  // terminator.
  char buffer[16] = {};
  std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(part.Tag()));
  std::u16string code;
  for (const char* p = buffer; *p; ++p) code.push_back(static_cast<char16_t>(*p));
  t->SetTextCode(code.c_str());
  return part.Db_SaveTemplate();
}

bool RowIdentity(IUnknown* pObject, LONG* pId) {
  qx::ComPtr<IDataStorage> ds;
  // *pId is written only on success; on false the caller's value stands.
  if (!pObject || FAILED(pObject->QueryInterface(IID_IDataStorage, ds.put_void()))) return false;
  qx::ComPtr<IStructTemplate> t;
  if (FAILED(ds->GetDataTemplate(IID_IStructTemplate, t.put_void())) || !t) return false;
  *pId = t->GetId();
  return true;
}

void UpdateRegionStates(TUnknownContainerObject& node, const OBJID* pDescendant) {
  qx::ComPtr<IAgregateableObjectConfig> regionState;
  XCHECK::CHECK(node.GetObjectInterface(CLSID_RegionState, IID_IAgregateableObjectConfig, regionState.put_void()),
                nodeids::kMsgCoCreate, nodeids::kCatCom, 0);
  qx::ComPtr<IObjidScalar> scalar;
  XCHECK::CHECK(CoCreateInstance(CLSID_ObjidScalar, nullptr, CLSCTX_ALL, IID_IObjidScalar, scalar.put_void()),
                nodeids::kMsgCoCreate, nodeids::kCatCom, 0);
  // The OBJID travels boxed in a scalar object, because SetReserved is handed an object and not a
  // raw OBJID.
  XCHECK::CHECK(scalar->SetValue(pDescendant), nodeids::kMsgCall, nodeids::kCatObject, 0);
  XCHECK::CHECK(regionState->SetReserved(scalar.get()), nodeids::kMsgCall, nodeids::kCatObject, 0);
}

bool ReadString(ITextDecoder* pDecoder, LPCWSTR pszName, std::u16string& out) {
  WSTRING_tag v{0, nullptr};
  // Only an exact S_OK counts as found; other success codes leave out untouched, as failures do.
  if (pDecoder->GetValueString(pszName, &v) != S_OK) return false;
  out = v.pszText ? std::u16string(v.pszText) : std::u16string();
  // The text is copied first, then freed here; CoTaskMemFree accepts null.
  CoTaskMemFree(v.pszText);
  return true;
}

}  // namespace nodehelp
}  // namespace qxclass
