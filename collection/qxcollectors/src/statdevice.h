// TCollectorStatDevice: the stationary monitoring device as a container object. The device model
// keeps its StatDeviceTemplate (the TSTATDEVICE record and the model's extra data) in the shared
// storage's "CollectorStream", so a link (the installed device) sees its model's record; a link
// keeps its own part (number on the monitoring network, serial number, its extra data) in the
// stream "CollectorStream" of its own storage:
//
//   NumberInZELT (4), n (4: characters with the terminating zero), serial (2·n, UTF-16),
//   cb (4), extra data (cb)                                                  all little-endian
//
// A short stream reads as zeros and an empty serial; a count above kStatDeviceMaxBlock or
// beyond the stream's end is refused (E_INVALIDARG) and nothing is set.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "collectorbase/collector.h"
#include "qxcollectors/statdevice.h"

struct IStatDeviceTemplate;
struct IWaveTemplate;
struct IObjectContainer;
struct IDispatch;

namespace qxcollectors {

// The largest serial number (in bytes) and extra-data block taken from a stream or a text.
inline constexpr ULONG kStatDeviceMaxBlock = 1u << 20;

// The installation's settings of the current-data request, read at every request from
// HKLM\SOFTWARE\Kelvora\QX-Standard\Collectors\StationaryDevice: "PollInterval" and "Deadline"
// (dwords, milliseconds) and "AllowedServers" (computer names separated by commas, semicolons or
// blanks; compared without case). A server that is not named there is never contacted.
struct StatDeviceRequestSettings {
  DWORD pollMs = 1000;
  DWORD deadlineMs = 120000;
  std::vector<std::u16string> servers;  // lower case
};
StatDeviceRequestSettings ReadStatDeviceRequestSettings();
bool IsStatDeviceServerAllowed(const StatDeviceRequestSettings& settings, std::u16string_view name);

class TCollectorStatDevice : public TCollector, public ICollectorStatDevice {
 public:
  TCollectorStatDevice();
  ~TCollectorStatDevice() override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return NondelegatingAddRef(); }
  ULONG Release() override { return NondelegatingRelease(); }
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  // ---- hooks of the collector base ----
  HRESULT BeforeInit(DWORD dwMode) override;               // template class, link flag
  HRESULT InitDataTemplate(IUnknown* pSettings) override;  // a new object: a zero record
  HRESULT PrivateLoad() override;                          // the installed-device part, links only
  HRESULT PrivateSave() override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;

  // ---- ICollectorStatDevice ----
  HRESULT GetCurrentData(const OBJID* pPoint, IEventHandler* pSink) override;
  HRESULT AbortCurrentData() override;

  bool IsLinkObject() const { return m_isLinkObject; }
  bool AbortRequested() const { return m_abort.load() != 0; }

 private:
  IStatDeviceTemplate* Template() const;  // not counted; null without one
  // The request's steps; failures are thrown (XCHECK::TXCheck, XCHECK::TErrorRecord). took tells
  // whether this call holds the request.
  HRESULT RequestCurrentData(const OBJID* pPoint, IEventHandler* sink, bool& took);
  void CheckOrbit(IObjectContainer* c, IDispatch* orbit);
  void WriteOrbit(IObjectContainer* c, IDispatch* orbit);
  // The wave template of the point's first child (and that child's data storage).
  qx::ComPtr<IWaveTemplate> RetentionTemplate(IObjectContainer* c, const OBJID& point, DWORD message,
                                              qx::ComPtr<IDataStorage>* storage = nullptr);
  void AbortCheck();
  void PollPause(DWORD ms);  // ends early on an abort
  // The reports to the sink, under the module lock; none without a sink or once aborted.
  void Progress(IEventHandler* sink, DWORD percent, DWORD message);
  void ReportError(IEventHandler* sink, HRESULT hr, DWORD message, DWORD source, const std::u16string& text);
  HRESULT OwnStream(qx::ComPtr<IStream>& stream);

  bool m_isLinkObject = false;
  OBJID m_pointObjid[2] = {INVALID_OBJID, INVALID_OBJID};
  uint16_t m_channel[2] = {0, 0};
  LONG m_pointCount = 0;
  std::atomic<LONG> m_busy{0};
  std::atomic<LONG> m_abort{0};
};

}  // namespace qxcollectors
