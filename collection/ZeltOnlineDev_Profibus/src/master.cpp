// The port settings (by value) and the FDL master over a serial port in RS-485 mode.
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "ZeltValueObjects/MarshalMBV.h"
#include "profibus.h"
#include "qx/serial.h"
#include "qx/trace.h"

namespace profibus {
namespace {

using Clock = std::chrono::steady_clock;

// ---- Port settings ----

struct CfgState {
  // All settings start at zero, and zero is not enough to open: CProfibus_Impl::Open refuses
  // comPort 0 and Transport::open refuses baud 0. This holds with noPort set too.
  BYTE ownAddress = 0;
  BYTE ownSegment = 0;
  DWORD baud = 0;
  DWORD charCount = 0;
  DWORD timeoutConst = 0;
  DWORD comPort = 0;
  DWORD noPort = 0;
};

// Declared ahead because the marshalling base takes the final class as its template argument
// before that class is defined.
class CProfibusCfg_Impl;
// Joins the two interfaces into one type, as TUnknownT takes a single interface argument here.
struct CfgInterfaces : IProfibusCfg, CMarshalMBVT<CProfibusCfg_Impl> {};

class CProfibusCfg_Impl final : public TUnknownT<TUnknown, CfgInterfaces> {
 public:
  using TUnknownT::TUnknownT;

  // Each cast selects the base whose vtable fits the requested interface; IProfibusCfg and
  // IMarshal are separate bases with different addresses. A null ppv and other identifiers go to
  // the base class.
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv) {
      if (riid == IID_IProfibusCfg) return ReturnInterface(static_cast<IProfibusCfg*>(this), ppv);
      if (riid == IID_IMarshal) return ReturnInterface(static_cast<IMarshal*>(this), ppv);
    }
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }

  static const CLSID& marshalClassId() { return CLSID_CProfibusCfg_Impl; }
  // Lists the settings one by one in the order of CfgState, so the struct's padding stays out of
  // the by-value form. A field added to CfgState is not copied until it is listed here too, and
  // the sending and receiving sides must agree on the list.
  void buildMarshalMembers(Members& m) {
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<BYTE>>(s_.ownAddress));
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<BYTE>>(s_.ownSegment));
    for (DWORD* v : {&s_.baud, &s_.charCount, &s_.timeoutConst, &s_.comPort, &s_.noPort})
      m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<DWORD>>(*v));
  }
  CfgState& marshalState() { return s_; }

  HRESULT SetComPort(DWORD v) override { return set(s_.comPort, v); }
  HRESULT GetComPort(DWORD* v) override { return get(s_.comPort, v); }
  HRESULT SetOwnAddress(BYTE v) override { return set(s_.ownAddress, v); }
  HRESULT GetOwnAddress(BYTE* v) override { return get(s_.ownAddress, v); }
  HRESULT SetOwnSegment(BYTE v) override { return set(s_.ownSegment, v); }
  HRESULT GetOwnSegment(BYTE* v) override { return get(s_.ownSegment, v); }
  HRESULT SetBaudRate(DWORD v) override { return set(s_.baud, v); }
  HRESULT GetBaudRate(DWORD* v) override { return get(s_.baud, v); }
  HRESULT SetCharCount(DWORD v) override { return set(s_.charCount, v); }
  HRESULT GetCharCount(DWORD* v) override { return get(s_.charCount, v); }
  HRESULT SetTimeoutConst(DWORD v) override { return set(s_.timeoutConst, v); }
  HRESULT GetTimeoutConst(DWORD* v) override { return get(s_.timeoutConst, v); }
  HRESULT SetNoPort(DWORD v) override { return set(s_.noPort, v); }
  HRESULT GetNoPort(DWORD* v) override { return get(s_.noPort, v); }

 private:
  // T is deduced from both arguments, so a BYTE setting cannot be fed a DWORD by mistake. Values
  // are not checked here; Transport::open does that when they are used.
  template <class T>
  static HRESULT set(T& field, T v) {
    field = v;
    return S_OK;
  }
  template <class T>
  static HRESULT get(const T& field, T* out) {
    if (!out) return E_INVALIDARG;
    *out = field;
    return S_OK;
  }

  CfgState s_;
};

// ---- Serial transport ----

