// The name and number of a structure object from its structure template.
#include "qxbasecf/structinfo.h"

#include "qx/comptr.h"
#include "qxbasecf/xcheck.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxdatcls/templates.h"

namespace XCHECK {
namespace {

constexpr HRESULT kNoNumberText = static_cast<HRESULT>(0x80074003u);
constexpr HRESULT kNotANumber = static_cast<HRESULT>(0x8007000Bu);  // ERROR_BAD_FORMAT

// " %u": white space, then decimal digits as far as they go (at least one); the value wraps as
// an unsigned 32-bit number.
bool scanUnsigned(const char16_t* text, DWORD* out) {
  const char16_t* p = text;
  while (*p == u' ' || (*p >= u'\t' && *p <= u'\r')) ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  if (*p < u'0' || *p > u'9') return false;
  DWORD v = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) v = v * 10 + static_cast<DWORD>(*p - u'0');
  *out = negative ? 0u - v : v;
  return true;
}

}  // namespace

bool GetStructInfo(IObjectContainer* container, const OBJID& object, const GUID* above, DWORD* number,
                   std::u16string* name) {
  if (!container) return false;
  try {
    OBJID target = object;
    if (above && container->FindSubParent(&object, above, nullptr, &target) != S_OK) return false;
    qx::ComPtr<IDataStorage> storage;
    if (FAILED(container->OpenObject(&target, nullptr, IID_IDataStorage, storage.put_void(), 0)) || !storage)
      return false;
    qx::ComPtr<IStructTemplate> t;
    CHECK(storage->GetDataTemplate(IID_IStructTemplate, t.put_void()), 0, 0, 0);
    if (!t) _THROW_TXCheck(E_NOINTERFACE, 0, 0, 0);
    DWORD n = 0;
    if (number) {
      const char16_t* text = t->GetTextCode();
      if (!text || !*text) _THROW_TXCheck(kNoNumberText, 0, 0, 0);
      if (!scanUnsigned(text, &n)) _THROW_TXCheck(kNotANumber, 0, 0, 0);
    }
    const char16_t* n16 = t->GetName();
    if (name) *name = n16 ? n16 : u"";
    if (number) *number = n;
    return true;
  } catch (const TXCheck&) {
    return false;
  }
}

}  // namespace XCHECK
