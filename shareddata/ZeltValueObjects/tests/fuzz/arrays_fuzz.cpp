// ReadStream of the arrays (and the other value objects) on arbitrary bytes: the first byte
// picks the class, the rest is the stream. A read either succeeds and the object writes a
// stream of exactly GetStreamMaxSize bytes that reads back to the same bytes, or it fails and
// the object still holds what it held before.
#include <cstdint>
#include <cstring>
#include <vector>

#include "objects.h"
#include "qx/fuzzseeds.h"
#include "qxplatform.h"

namespace {

using Create = HRESULT (*)(IUnknown*, REFIID, void**);
const Create kClasses[] = {&zvo::createIntArray,   &zvo::createWordArray, &zvo::createByteArray,
                           &zvo::createFloatArray, &zvo::createBSTRArray, &zvo::createEnumArray,
                           &zvo::createIntEnum,    &zvo::createIntScalar};

std::vector<uint8_t> written(IMarshaledObject* mo) {
  qx::ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  if (FAILED(mo->WriteStream(stm.get()))) __builtin_trap();
  STATSTG st{};
  stm->Stat(&st, STATFLAG_NONAME);
  std::vector<uint8_t> b(static_cast<size_t>(st.cbSize.QuadPart));
  stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  ULONG got = 0;
  if (!b.empty()) stm->Read(b.data(), static_cast<ULONG>(b.size()), &got);
  return b;
}

template <class I>
qx::ComPtr<I> make(size_t index, REFIID iid) {
  qx::ComPtr<I> out;
  if (FAILED(kClasses[index](nullptr, iid, out.put_void()))) __builtin_trap();
  return out;
}

// Streams as every class writes them, holding a few values (texts outside ASCII among them),
// behind the byte that picks the class.
std::vector<qx::fuzz::Seed> seeds() {
  std::vector<qx::fuzz::Seed> out;
  auto add = [&](const char* name, size_t index, IUnknown* obj) {
    qx::ComPtr<IMarshaledObject> mo;
    obj->QueryInterface(IID_IMarshaledObject, mo.put_void());
    out.push_back({name, qx::fuzz::prefixed(static_cast<uint8_t>(index), written(mo.get()))});
  };
  auto ints = make<IIntArray>(0, IID_IIntArray);
  auto words = make<IWordArray>(1, IID_IWordArray);
  auto bytes = make<IByteArray>(2, IID_IByteArray);
  auto floats = make<IFloatArray>(3, IID_IFloatArray);
  for (unsigned v : {1u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    ints->Add(v);
    words->Add(static_cast<USHORT>(v));
    bytes->Add(static_cast<BYTE>(v));
    floats->Add(static_cast<FLOAT>(v) / 3);
  }
  auto texts = make<IOLEBSTRArray>(4, IID_IOLEBSTRArray);
  for (const char16_t* t : {u"Насос", u"", u"Pump 1"}) texts->OLE_Add(qx::Bstr(t).get());
  auto enums = make<IEnumArray>(5, IID_IEnumArray);
  enums->Add(1, const_cast<LPWSTR>(u"Работа"));
  enums->Add(2, nullptr);
  auto one = make<IIntEnum>(6, IID_IIntEnum);
  one->SetValue(3);
  one->SetDescription(const_cast<LPWSTR>(u"Останов"));
  auto scalar = make<IIntScalar>(7, IID_IIntScalar);
  scalar->SetValue(0xABCD);
  add("int-array.bin", 0, ints.get());
  add("word-array.bin", 1, words.get());
  add("byte-array.bin", 2, bytes.get());
  add("float-array.bin", 3, floats.get());
  add("text-array.bin", 4, texts.get());
  add("enum-array.bin", 5, enums.get());
  add("enum.bin", 6, one.get());
  add("scalar.bin", 7, scalar.get());
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const Create create = kClasses[data[0] % (sizeof kClasses / sizeof kClasses[0])];
  qx::ComPtr<IMarshaledObject> obj;
  if (FAILED(create(nullptr, IID_IMarshaledObject, obj.put_void()))) return 0;
  const std::vector<uint8_t> before = written(obj.get());

  qx::ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  if (size > 1) stm->Write(data + 1, static_cast<ULONG>(size - 1), nullptr);
  stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (FAILED(obj->ReadStream(stm.get()))) {
    if (written(obj.get()) != before) __builtin_trap();
    return 0;
  }
  const std::vector<uint8_t> after = written(obj.get());
  if (after.size() != obj->GetStreamMaxSize()) __builtin_trap();
  qx::ComPtr<IMarshaledObject> again;
  if (FAILED(create(nullptr, IID_IMarshaledObject, again.put_void()))) return 0;
  qx::ComPtr<IStream> back;
  CreateStreamOnHGlobal(nullptr, TRUE, back.put());
  back->Write(after.data(), static_cast<ULONG>(after.size()), nullptr);
  back->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (FAILED(again->ReadStream(back.get())) || written(again.get()) != after) __builtin_trap();
  return 0;
}
