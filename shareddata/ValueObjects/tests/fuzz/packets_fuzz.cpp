// By-value payloads of the named container-object reference on arbitrary bytes (nested identity
// packets included): a read either fails cleanly, or the object writes a payload no longer than
// GetMarshalSizeMax that reads back into an object writing the same bytes.
#include <cstdint>
#include <vector>

#include "qx/fuzzclasstable.h"
#include "qx/fuzzobjects.h"
#include "qx/fuzzseeds.h"
#include "qxplatform.h"
#include "valueobjects.h"

namespace {

// Both classes served by this process, so nested identity packets can be read.
const bool g_served = [] {
  qx::fuzz::serveClasses(qxvo::classTable());
  qxvo::registerValueObjectClasses();
  return true;
}();

qx::ComPtr<IMarshal> fresh() {
  TUnknown* obj = nullptr;
  if (FAILED(qxvo::createContainerObjectId(nullptr, &obj)) || !obj) __builtin_trap();
  qx::ComPtr<IMarshal> m;
  obj->GetNondelegatingUnknown()->QueryInterface(IID_IMarshal, m.put_void());
  obj->GetNondelegatingUnknown()->Release();
  return m;
}

template <class I>
qx::ComPtr<I> created(HRESULT (*create)(IUnknown*, TUnknown**), REFIID iid) {
  TUnknown* obj = nullptr;
  qx::ComPtr<I> out;
  if (FAILED(create(nullptr, &obj)) || !obj) __builtin_trap();
  obj->GetNondelegatingUnknown()->QueryInterface(iid, out.put_void());
  obj->GetNondelegatingUnknown()->Release();
  return out;
}

// Payloads as the reference writes them: nothing held; a name, a second text of odd byte length
// and an identity object; a reference that holds another reference.
std::vector<qx::fuzz::Seed> seeds() {
  auto reference = [] {
    return created<IQXPL_ValueObjects_ContainerObjectID>(&qxvo::createContainerObjectId,
                                                         IID_IQXPL_ValueObjects_ContainerObjectID);
  };
  auto payload = [](IUnknown* obj) { return qx::fuzz::marshalled(obj, MSHCTX_DIFFERENTMACHINE); };
  auto empty = reference(), full = reference(), outer = reference();
  auto id = created<IQXPL_ValueObjects_OBJID>(&qxvo::createObjidValue, IID_IQXPL_ValueObjects_OBJID);
  id->Set(OBJID{{0x5EED0006, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}}, 0xA1B2C3D4});
  full->SetObject(id.get());
  full->SetName(qx::Bstr(u"Насос A").get());
  BSTR odd = SysAllocStringByteLen("abc", 3);
  full->SetInfo(odd);
  SysFreeString(odd);
  outer->SetName(qx::Bstr(u"").get());
  outer->SetObject(full.get());
  return {{"empty.bin", payload(empty.get())}, {"named.bin", payload(full.get())},
          {"nested.bin", payload(outer.get())}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  qx::fuzz::checkReadsBack(fresh, data, size, MSHCTX_DIFFERENTMACHINE);
  return 0;
}