class Transport {
 public:
  // Works on a snapshot of the settings, so later changes to cfg do not affect an open transport.
  // *timeoutMs is filled before the port is touched and therefore holds the total even when a port
  // step fails afterwards.
  HRESULT open(IProfibusCfg* cfg, DWORD comPort, DWORD* timeoutMs) {
    if (opened_) return E_ABORT;
    CfgState s;
    HRESULT hr;
    // Stops at the first getter that fails and passes its code on.
    if (FAILED(hr = cfg->GetOwnAddress(&s.ownAddress)) || FAILED(hr = cfg->GetOwnSegment(&s.ownSegment)) ||
        FAILED(hr = cfg->GetBaudRate(&s.baud)) || FAILED(hr = cfg->GetCharCount(&s.charCount)) ||
        FAILED(hr = cfg->GetTimeoutConst(&s.timeoutConst)) || FAILED(hr = cfg->GetNoPort(&s.noPort)))
      return hr;
    // With these limits checked once, buildRequest cannot reject a telegram because of the
    // master's own address or segment.
    if (s.baud == 0 || s.ownAddress > kMaxStation || s.ownSegment > kMaxExtension) return E_INVALIDARG;
    own_ = {s.ownAddress, s.ownSegment};
    timing_ = timing(s.baud, s.charCount, s.timeoutConst);
    *timeoutMs = timing_.totalMs();
    // Opens without a device: requests to the own station succeed, and other well-formed ones find
    // port_ closed and give PROFIBUS_S_NO_ANSWER.
    if (s.noPort) {
      opened_ = true;
      return S_OK;
    }
    // The error code is passed as an argument and so is read before close() runs, which could
    // otherwise replace it.
    auto failed = [&](DWORD error) {
      port_.close();
      return HRESULT_FROM_WIN32(error);
    };
    if (!port_.openPort(comPort)) return failed(port_.lastError());
    qx::SerialSettings line;
    line.baudRate = s.baud;
    // Eight data bits with even parity and one stop bit make 11 bits per character with the start
    // bit, the figure timing() counts with.
    line.byteSize = 8;
    line.parity = EVENPARITY;
    line.stopBits = ONESTOPBIT;
    line.checkParity = false;
    line.rtsCtsFlowControl = false;
    if (!port_.setSettings(line) || !port_.setRs485(true)) return failed(port_.lastError());
    // DTR stays off; a device without modem lines has none to switch.
    if (!port_.setDtr(false) && port_.lastError() != ERROR_NOT_SUPPORTED) return failed(port_.lastError());
    const DWORD total = timing_.totalMs();
    if (!port_.setTimeouts({0, 0, total, 0, total})) return failed(port_.lastError());
    opened_ = true;
    return S_OK;
  }

  // One exchange: build, clear old input, write, collect the answer, check it. A silent line or a
  // failed read is reported as PROFIBUS_S_NO_ANSWER, while PROFIBUS_E_BAD_ANSWER means that bytes
  // did arrive.
  HRESULT request(TProfibusTelegram* rec) {
    // Compares only address and segment, and comes before buildRequest, so the type and length of
    // a request to the own station are not checked.
    if (toSelf(own_, *rec)) {
      clearAnswer(rec);
      return S_OK;
    }
    uint8_t telegram[kMaxTelegram];
    size_t size = 0;
    HRESULT hr = buildRequest(own_, *rec, telegram, &size);
    if (FAILED(hr)) return hr;
    // Must follow buildRequest, which reads length and data from the same record. A rejected
    // request thus keeps its contents, while one without a data answer ends with length 0.
    clearAnswer(rec);
    if (!port_.isOpen()) return PROFIBUS_S_NO_ANSWER;
    // Drops bytes left from an earlier exchange, such as a late answer, which would otherwise be
    // read as the start of this one.
    if (!port_.purge(PURGE_RXCLEAR)) return PROFIBUS_S_NO_ANSWER;
    DWORD written = 0;
    if (!port_.write(telegram, static_cast<DWORD>(size), &written)) return PROFIBUS_S_NO_ANSWER;
    if (written != size) return PROFIBUS_E_SHORT_WRITE;
    uint8_t answer[kReceiveSize];
    size_t got = 0;
    if (!receive(answer, &got) || got == 0) return PROFIBUS_S_NO_ANSWER;
    if (byteTrace()) {
      std::string line = " read[" + std::to_string(got) + "]: ";
      char hex[4];
      // Prints at most 40 bytes, while the number in brackets is the full count. Each byte takes
      // two digits, a space and the terminator, which fills hex exactly.
      for (size_t i = 0; i < got && i < 40; ++i) {
        std::snprintf(hex, sizeof hex, "%02x ", answer[i]);
        line += hex;
      }
      Trace(4, "%s", line.c_str());
    }
    return checkAnswer(own_, *rec, {answer, got});
  }

