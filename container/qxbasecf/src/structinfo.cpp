// The name and number of a structure object from its structure template.
#include "qxbasecf/structinfo.h"

#include "qx/comptr.h"
#include "qxbasecf/xcheck.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/textcode.h"

namespace XCHECK {
namespace {

constexpr HRESULT kNoNumberText = static_cast<HRESULT>(0x80074003u);

}  // namespace

// The outputs are optional and are written only once everything has succeeded, so a false return
// leaves both untouched.
bool GetStructInfo(IObjectContainer* container, const OBJID& object, const GUID* above, DWORD* number,
                   std::u16string* name) {
  if (!container) return false;
  try {
    OBJID target = object;
    // Without above the object itself is used. Only S_OK counts as found; another success code
    // such as S_FALSE also ends in false.
    if (above && container->FindSubParent(&object, above, nullptr, &target) != S_OK) return false;
    qx::ComPtr<IDataStorage> storage;
    if (FAILED(container->OpenObject(&target, nullptr, IID_IDataStorage, storage.put_void(), 0)) || !storage)
      return false;
    qx::ComPtr<IStructTemplate> t;
    CHECK(storage->GetDataTemplate(IID_IStructTemplate, t.put_void()), 0, 0, 0);
    // Catches a call that reports success but delivers no template.
    if (!t) _THROW_TXCheck(E_NOINTERFACE, 0, 0, 0);
    DWORD n = 0;
    // The text code is needed only for the number, so a caller asking just for the name succeeds
    // on a template without one.
    if (number) {
      const char16_t* text = t->GetTextCode();
      if (!text || !*text) _THROW_TXCheck(kNoNumberText, 0, 0, 0);
      if (const HRESULT hr = qx::textCodeNumber(text, &n); FAILED(hr)) _THROW_TXCheck(hr, 0, 0, 0);
    }
    const char16_t* n16 = t->GetName();
    // A template without a name gives an empty string, not a failure.
    if (name) *name = n16 ? n16 : u"";
    if (number) *number = n;
    return true;
  } catch (const TXCheck&) {
    return false;
  }
}

}  // namespace XCHECK
