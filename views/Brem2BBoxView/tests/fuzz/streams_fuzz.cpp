// The machine and point description streams on arbitrary bytes (the first byte picks the
// class): a stream either fails, leaving the object as it was, or is read, and what was read
// marshals again to a stream that reads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bboxobjects.h"
#include "qx/storage.h"

namespace {

qx::ComPtr<IStream> streamOf(const uint8_t* data, size_t size) {
  qx::ComPtr<IStream> stm;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stm.put()))) return {};
  ULONG put = 0;
  if (size) stm->Write(data, static_cast<ULONG>(size), &put);
  LARGE_INTEGER zero{};
  stm->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stm;
}

std::vector<uint8_t> contentOf(IStream* stm) {
  STATSTG st{};
  stm->Stat(&st, STATFLAG_NONAME);
  std::vector<uint8_t> b(static_cast<size_t>(st.cbSize.QuadPart));
  LARGE_INTEGER zero{};
  stm->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG got = 0;
  if (!b.empty()) stm->Read(b.data(), static_cast<ULONG>(b.size()), &got);
  return b;
}

template <class T>
void roundTrip(const uint8_t* data, size_t size) {
  auto object = qx::makeObject<T>();
  void* out = nullptr;
  if (FAILED(object->UnmarshalInterface(streamOf(data, size).get(), IID_IUnknown, &out))) {
    if (out) __builtin_trap();
    return;
  }
  static_cast<IUnknown*>(out)->Release();
  auto first = streamOf(nullptr, 0);
  if (FAILED(object->MarshalInterface(first.get(), IID_IUnknown, nullptr, 0, nullptr, 0))) return;
  const std::vector<uint8_t> bytes = contentOf(first.get());
  auto again = qx::makeObject<T>();
  if (FAILED(again->UnmarshalInterface(streamOf(bytes.data(), bytes.size()).get(), IID_IUnknown, &out)))
    __builtin_trap();
  static_cast<IUnknown*>(out)->Release();
  auto second = streamOf(nullptr, 0);
  again->MarshalInterface(second.get(), IID_IUnknown, nullptr, 0, nullptr, 0);
  if (contentOf(second.get()) != bytes) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    roundTrip<bbox::CBrem2BBoxView_Point>(data + 1, size - 1);
  else
    roundTrip<bbox::CBrem2BBoxView_Machine>(data + 1, size - 1);
  return 0;
}
