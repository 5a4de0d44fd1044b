// The readers of SurveyGatherDO on arbitrary bytes: the four value objects' unmarshallers and the
// template's shared and private loads. The first byte picks the reader. A read that fails leaves
// the object writing what it wrote before; one that succeeds gives an object whose bytes read
// back into a new object writing the same bytes.
#include <cstdint>
#include <vector>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "qx/fuzzclasstable.h"
#include "qx/fuzzobjects.h"
#include "qx/fuzzseeds.h"
#include "qxplatform.h"
#include "surveygather.h"

namespace {

// Feeds one input to one of six readers and traps when a rule of reading is broken. make, written
// and read take the same reader number and must agree on it: 0 to 3 index this table, 4 and 5 are
// the shared and private parts of one template class. LLVMFuzzerTestOneInput writes a new object,
// reads the input into it and writes it again; seeds uses make and written to produce valid
// starting inputs.
const CLSID* const kValueClasses[] = {&CLSID_CSurveyGather_Event_Impl, &CLSID_CSurveyGather_WavePoint_Settings_Impl,
                                      &CLSID_CSurveyGather_Point_Settings_Impl, &CLSID_CSurveyGather_SysCfg_Impl};
constexpr uint8_t kReaders = 6;  // the four value classes, the shared part, the private part

// The initializer runs for its effects before main, so the classes can be created by the time an
// input reaches make.
const bool g_served = [] {
  qx::fuzz::serveClasses(surveygather::classTable());
  surveygather::registerValueObjectClasses();
  return true;
}();

qx::ComPtr<IUnknown> make(uint8_t reader) {
  return qx::fuzz::newObject(reader < 4 ? *kValueClasses[reader] : CLSID_OnLineDeviceTemplate);
}

qx::fuzz::Bytes written(uint8_t reader, IUnknown* obj) {
  if (reader < 4) return qx::fuzz::marshalled(obj);
  qx::ComPtr<IStream> stm = qx::fuzz::memoryStream();
  HRESULT hr = E_FAIL;
  if (reader == 4) {
    qx::ComPtr<ISharedStreamData> s;
    obj->QueryInterface(IID_ISharedStreamData, s.put_void());
    hr = s->SaveShared(stm.get());
  } else {
    qx::ComPtr<IPrivateStreamData> p;
    obj->QueryInterface(IID_IPrivateStreamData, p.put_void());
    hr = p->SavePrivate(stm.get());
  }
  // A failed save cannot be blamed on the input, so it counts as a finding; the trap ends the
  // process where the fuzzer records it.
  if (FAILED(hr)) __builtin_trap();
  return qx::fuzz::contentOf(stm.get());
}

HRESULT read(uint8_t reader, IUnknown* obj, const uint8_t* data, size_t size) {
  qx::ComPtr<IStream> stm = qx::fuzz::streamOf(data, size);
  if (reader < 4) {
    qx::ComPtr<IMarshal> m;
    obj->QueryInterface(IID_IMarshal, m.put_void());
    qx::ComPtr<IUnknown> out;
    // The object unmarshals into itself, which lets the caller inspect obj afterwards; out merely
    // receives the reference the call returns.
    return m->UnmarshalInterface(stm.get(), IID_IUnknown, out.put_void());
  }
  if (reader == 4) {
    qx::ComPtr<ISharedStreamData> s;
    obj->QueryInterface(IID_ISharedStreamData, s.put_void());
    return s->LoadShared(stm.get());
  }
  qx::ComPtr<IPrivateStreamData> p;
  obj->QueryInterface(IID_IPrivateStreamData, p.put_void());
  return p->LoadPrivate(stm.get());
}

std::vector<qx::fuzz::Seed> seeds() {
  std::vector<qx::fuzz::Seed> out;
  auto ev = make(0);
  qx::ComPtr<ISurveyGather_Event> e;
  ev->QueryInterface(IID_ISurveyGather_Event, e.put_void());
  e->SetCaption(u"Caption");
  e->SetText(u"");
  out.push_back({"event.bin", qx::fuzz::prefixed(0, written(0, ev.get()))});
  auto settings = make(1);
  qx::ComPtr<ISurveyGather_WavePoint_Settings> s;
  settings->QueryInterface(IID_ISurveyGather_WavePoint_Settings, s.put_void());
  // An event nested as the point properties puts a packet inside the payload, so mutations also
  // reach the nested read.
  s->SetPointProps(make(0).get());
  out.push_back({"wavepoint.bin", qx::fuzz::prefixed(1, written(1, settings.get()))});
  out.push_back({"point.bin", qx::fuzz::prefixed(2, written(2, make(2).get()))});
  auto cfg = make(3);
  qx::ComPtr<ISurveyGather_SysCfg> c;
  cfg->QueryInterface(IID_ISurveyGather_SysCfg, c.put_void());
  c->SetVibroChannel(2, make(1).get());
  c->SetTachoChannel(1, make(2).get());
  out.push_back({"syscfg.bin", qx::fuzz::prefixed(3, written(3, cfg.get()))});
  auto tpl = make(4);
  qx::ComPtr<IOnLineDeviceTemplate> t;
  tpl->QueryInterface(IID_IOnLineDeviceTemplate, t.put_void());
  t->SetName(u"DRK");
  t->SetVibroCount(2);
  t->SetTachoCount(1);
  const BYTE block[] = {1, 2, 3};
  t->SetModelData({3, const_cast<BYTE*>(block)});
  t->SetData({2, const_cast<BYTE*>(block)});
  out.push_back({"shared.bin", qx::fuzz::prefixed(4, written(4, tpl.get()))});
  // The template filled for reader 4 serves here too, because readers 4 and 5 create the same
  // class.
  out.push_back({"private.bin", qx::fuzz::prefixed(5, written(5, tpl.get()))});
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  // The remainder maps any byte to a reader: 13 gives 1, the waveform-point settings.
  const uint8_t reader = static_cast<uint8_t>(data[0] % kReaders);
  qx::ComPtr<IUnknown> obj = make(reader);
  const qx::fuzz::Bytes before = written(reader, obj.get());
  if (FAILED(read(reader, obj.get(), data + 1, size - 1))) {
    if (written(reader, obj.get()) != before) __builtin_trap();
    return 0;
  }
  // The round trip starts from the written bytes, not from the input, because accepted input may
  // be normalized: a version 1 shared part, for instance, is saved as version 2.
  const qx::fuzz::Bytes once = written(reader, obj.get());
  qx::ComPtr<IUnknown> again = make(reader);
  if (FAILED(read(reader, again.get(), once.data(), once.size())) || written(reader, again.get()) != once)
    __builtin_trap();
  return 0;
}