 private:
  static void clearAnswer(TProfibusTelegram* rec) {
    rec->length = 0;
    std::memset(rec->data, 0, PROFIBUS_MAX_ANSWER_DATA);
  }

  // Reads until the deadline (idle time + answer time-out), until the buffer is full, or until
  // the bytes form one whole frame and the line has then stayed quiet for the idle time.
  bool receive(uint8_t* buf, size_t* got) {
    // A steady clock keeps the deadline unaffected by changes of the system time.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timing_.totalMs());
    size_t n = 0;
    while (n < kReceiveSize) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      // The n > 0 test is needed because frameLength gives 0 for an empty buffer, which would
      // equal n. An SD2 frame with length byte 5 is whole at 11 bytes.
      const bool whole = frameLength({buf, n}) == n && n > 0;
      const DWORD wait = whole ? std::min<DWORD>(timing_.idleMs, static_cast<DWORD>(left)) : static_cast<DWORD>(left);
      // With both interval and multiplier at MAXDWORD, Win32 timeouts let a read return at once
      // with what is there, or wait up to `wait` ms for the first byte.
      if (!port_.setTimeouts({MAXDWORD, MAXDWORD, wait, 0, timing_.totalMs()})) return false;
      DWORD r = 0;
      if (!port_.read(buf + n, static_cast<DWORD>(kReceiveSize - n), &r)) return false;
      // Silence ends the loop only after a whole frame; before that, a pause between characters
      // just leads to another read until the deadline.
      if (r == 0 && whole) break;
      // Bytes that follow a whole frame make n differ from its length, so reading goes on to the
      // deadline and checkAnswer then rejects the answer by its size.
      n += r;
    }
    *got = n;
    return true;
  }

  bool opened_ = false;
  Station own_;
  Timing timing_;
  qx::SerialPort port_;
};

// ---- Master ----

class CProfibus_Impl final : public TUnknownT<TUnknown, IProfibus> {
 public:
  using TUnknownT::TUnknownT;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IProfibus) return ReturnInterface(static_cast<IProfibus*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }

  HRESULT Open(IUnknown* settings, DWORD* timeoutMs) override {
    if (!settings || !timeoutMs) return E_INVALIDARG;
    *timeoutMs = 0;
    qx::ComPtr<IProfibusCfg> cfg;
    HRESULT hr = settings->QueryInterface(IID_IProfibusCfg, cfg.put_void());
    if (FAILED(hr)) return hr;
    if (!cfg) return E_NOINTERFACE;
    DWORD port = 0;
    // The settings are queried before the lock is taken, so calls into the caller's object do not
    // hold up a running request.
    if (FAILED(hr = cfg->GetComPort(&port))) return hr;
    if (port == 0) return E_NOTIMPL;
    std::lock_guard<std::mutex> lock(lock_);
    if (transport_) return E_ABORT;
    auto t = std::make_unique<Transport>();
    hr = t->open(cfg.get(), port, timeoutMs);
    // A transport that did not open is dropped: the master stays unopened and may be opened again.
    if (SUCCEEDED(hr)) transport_ = std::move(t);
    return hr;
  }

  HRESULT Request(TProfibusTelegram* rec) override {
    if (!rec) return E_INVALIDARG;
    // Held for the whole exchange, so there is one telegram on the line at a time and a second
    // caller waits until the first has its answer or has timed out.
    std::lock_guard<std::mutex> lock(lock_);
    if (!transport_) return PROFIBUS_E_NOT_OPEN;
    return transport_->request(rec);
  }

 private:
  // Guards transport_ and everything inside it; Transport has no locking of its own.
  std::mutex lock_;
  std::unique_ptr<Transport> transport_;
};

HRESULT createCfg(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<CProfibusCfg_Impl>(o, p); }
HRESULT createMaster(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<CProfibus_Impl>(o, p); }

const tagFactoryData kClassTable[] = {
    {&CLSID_CProfibusCfg_Impl, &createCfg, u"CProfibusCfg_Impl", nullptr, u"Both", {0, 0}, nullptr, nullptr, nullptr,
     0, nullptr, nullptr, 0, 0},
    {&CLSID_CProfibus_Impl, &createMaster, u"CProfibus_Impl", nullptr, u"Both", {0, 0}, nullptr, nullptr, nullptr, 0,
     nullptr, nullptr, 0, 0},
};

}  // namespace

std::span<const tagFactoryData> classTable() { return kClassTable; }

void registerValueObjectClasses() { qx::registerValueObjectClass(CLSID_CProfibusCfg_Impl); }

}  // namespace profibus
