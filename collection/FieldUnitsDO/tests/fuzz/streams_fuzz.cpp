// The readers of FieldUnitsDO on arbitrary bytes: the first byte picks one of the four classes
// (class table order). The template reads the rest with ReadStream; the other classes get it
// through CoUnmarshalInterface behind a well-formed header naming their class. A read either
// fails, hands out nothing and leaves no object alive, or the object writes again within the
// size it reports.
#include <cstdint>
#include <vector>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "fudo.h"
#include "qx/fuzzclasstable.h"
#include "qx/fuzzobjects.h"
#include "qx/fuzzseeds.h"
#include "qxplatform.h"

namespace {

struct Classes {
  Classes() {
    qx::fuzz::serveClasses(fudo::classTable());
    fudo::registerValueObjectClasses();
  }
};

// A new object of every class, a template with texts and a check list with a record.
std::vector<qx::fuzz::Seed> seeds() {
  static Classes classes;
  std::vector<qx::fuzz::Seed> out;
  const auto table = fudo::classTable();
  auto t = qx::fuzz::newObject<IQXPLPortableDevTemplate3>(CLSID_QXPortableDevTemplate);
  auto streamOf = [](IUnknown* obj) {
    qx::ComPtr<IMarshaledObject> m;
    qx::ComPtr<IStream> stm = qx::fuzz::memoryStream();
    obj->QueryInterface(IID_IMarshaledObject, m.put_void());
    m->WriteStream(stm.get());
    return qx::fuzz::contentOf(stm.get());
  };
  out.push_back({"0.bin", qx::fuzz::prefixed(0, streamOf(t.get()))});
  for (size_t i = 1; i < table.size(); ++i)
    out.push_back({std::to_string(i) + ".bin",
                   qx::fuzz::prefixed(static_cast<uint8_t>(i), qx::fuzz::payloadOfNew(*table[i].pClsid))});
  t->SetName(u"DRK");
  t->SetInspFilePath(u"/insp");
  out.push_back({"template-texts.bin", qx::fuzz::prefixed(0, streamOf(t.get()))});
  auto checks = qx::fuzz::newObject<IQXPLPortableCheckResults>(CLSID_QXPLPortableCheckResults);
  qx::Bstr name(u"P");
  QXPL_PORTABLE_CHECK_RECORD rec{1, name.get(), nullptr, 2, 1, name.get()};
  checks->AddRecord(&rec);
  out.push_back({"check-record.bin", qx::fuzz::prefixed(1, qx::fuzz::payloadOf(checks.get(),
                                                                                  CLSID_QXPLPortableCheckResults))});
  return out;
}

void readStream(const uint8_t* data, size_t size) {
  auto obj = qx::fuzz::newObject<IMarshaledObject>(CLSID_QXPortableDevTemplate);
  qx::ComPtr<IStream> in = qx::fuzz::streamOf(data, size);
  if (FAILED(obj->ReadStream(in.get()))) return;
  const ULONG max = obj->GetStreamMaxSize();
  qx::ComPtr<IStream> out = qx::fuzz::memoryStream();
  if (FAILED(obj->WriteStream(out.get()))) __builtin_trap();
  STATSTG st{};
  out->Stat(&st, STATFLAG_NONAME);
  if (st.cbSize.QuadPart > max) __builtin_trap();
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Classes classes;
  if (size < 1 || size > (1u << 20)) return 0;
  const auto table = fudo::classTable();
  const size_t pick = data[0] % table.size();
  const LONG before = qx::fw::ModuleObjectCount();
  if (pick == 0)
    readStream(data + 1, size - 1);
  else
    qx::fuzz::checkPacketRead(*table[pick].pClsid, data + 1, size - 1);
  if (qx::fw::ModuleObjectCount() != before) __builtin_trap();  // nothing of this library left alive
  return 0;
}
