// The text import of an online device object on arbitrary texts (UTF-8 here): a DRK-411 inside a
// machine of the test container reads its channel blocks (GUIDs completed by the container), its
// byte blocks with their sizes and its link values. An import that fails leaves the object's text
// as it was; one that succeeds gives an object whose text reads back into it unchanged.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "SurveyGather/SurveyGather.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "devices.h"
#include "multievent.h"
#include "objects.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/fuzzclasstable.h"
#include "qx/fuzzobjects.h"
#include "qx/fuzzseeds.h"
#include "qx/text.h"
#include "qxbasecf/classdll.h"
#include "qxbasecf/objref.h"
#include "qxclass/classids.h"
#include "qxcontsup/qxcontsup.h"
#include "qxframework.h"
#include "qxplatform.h"
#include "qxutilcls/textcoder.h"
#include "surveygather.h"
#include "textset/textcoder.h"

namespace {

using qx::ComPtr;
using surveygatherclass::TOnlineDeviceCollectorBase;

// The event source every container object keeps (of the container support classes).
const tagFactoryData kEventSource[] = {{&CLSID_MultiEventSource, &CreateFrameworkObject<qxcontsup::TMultiEventSource>,
                                        u"MultiEventSource", nullptr, u"Both", {0, 0}, nullptr, nullptr, nullptr, 0,
                                        nullptr, nullptr, 0, 0}};

// Serves the classes from the container library this program links (its own entry point).
void serveContainerLibraryClasses(std::initializer_list<const CLSID*> classes) {
  void* lib = dlopen("libqxbasecf.so", RTLD_NOW | RTLD_NOLOAD);
  auto get = lib ? reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(dlsym(lib, "DllGetClassObject")) : nullptr;
  if (!get) __builtin_trap();
  for (const CLSID* clsid : classes) {
    ComPtr<IUnknown> factory;
    if (FAILED(get(*clsid, IID_IUnknown, factory.put_void()))) __builtin_trap();
    DWORD cookie = 0;
    CoRegisterClassObject(*clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  }
}

struct World {
  IBaseClassDll* dll = nullptr;
  ComPtr<qx::fakes::FakeContainer> c;
  OBJID device{}, point{};
};

World& world() {
  static World w = [] {
    qx::fuzz::serveClasses(std::span<const tagFactoryData>(qxutilcls_textset_classes, qxutilcls_textset_class_count));
    qx::fuzz::serveClasses(kEventSource);
    serveContainerLibraryClasses({&CLSID_DataEventHandler, &CLSID_ObjectRefCollection});
    qx::fuzz::serveClasses(surveygather::classTable());
    surveygather::registerValueObjectClasses();
    static qx::ServerModule values(zvo::serverClasses(), zvo::serverInfo());
    qx::fuzz::serveModule(values);
    zvo::registerValueObjectClasses();
    World n;
    n.dll = IBaseClassDll_Create(nullptr, surveygatherclass::g_classTable, 0);
    if (!n.dll) __builtin_trap();
    n.c = qx::fakes::FakeContainer::create();
    ComPtr<IClassObjectFactory> f;
    if (FAILED(n.dll->GetClassObject(CLSID_CollectorDRK411, IID_IClassObjectFactory, f.put_void()))) __builtin_trap();
    n.c->setOpener(CLSID_CollectorDRK411, [f](const CREATEDATA_tag& d, REFIID riid, void** ppv) {
      return f->CreateObject(riid, &d, ppv);
    });
    const OBJID machine = n.c->add(n.c->root(), u"M", CLSID_MachineNode);
    n.point = n.c->add(machine, u"P", CLSID_PointNode);
    n.device = n.c->add(machine, u"D", CLSID_CollectorDRK411);
    return n;
  }();
  return w;
}

// A new DRK-411 object with storages of its own.
ComPtr<IUnknownContainerObject> newDevice() {
  World& w = world();
  for (DWORD kind : {F_OBJ_SHARED_STORAGE, F_OBJ_PRIVATE_STORAGE})
    w.c->setStorage(w.device, kind, qx::fakes::FakeStorage::create().get());
  ComPtr<IUnknownContainerObject> obj;
  if (FAILED(w.c->OpenObject(&w.device, nullptr, IID_IUnknownContainerObject, obj.put_void(), 1)) || !obj) {
    std::fprintf(stderr, "the device object was not made: %s\n", qx::lastActivationError().c_str());
    __builtin_trap();
  }
  return obj;
}

TOnlineDeviceCollectorBase* self(IUnknownContainerObject* p) {
  return static_cast<TOnlineDeviceCollectorBase*>(static_cast<TUnknownContainerObject*>(p));
}

std::u16string exported(IUnknownContainerObject* obj) {
  ComPtr<ITextEncoder> enc = qx::fuzz::newObject<ITextEncoder>(CLSID_TextEncoder);
  if (FAILED(self(obj)->GetTextProperty(enc.get()))) __builtin_trap();
  qx::WStringHolder text;
  if (FAILED(enc->GetText(text.get()))) __builtin_trap();
  return text.text();
}

HRESULT imported(IUnknownContainerObject* obj, const std::u16string& text) {
  ComPtr<ITextDecoder> dec = qx::fuzz::newObject<ITextDecoder>(CLSID_TextDecoder);
  if (FAILED(dec->SetText(text.c_str()))) return S_FALSE;  // no text to read
  return self(obj)->SetTextProperty(dec.get());
}

// Texts as an object exports them: a new one, one with links (the point's and an unknown GUID)
// and byte blocks, and one whose vibration block has fewer entries than the device's channels.
std::vector<qx::fuzz::Seed> seeds() {
  std::vector<qx::fuzz::Seed> out;
  auto utf8 = [](const std::u16string& t) { return qx::fuzz::bytesOf(qx::toUtf8(t)); };
  auto obj = newDevice();
  out.push_back({"new.txt", utf8(exported(obj.get()))});
  IOnLineDeviceTemplate* t = self(obj.get())->Template();
  t->GetVibroChannels()[0] = world().point;
  t->GetTachoChannels()[1] = OBJID{{0x5EED0001, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8}}, 0};
  t->SetSerialNumber(u"№ 17");
  const BYTE block[] = {0xDE, 0xAD, 0xBE, 0xEF};
  t->SetModelData({4, const_cast<BYTE*>(block)});
  t->SetData({3, const_cast<BYTE*>(block)});
  const std::u16string full = exported(obj.get());
  out.push_back({"links.txt", utf8(full)});
  const size_t vibro = full.find(u"\"5\"=");
  if (vibro != std::u16string::npos) {
    const size_t end = full.find(u"\r\n", vibro);
    out.push_back({"short-block.txt", utf8(full.substr(0, vibro) + full.substr(end + 2))});
  }
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const std::u16string text = qx::toUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  auto obj = newDevice();
  const std::u16string before = exported(obj.get());
  const HRESULT hr = imported(obj.get(), text);
  const std::u16string after = exported(obj.get());
  if (FAILED(hr)) {
    if (after != before) __builtin_trap();
    return 0;
  }
  if (FAILED(imported(obj.get(), after)) || exported(obj.get()) != after) __builtin_trap();
  return 0;
}
