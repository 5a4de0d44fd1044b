// The task processor's test fixture: a recording task processor that logs each callback with
// its thread, a scripted collector manager that logs its calls into the same log and sends
// events from a thread of its own, and the data objects the processor takes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SurveyGather/SurveyGather.h"
#include "TrendSets/TrendSets.h"
#include "ZeltDict_DomainObjects/measure.h"
#include "ZeltDict_DomainObjects/point.h"
#include "ZeltDict_DomainObjects/units.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "ZeltOnlineDev/ZeltOnlineDev.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/module.h"
#include "qx/oleauto.h"
#include "qx/resource.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "surveygathertasks.h"

namespace sgtasks::test {

using namespace surveygathertasks;
using qx::ComPtr;
using Log = std::vector<std::string>;

constexpr auto kLimit = std::chrono::seconds(20);  // a wait that fails the test, never one that paces it

// A log shared by the processor's callbacks and the manager's calls, with the thread of each.
class CallLog {
 public:
  void add(std::string entry) {
    {
      std::lock_guard l(lock_);
      entries_.push_back(std::move(entry));
      threads_.push_back(GetCurrentThreadId());
    }
    changed_.notify_all();
  }
  Log entries() {
    std::lock_guard l(lock_);
    return entries_;
  }
  std::vector<DWORD> threads() {
    std::lock_guard l(lock_);
    return threads_;
  }
  void clear() {
    std::lock_guard l(lock_);
    entries_.clear();
    threads_.clear();
  }
  // Waits (bounded) until the entry is in the log.
  bool waitFor(const std::string& entry) {
    std::unique_lock l(lock_);
    return changed_.wait_for(l, kLimit, [&] {
      for (auto& e : entries_)
        if (e == entry) return true;
      return false;
    });
  }
  bool waitCount(size_t n) {
    std::unique_lock l(lock_);
    return changed_.wait_for(l, kLimit, [&] { return entries_.size() >= n; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  Log entries_;
  std::vector<DWORD> threads_;
};

inline std::string u8(const std::u16string& s) { return qx::toUtf8(s); }

// Logs every callback: "StateChanged(2)", "Status(0,connected,2)", "TaskError(text)" ...
class Recording : public CTaskProcessor {
 public:
  explicit Recording(CallLog* log) : log_(log) {}
  ~Recording() override { Finalize(); }
  void OnStateChanged(LONG s) override { log_->add("StateChanged(" + std::to_string(s) + ")"); }
  void OnConfigurationRead() override { log_->add("ConfigurationRead"); }
  void OnTaskCanceled() override { log_->add("TaskCanceled"); }
  void OnConnectAvailable() override { log_->add("ConnectAvailable"); }
  void OnCommandsAvailable() override { log_->add("CommandsAvailable"); }
  void OnConnected() override { log_->add("Connected"); }
  void OnDisconnected() override {
    log_->add("Disconnected");
    if (onDisconnected) onDisconnected();
  }
  void OnDataReceived(LONG type, IUnknown* data) override {
    log_->add("DataReceived(" + std::to_string(type) + ")");
    lastData = ComPtr<IUnknown>(data);
  }
  void OnDeviceState(const DeviceState& s) override {
    log_->add("DeviceState(" + std::to_string(s.time.dwLowDateTime) + "," + std::to_string(s.machineMode) + "," +
              std::to_string(s.protection) + "," + std::to_string(s.inoperative) + ")");
  }
  void OnStatus(const TaskStatus& s) override {
    log_->add("Status(" + std::to_string(s.code) + "," + u8(s.text) + "," + std::to_string(s.state) + ")");
  }
  void OnProgress(LONG p) override { log_->add("Progress(" + std::to_string(p) + ")"); }
  void OnConnectError(const std::u16string& t) override { log_->add("ConnectError(" + u8(t) + ")"); }
  void OnTaskError(const std::u16string& t) override { log_->add("TaskError(" + u8(t) + ")"); }
  void OnFinalized() override { log_->add("Finalized"); }

  std::function<void()> onDisconnected;  // on the worker, after the entry is logged
  ComPtr<IUnknown> lastData;

 private:
  CallLog* log_;
};

// A collector manager whose commands answer what the test chose, logging "mgr:Connect" ...
// into the processor's log; events go to the client handler from the manager's own thread.
class FakeManager final : public qx::ComObject<FakeManager, ISurveyGather_EventSource, ISurveyGather_Control2> {
 public:
  explicit FakeManager(CallLog* log) : log_(log) {}
  HRESULT Advise(ULONG kind, IEventHandler* handler) override {
    log_->add("mgr:Advise(" + std::to_string(kind) + ")");
    if (FAILED(adviseResult)) {
      setErrorText("Advise");
      return adviseResult;
    }
    std::lock_guard l(lock_);
    if (kind == SURVEYGATHER_HANDLER_CLIENT) handler_ = ComPtr<IEventHandler>(handler);
    return S_OK;
  }
  HRESULT Unadvise(ULONG kind) override {
    log_->add("mgr:Unadvise(" + std::to_string(kind) + ")");
    std::lock_guard l(lock_);
    if (kind == SURVEYGATHER_HANDLER_CLIENT) handler_ = nullptr;
    return S_OK;
  }
  HRESULT Connect() override { return call("Connect"); }
  HRESULT SetupTime() override { return call("SetupTime"); }
  HRESULT CollectInspection() override { return call("CollectInspection"); }
  HRESULT Disconnect() override { return call("Disconnect"); }
  HRESULT Cancel() override { return call("Cancel"); }
  HRESULT ReadTrend(IUnknown* t) override {
    target = ComPtr<IUnknown>(t);
    return call("ReadTrend");
  }
  HRESULT ReadOrbit(IUnknown* t) override {
    target = ComPtr<IUnknown>(t);
    return call("ReadOrbit");
  }

  bool advised() {
    std::lock_guard l(lock_);
    return static_cast<bool>(handler_);
  }
  // Delivers an event to the client handler on a thread of the manager, as its senders do.
  void send(DWORD type, IUnknown* object) {
    std::thread t([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      ComPtr<IEventHandler> h;
      {
        std::lock_guard l(lock_);
        h = handler_;
      }
      if (h) h->EvDataChanged(nullptr, type, object);
      h = nullptr;
      CoUninitialize();
    });
    t.join();
  }
  void terminate() {
    std::thread t([&] {
      ComPtr<IEventHandler> h;
      {
        std::lock_guard l(lock_);
        h = handler_;
      }
      if (h) h->EvSourceTerminated(nullptr);
    });
    t.join();
  }

  std::map<std::string, HRESULT> results;            // by command; S_OK when not given
  std::map<std::string, std::u16string> errorTexts;  // error information of a failing command
  HRESULT adviseResult = S_OK;
  ComPtr<IUnknown> target;

 private:
  HRESULT call(const std::string& name) {
    log_->add("mgr:" + name);
    auto it = results.find(name);
    const HRESULT hr = it == results.end() ? S_OK : it->second;
    if (FAILED(hr)) setErrorText(name);
    return hr;
  }
  // Error information of the call, when the test gave it a text.
  void setErrorText(const std::string& name) {
    auto text = errorTexts.find(name);
    if (text == errorTexts.end()) return;
    ComPtr<ICreateErrorInfo> c;
    CreateErrorInfo(c.put());
    std::u16string t = text->second;
    c->SetDescription(t.data());
    SetErrorInfo(0, c.query<IErrorInfo>().get());
  }
  CallLog* log_;
  std::mutex lock_;
  ComPtr<IEventHandler> handler_;
};

// An object that answers only IUnknown and the one interface id given, for the data kinds the
// processor only recognises (no method of them is called).
class Recognised final : public IUnknown {
 public:
  explicit Recognised(const IID& iid) : iid_(iid) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != iid_) return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG r = --refs_;
    if (!r) delete this;
    return r;
  }
  static ComPtr<IUnknown> make(const IID& iid) { return ComPtr<IUnknown>::attach(new Recognised(iid)); }

 private:
  ~Recognised() = default;
  IID iid_;
  std::atomic<ULONG> refs_{1};
};

// An object that cannot be marshalled: it refuses even IUnknown.
class Unmarshalable final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG r = --refs_;
    if (!r) delete this;
    return r;
  }
  std::atomic<ULONG> refs_{1};
};

