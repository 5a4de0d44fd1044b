// TCollectorXML: the container's inspection exchange object (class name "XML"). It imports
// inspection files delivered by a file-transfer object (copied into a private temporary folder,
// loaded with the inspection formatter, removed again) and writes inspection sets held in memory
// into the points of the container: the plant, station, machine shop, machines and points are
// matched by number, each value goes to the point's data storage whose settings agree with it.
//
// One import or set at a time per object: a second call while one runs answers E_PENDING.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "SurveySerial/SurveySerial.h"
#include "ZeltDict_DomainObjects/units.h"
#include "collectorbase/collector.h"
#include "qxcollectors/inspexchange.h"
#include "qxdatcls/qxdatcls.h"

struct IObjectContainer;

namespace qxcollectors {

// Identity of a point inside a machine.
struct PointDescr {
  ULONG number = 0;
  ULONG direction = 0;
  bool operator<(const PointDescr& o) const { return number != o.number ? number < o.number : direction < o.direction; }
};

// The exception of the import's copying steps: one HRESULT.
struct HR_excp {
  HRESULT hr;
};

// Whether a delivered file name may be used as one component of a path: not empty, at most 255
// bytes in UTF-8, no "/", "\" or NUL, not "." or "..".
bool IsSafeFileName(const std::u16string& name);

// The library's event message writer: nothing without a helper; otherwise the text of textId in
// the current language, with "\n" and the description of the thread's error information when
// withErrorInfo is set and there is one, written by the helper's operation (Info, Warning, Error
// ... of IEventLogHelper) with the message id, the HRESULT and the category.
using EventLogOperation = HRESULT (IEventLogHelper::*)(DWORD, HRESULT, DWORD, LPCWSTR, DWORD, BYTE, DWORD, DWORD);
void WriteEventMessage(IEventLogHelper* pHelper, EventLogOperation op, DWORD message, HRESULT hr, DWORD category,
                       DWORD textId, bool withErrorInfo);

// Measured and storage units of a matched storage.
struct StorageMatch {
  OBJID storage = INVALID_OBJID;
  OBJID phase = INVALID_OBJID;
  LONG measuredUnit = 0;
  LONG storageUnit = 0;
};

class TCollectorXML : public TCollector,
                      public IInspectionImport,
                      public INonBlockedInspectionImport,
                      public IInspectionExport,
                      public IProcessInspectionData {
 public:
  TCollectorXML();
  ~TCollectorXML() override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return NondelegatingAddRef(); }
  ULONG Release() override { return NondelegatingRelease(); }
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InitObject(DWORD dwMode) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  // ---- the four interfaces ----
  HRESULT Import(IFileTransferSync* pFile, DWORD cchName, LPCWSTR pszName) override;
  HRESULT ImportFile(IFileTransferSync* pFile, DWORD cchName, LPCWSTR pszName) override;
  HRESULT Export(const FILETIME* pFrom, const FILETIME* pTo, const TMachineParams* pMachine, DWORD dwFlags,
                 IInspectionExportNewFile_cb* pCallback, IEventHandler* pProgress) override;
  HRESULT Process(IUnknown* pInspection) override;

  // ---- the steps, reachable by the tests ----
  HRESULT ImportInspection(IFileTransferSync* pFile, const std::u16string& name, bool blocking);
  // Writes the set (never changed) into the container: S_OK, S_FALSE when something was skipped
  // (each skip an event), or the failure.
  HRESULT ProcessInspectionSet(const TInspection2_struct* pSet, bool blocking);
  HRESULT WritePointMeasurement2(const OBJID& point, const TInspPoint_struct* pRecord, const OBJID& machine,
                                 LONGLONG time);
  HRESULT FindParamStorage(const OBJID& point, LONG unit, StorageMatch* pMatch);
  HRESULT FindBandAsParamStorage(const OBJID& point, const TInspBand_struct* pBand, StorageMatch* pMatch);
  HRESULT FindBandStorage(const OBJID& point, const TInspBand_struct* pBand, StorageMatch* pMatch);
  HRESULT FindWaveStorage(const OBJID& point, const TInspWave_struct* pWave, StorageMatch* pMatch);
  HRESULT FindWave2Storage(const OBJID& point, const TInspWave2_struct* pWave, StorageMatch* pMatch);
  HRESULT FindSpectrumStorage(const OBJID& point, const TInspSpectrum_struct* pSpectrum, StorageMatch* pMatch);
  HRESULT CreatePhaseStorage(const OBJID& band, OBJID* pPhase);
  HRESULT GetStorageTachoSource(const OBJID& band, OBJID* pSource);
  HRESULT CreateInspectionSet(const OBJID* pMachine, IObjectSet** ppSet);
  HRESULT BuildPointMaps(const OBJID& machine);
  HRESULT FindPoint(ULONG number, ULONG direction, OBJID* pPoint);

 protected:
  DWORD GetStorageSelector() override { return F_STORAGE_SHARED; }

 private:
  struct WaveSettings;
  HRESULT FindWaveLike(const OBJID& point, const WaveSettings& w, StorageMatch* pMatch);
  HRESULT FirstStorageChildren(const OBJID& point, OBJINFO_tag* pInfo);
  HRESULT CreateValueSet(LONGLONG time, const OBJID& machine, IObjectSet** ppSet);
  HRESULT WriteProcessed(const TInspection2_struct* pSet, bool blocking);
  void Event(DWORD message, const std::u16string& text);
  void ErrorRecord(DWORD message, HRESULT hr, DWORD textMessage);
  bool Convertible(LONG storageUnit, LONG valueUnit);
  void ReleaseBandParents();
  void CalculateMachine(IUnknown* engine, const OBJID& machine);
  HRESULT RecalculateMachine(const OBJID& machine);
  std::u16string PathOf(const OBJID& id);
  // The number of a plant, station, machine shop or machine: S_OK and the number of its text
  // code; S_FALSE, with an event, when the code is no number; the failure of opening it.
  HRESULT ObjectNumber(IObjectContainer* c, const OBJID& id, ULONG* pNumber);
  // The first object of the class below start whose number equals.
  bool FindByNumber(IObjectContainer* c, const OBJID& start, const GUID& clsid, ULONG number, OBJID* pFound);

  std::atomic<bool> m_busy{false};
  OBJID m_machine = INVALID_OBJID;
  CLSID m_kind = GUID_NULL;
  bool m_inspectionOpened = false;
  std::map<PointDescr, OBJID> m_byDescr;
  std::map<ULONG, OBJID> m_byNumber;
  std::map<ULONG, OBJID> m_skipped;
  // The parents of the bands a band search opened (the bands sets), kept open for the records of
  // the same point that follow; dropped at another point and when the machine's records end.
  OBJID m_bandParentsPoint = INVALID_OBJID;
  std::vector<std::pair<OBJID, qx::ComPtr<IUnknown>>> m_bandParents;
  qx::ComPtr<IZeltDict_SystemOfUnitsDiff> m_pUnitsDiff;
};

}  // namespace qxcollectors
