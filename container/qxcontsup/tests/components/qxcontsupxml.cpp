// The stand-in of the collector services' XML converter for the minimisation tests: a plain
// container object class registered under the converter's class id.
#include <cstdlib>

#include "qxbasecf/classdll.h"
#include "qxcontsup/txtstruct.h"

namespace {

class TSupXmlConverter final : public TUnknownContainerObject {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return NondelegatingAddRef(); }
  ULONG Release() override { return NondelegatingRelease(); }
};

// With QX_TEST_XML_REFUSE set in the environment the class refuses to make objects, so that a
// test can stop a run at the converter's creation.
TUnknownContainerObject* createXmlConverter(IClassObjectFactory2* pFactory, const CREATEDATA_tag* pData,
                                            IStorage* const* ppStorages, REFIID riid, void** ppv, DWORD dwMode,
                                            HRESULT* phr) {
  if (std::getenv("QX_TEST_XML_REFUSE")) {
    if (phr) *phr = E_ACCESSDENIED;
    if (ppv) *ppv = nullptr;
    return nullptr;
  }
  return CreateContainerObject<TSupXmlConverter>(pFactory, pData, ppStorages, riid, ppv, dwMode, phr);
}

CLASSDLL_ENTRY_tag g_xmlClasses[] = {
    {&CLSID_XMLConverter, nullptr, nullptr, u"XML", nullptr, createXmlConverter, 0, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

QX_BASE_CLASS_DLL(g_xmlClasses)