template <class I>
ComPtr<I> make(REFCLSID clsid) {
  ComPtr<I> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
  return p;
}

inline ComPtr<IUnknown> event(LONG kind, const char16_t* text) {
  auto e = make<ISurveyGather_Event>(CLSID_CSurveyGather_Event_Impl);
  e->SetKind(kind);
  e->SetCaption(u"caption");
  e->SetText(text);
  return e.query<IUnknown>();
}
inline ComPtr<IUnknown> progress(ULONG percent) {
  auto v = make<IIntScalar>(CLSID_IntScalar);
  v->SetValue(percent);
  return v.query<IUnknown>();
}
inline ComPtr<IUnknown> paramsED(DWORD timeLow, LONG mode, LONG protection, ULONG inoperative) {
  auto p = make<IZeltDev_ParamsED>(CLSID_CZeltDev_ParamsED_Impl);
  p->SetTime(FILETIME{timeLow, 0});
  p->SetMachineMode(mode);
  p->SetProtectionState(protection);
  p->SetInoperativeChannels(inoperative);
  return p.query<IUnknown>();
}

inline void put32(BYTE* rec, size_t at, uint32_t v) { std::memcpy(rec + at, &v, 4); }

// A stationary configuration: the model, serial and firmware, vibration channel records
// {number, unit} in record order under the mask, samples and F, tacho records likewise.
struct DeviceRecords {
  std::u16string model = u"DRK-411";
  uint32_t serial = 4711, firmware = 0x00020003;
  uint32_t vibroMask = 0, tachoMask = 0, samples = 8192;
  float highFrequency = 2000;
  std::vector<std::pair<uint32_t, uint32_t>> vibro, tacho;  // record index order
};
inline ComPtr<IUnknown> stationary(const DeviceRecords& d) {
  auto c = make<IZeltDev_StationaryCfg>(CLSID_CZeltDev_StationaryCfg_Impl);
  BYTE* rec = c->GetData();
  std::memset(rec, 0, ZELTDEV_STATIONARY_CFG_SIZE);
  std::memcpy(rec, d.model.data(), 2 * d.model.size());
  put32(rec, 36, d.serial);
  put32(rec, 40, d.firmware);
  put32(rec, 72, d.vibroMask);
  put32(rec, 76, d.samples);
  std::memcpy(rec + 80, &d.highFrequency, 4);
  for (size_t i = 0; i < d.vibro.size(); ++i) {
    put32(rec, 84 + 1852 * i, d.vibro[i].first);
    put32(rec, 84 + 1852 * i + 4, d.vibro[i].second);
  }
  put32(rec, 29720, d.tachoMask);
  for (size_t i = 0; i < d.tacho.size(); ++i) {
    put32(rec, 29724 + 20 * i, d.tacho[i].first);
    put32(rec, 29724 + 20 * i + 4, d.tacho[i].second);
  }
  return c.query<IUnknown>();
}

