// TCollector: the base of the collector container objects (the collectors of qxcollectors and the
// online devices of SurveyGatherClass). It keeps a settings object of the class a subclass names,
// saved in the object's stream "CollectorStream" and exchanged through IDataStorage, and one
// advised sink. It comes in two forms, chosen by the subclass's constructor:
//
//   kCollector     a run count (IRunObject methods for subclasses), new point data, machine
//                  events in the database, the archive record test and the aggregated
//                  CollectorRoutePoints (ICollectorRoutePoints)
//   kOnlineDevice  the parent's OBJID and class read at start-up and the copy hook CopySettings
//
// The sink is counted: Advise keeps a reference, released by Unadvise, the next Advise and
// FinalRelease.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "qx/comptr.h"
#include "qxbasecf/evtobj.h"
#include "qxclass/qxclass.h"
#include "qxcollectors/collectorrecords.h"

struct IMarshaledObject;
struct ITimeTrendFilter;

class TCollector : public TEventContainerObject, public IDataStorage {
 public:
  enum class Form { kCollector, kOnlineDevice };
  static constexpr const char16_t* kStreamName = u"CollectorStream";

  // ---- IUnknown of every interface: the object's non-delegating one ----
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return NondelegatingAddRef(); }
  ULONG Release() override { return NondelegatingRelease(); }

  // ---- overrides of the container object bases ----
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT UpdateProp() override;
  ~TCollector() override;
  HRESULT InitObject(DWORD dwMode) override;
  HRESULT RenameObject(LPCWSTR pszNewName) override;
  void FinalRelease() override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwValue, IUnknown* pData) override;
  HRESULT EvSourceTerminated(IUnknown* pSender) override;
  HRESULT Advise(IEventHandler* pSink, DWORD* pdwCookie) override;
  HRESULT Unadvise(DWORD dwCookie) override;

  // ---- operations added by this class, in slot order ----
  // Machine events (collector form): one event row per machine and import. A failing step throws
  // XCHECK::TXCheck to the caller.
  virtual HRESULT EnsureMachineEvent(const OBJID& machine);
  virtual HRESULT FindMachineEvent(const OBJID& machine, INSP_INFO_tag* pRecord);
  virtual void ClearMachineEvents();
  virtual HRESULT PrivateLoad() { return S_OK; }
  virtual HRESULT PrivateSave() { return S_OK; }
  virtual HRESULT Load();
  virtual HRESULT Save();
  virtual HRESULT CreateDataObject();
  virtual HRESULT OnOpened() { return S_OK; }
  virtual HRESULT OnCreated() { return S_OK; }
  virtual DWORD GetStorageSelector() { return F_STORAGE_SHARED; }
  virtual HRESULT InitDataTemplate(IUnknown* /*pSettings*/) { return S_OK; }
  virtual HRESULT BeforeInit(DWORD /*dwMode*/) { return S_OK; }
  // Online form, mode 5: the settings of an object copied from another (the base does nothing).
  virtual HRESULT CopySettings() { return S_OK; }
  // Whether the "ARCH" trend of the measurement object holds a record at that time: the read's
  // result, S_FALSE when the trend has no data. Throws XCHECK::TXCheck. A reading that asks about
  // many objects may hand in one time filter for all (set to the time here); otherwise one is made.
  virtual HRESULT HasArchiveRecord(IUnknown* pObject, LONGLONG time, ITimeTrendFilter* pFilter = nullptr);
  // The run count (IRunObject for subclasses that answer it).
  virtual HRESULT Start();
  virtual HRESULT IsRunning();
  virtual HRESULT Stop();

  // ---- IDataStorage ----
  HRESULT GetTrend(REFIID riid, void** ppv) override;  // E_NOTIMPL
  HRESULT PutData(IUnknown* pData, DWORD dwFlags) override;  // E_NOTIMPL
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override;
  HRESULT SetDataTemplate(IUnknown* pTemplate) override;

  // The settings object (not counted; null without one).
  IUnknown* Settings() const { return m_pSettings.get(); }
  IMarshaledObject* SettingsStream() const { return m_pMarshal.get(); }
  // The sink, counted (null without one).
  qx::ComPtr<IEventHandler> Sink();
  // Sends a progress notice to the sink: its EvDataChanged with this object, the percentage
  // (0..100, -1 when done) and null.
  void NotifyProgress(LONG nPercent);
  const OBJID& ParentId() const { return m_Parent; }
  const CLSID& ParentClass() const { return m_ParentClass; }
  bool IsReleasing() const { return m_releasing.load() != 0; }

 protected:
  explicit TCollector(Form form);

  // Named by the subclass in BeforeInit.
  void SetSettingsClass(const CLSID* pClsid, const IID* pIid) {
    m_pSettingsClsid = pClsid;
    m_pSettingsIid = pIid;
  }
  // New point data (under the data lock).
  void AddPointTime(const OBJID& point, LONGLONG time);
  std::vector<PointTime> TakePointTimes();

  std::mutex m_settingsLock;  // text export and import of the settings
  std::mutex m_secondLock;
  std::mutex m_runLock;       // start and stop work of subclasses
  // Machine event fields (collector form).
  LONG m_nEventAgent = 0;
  LONG m_nEventGroup = 0;
  LONG m_nEventEnum = 0;
  LONGLONG m_EventTime = 0;
  std::u16string m_EventComment;

 private:
  HRESULT StreamOf(qx::ComPtr<IStream>& stream);
  HRESULT CreateRoutePoints();

  const Form m_form;
  std::atomic<LONG> m_releasing{0};
  std::atomic<LONG> m_nRunCount{0};
  std::mutex m_dataLock;  // the sink and the new point data
  qx::ComPtr<IEventHandler> m_pSink;
  std::vector<PointTime> m_PointTimes;
  std::vector<OBJID> m_EventMachines;
  std::vector<INSP_INFO_tag> m_EventRecords;
  qx::ComPtr<IUnknown> m_pRoutePoints;
  bool m_bModified = false;
  qx::ComPtr<IUnknown> m_pSettings;
  qx::ComPtr<IMarshaledObject> m_pMarshal;
  const CLSID* m_pSettingsClsid = nullptr;
  const IID* m_pSettingsIid = nullptr;
  OBJID m_Parent = INVALID_OBJID;
  CLSID m_ParentClass = GUID_NULL;
};
