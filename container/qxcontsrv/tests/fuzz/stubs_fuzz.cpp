// The container manager's stubs read arguments that another process sent: any bytes for any
// method slot end in a result code, never in a read beyond the arguments.
#include <cstddef>
#include <cstdint>

#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/remote.h"
#include "qxcont/manager.h"
#include "qxcontsrv/contremote.h"

namespace {

class FuzzManager final
    : public qx::ComObject<FuzzManager, IContainerManager, IContainerManager2, IContManagerVersionInfo> {
 public:
  HRESULT CreateContainer(LPCWSTR, IObjectContainer** pp) override {
    *pp = nullptr;
    return E_FAIL;
  }
  HRESULT DeleteContainer(LPCWSTR) override { return S_OK; }
  HRESULT EnumContainers(DWORD* count, WSTRING_tag* names) override {
    *count = 1;
    auto* text = static_cast<char16_t*>(CoTaskMemAlloc(4 * sizeof(char16_t)));
    text[0] = u'A';
    text[1] = u'\r';
    text[2] = u'\n';
    text[3] = 0;
    names->pszText = text;
    names->nLength = 3;
    return S_OK;
  }
  HRESULT Reserved1() override { return S_OK; }
  HRESULT Reserved2() override { return S_OK; }
  HRESULT OpenContainer(LPCWSTR, IObjectContainer** pp) override {
    *pp = nullptr;
    return static_cast<HRESULT>(0x80040002u);
  }
  HRESULT CloseContainer(IObjectContainer*) override { return S_OK; }
  HRESULT GetVersion(VERSIONINFO_tag* v) override {
    *v = {3, 2, 2};
    return S_OK;
  }
  HRESULT GetProtocolVersion(VERSIONINFO_tag* v) override {
    *v = {22, 0, 0};
    return S_OK;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    qx::remote::registerContainerRemoting();
    return true;
  }();
  (void)registered;
  if (size < 2) return 0;
  static const IID* const iids[] = {&IID_IContainerManager, &IID_IContainerManager2, &IID_IContManagerVersionInfo,
                                    &IID_IObjectContainer};
  auto manager = qx::makeObject<FuzzManager>();
  qx::remote::WireWriter out;
  qx::remote::dispatchCall(static_cast<IContainerManager*>(manager.get()), *iids[data[0] % 4], data[1] % 8, data + 2,
                           size - 2, out);
  return 0;
}
