// The readers of outside bytes of the library. The first byte picks the reader:
// - below 0x80: the answer checker of the master, the byte giving the request (type, SAPs,
//   segment) and the rest the answer: the result is one of the master's codes, and data reach the
//   record only with a data result, at most 246 bytes;
// - 0x80 and above: the port settings' unmarshaller: it fails and leaves the settings as they
//   were, or reads 22 bytes that the settings write back as they came.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "ZeltValueObjects/MarshalMBV.h"
#include "profibus.h"
#include "qxplatform.h"
#include "qx/fakes/fdlstation.h"
#include "qx/fuzzseeds.h"

namespace {

using qx::test::FdlStation;

TProfibusTelegram requestOf(uint8_t pick) {
  static constexpr LONG kTypes[] = {0, 1, 2, 6, 7, 8, 3, -1};
  TProfibusTelegram r{};
  r.type = kTypes[pick & 7];
  r.dstAddress = 5;
  r.dstSap = (pick & 0x08) ? 40 : 0;
  r.srcSap = (pick & 0x10) ? 9 : 0;
  r.dstSegment = (pick & 0x20) ? 5 : 0;
  return r;
}

qx::ComPtr<IMarshal> newSettings() {
  TUnknown* obj = nullptr;
  if (FAILED(profibus::classTable()[0].pfnCreate(nullptr, &obj))) __builtin_trap();
  qx::ComPtr<IMarshal> m;
  obj->GetNondelegatingUnknown()->QueryInterface(IID_IMarshal, m.put_void());
  obj->NondelegatingRelease();
  return m;
}

qx::fuzz::Bytes written(IMarshal* m) {
  qx::ComPtr<IStream> stm = qx::fuzz::memoryStream();
  if (FAILED(m->MarshalInterface(stm.get(), IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, 0))) __builtin_trap();
  return qx::fuzz::contentOf(stm.get());
}

void settings(const uint8_t* data, size_t size) {
  qx::ComPtr<IMarshal> m = newSettings();
  const qx::fuzz::Bytes before = written(m.get());
  qx::ComPtr<IStream> stm = qx::fuzz::memoryStream();
  if (size) stm->Write(data, static_cast<ULONG>(size), nullptr);
  stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  qx::ComPtr<IUnknown> out;
  const HRESULT hr = m->UnmarshalInterface(stm.get(), IID_IUnknown, out.put_void());
  const qx::fuzz::Bytes after = written(m.get());
  if (after.size() != 22) __builtin_trap();
  if (FAILED(hr) ? after != before : (size < 22 || !std::equal(after.begin(), after.end(), data))) __builtin_trap();
}

std::vector<qx::fuzz::Seed> seeds() {
  return {
      {"sd1.bin", qx::fuzz::prefixed(2, FdlStation::sd1(125, 5, 0x00))},
      {"sd2.bin", qx::fuzz::prefixed(2, FdlStation::sd2(125, 5, 0x08, {1, 2, 3}))},
      {"sd2ext.bin", qx::fuzz::prefixed(0x2A, FdlStation::sd2(125, 5, 0x08, {7}, {}, {0xC5, 40}))},
      {"sd3.bin", qx::fuzz::prefixed(2, FdlStation::sd3(125, 5, 0x0A, {1, 2, 3, 4, 5, 6, 7, 8}))},
      {"sc.bin", qx::fuzz::prefixed(0, FdlStation::sc())},
      {"settings.bin", qx::fuzz::prefixed(0x80, {125, 0, 0x00, 0xC2, 0x01, 0x00, 0x0C, 0x01, 0x00, 0x00, 0x05,
                                                 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
  };
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > profibus::kReceiveSize + 1) return 0;
  if (data[0] & 0x80) {
    settings(data + 1, size - 1);
    return 0;
  }
  TProfibusTelegram rec = requestOf(data[0]);
  std::memset(rec.data, 0xA5, sizeof rec.data);
  rec.length = 0;
  const HRESULT hr = profibus::checkAnswer(profibus::Station{125, 0}, rec, {data + 1, size - 1});
  const bool withData = hr == PROFIBUS_S_DL || hr == PROFIBUS_S_DH;
  if (!withData && rec.length != 0) __builtin_trap();
  if (rec.length > PROFIBUS_MAX_ANSWER_DATA) __builtin_trap();
  if (hr != PROFIBUS_E_BAD_ANSWER && (hr < PROFIBUS_S_OK_ANSWER || hr > PROFIBUS_S_DH)) __builtin_trap();
  // Nothing past the answer's data is written.
  if (withData && (size - 1 < rec.length || rec.data[rec.length] != 0xA5)) __builtin_trap();
  return 0;
}
