// ReadStream of the arrays (and the other value objects) on arbitrary bytes: the first byte
// picks the class, the rest is the stream. A read either succeeds and the object writes a
// stream of exactly GetStreamMaxSize bytes that reads back to the same bytes, or it fails and
// the object still holds what it held before.
#include <cstdint>
#include <cstring>
#include <vector>

#include "objects.h"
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

}  // namespace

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