// The point properties of a program channel.
inline ComPtr<IZeltDict_PointProp> pointProps(LONG number, const char16_t* direction, const char16_t* suffix,
                                              const char16_t* name, LONG channels = 1) {
  auto p = make<IZeltDict_PointProp>(CLSID_PointProp);
  EXPECT_EQ(p->put_Channels(channels), S_OK);
  EXPECT_EQ(p->put_PointNumber(number), S_OK);
  qx::Bstr s(suffix);
  EXPECT_EQ(p->put_Suffix(s.get()), S_OK);
  auto d = make<IEN_DIRECTION_TYPES>(CLSID_EN_DIRECTION_TYPES);
  qx::Bstr dt(direction);
  EXPECT_EQ(d->OLE_SetDescription(dt.get()), S_OK);
  EXPECT_EQ(p->put_Direction(0, d.get()), S_OK);
  ComPtr<IZeltDict_Description> desc;
  p->get_Description(desc.put());
  if (!desc) {
    desc = make<IZeltDict_Description>(CLSID_Description);
    EXPECT_EQ(p->put_Description(desc.get()), S_OK);
  }
  qx::Bstr n(name);
  EXPECT_EQ(desc->put_Name(n.get()), S_OK);
  return p;
}
inline ComPtr<IEN_UNIT_TYPES> unitType(LONG unit) {
  auto u = make<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES);
  EXPECT_EQ(u->OLE_SetValue(static_cast<ULONG>(unit)), S_OK);
  return u;
}
inline ComPtr<IUnknown> vibroChannel(LONG number, LONG unit, float f, LONG samples, LONG channels = 1) {
  auto s = make<ISurveyGather_WavePoint_Settings>(CLSID_CSurveyGather_WavePoint_Settings_Impl);
  auto w = make<IZeltDict_WaveProp>(CLSID_WaveProp);
  EXPECT_EQ(w->put_UnitType(unitType(unit).get()), S_OK);
  EXPECT_EQ(w->put_HighFrequency(f), S_OK);
  EXPECT_EQ(w->put_Samples(samples), S_OK);
  EXPECT_EQ(s->SetPointProps(pointProps(number, u"V", u"a", u"Bearing", channels).get()), S_OK);
  EXPECT_EQ(s->SetSignalProps(w.get()), S_OK);
  return s.query<IUnknown>();
}
inline ComPtr<IUnknown> tachoChannel(LONG number, LONG unit) {
  auto s = make<ISurveyGather_Point_Settings>(CLSID_CSurveyGather_Point_Settings_Impl);
  auto p = make<IZeltDict_ParamProp>(CLSID_ParamProp);
  EXPECT_EQ(p->put_UnitType(unitType(unit).get()), S_OK);
  EXPECT_EQ(s->SetPointProps(pointProps(number, u"T", u"", u"Shaft").get()), S_OK);
  EXPECT_EQ(s->SetSignalProps(p.get()), S_OK);
  return s.query<IUnknown>();
}
// A program configuration of vibration channels (number n gets point 10 + n) and tacho
// channels (point 30 + n).
inline ComPtr<IUnknown> programConfig(std::initializer_list<ULONG> vibro, std::initializer_list<ULONG> tacho) {
  auto c = make<ISurveyGather_SysCfg>(CLSID_CSurveyGather_SysCfg_Impl);
  for (ULONG n : vibro) EXPECT_EQ(c->SetVibroChannel(n, vibroChannel(10 + n, 101, 1000.0f + n, 1024).get()), S_OK);
  for (ULONG n : tacho) EXPECT_EQ(c->SetTachoChannel(n, tachoChannel(30 + n, 201).get()), S_OK);
  return c.query<IUnknown>();
}
inline ComPtr<IUnknown> unitList() {
  auto a = make<IEnumArray>(CLSID_EnumArray);
  std::u16string mm = u"mm/s", um = u"um";
  a->Add(101, mm.data());
  a->Add(102, um.data());
  return a.query<IUnknown>();
}
inline ComPtr<IUnknown> unitsDiff() { return make<IUnknown>(CLSID_SystemOfUnitsDiff); }

// The collector control library's string table loaded, for the texts the tests compare. A container
// fixture, whose own registration has the data object libraries, needs only this.
inline void loadStrings() {
  static HMODULE strings = LoadLibraryExW(u"SurveyGatherX.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(strings) << "SurveyGatherX.qxres";
  SetStringModule(strings);
}

// The data object libraries registered (one qxregsvr run for all: a run costs a few tenths of a
// CPU-second under the sanitizers) and the strings loaded.
inline void registerDataObjects() {
  std::vector<std::string> args{"-s"};
  for (const char* c : {"ZeltValueObjects", "ZeltErrorInfo", "ZeltDict_DomainObjects", "SurveyGatherDO", "ZeltOnlineDev_DO"})
    args.push_back(qx::test::componentPath(c).string());
  ASSERT_EQ(qx::test::runRegsvr(args), 0);
  ASSERT_NO_FATAL_FAILURE(loadStrings());
}

}  // namespace sgtasks::test
