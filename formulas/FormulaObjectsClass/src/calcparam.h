// CCalculatedParam_Impl: the container class "Calculated Param". One object is one calculated
// parameter of the plant tree: a value computed by a monitoring formula from other values of the
// same machine, kept like a measured parameter (the archive trend "ARCH" of its own data storage).
//
// Its definition is a formula settings data object (FormulaObjectDO) kept in the stream
// "CalculatedParamStream" of its first storage and mirrored into the measurement database through
// an aggregated settings part of FormulaObjectDbObj. Every operation runs under the object's one
// recursive lock (the text import calls SetDataTemplate, and the deletion of values may open the
// parameter itself, with the lock held).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "FormulaObjects/formulaclasses.h"
#include "FormulaObjects/formulaobjects.h"
#include "qx/comptr.h"
#include "qxbasecf/contobjt.h"
#include "qxbasecf/evtentry.h"
#include "qxbasecf/evtobj.h"
#include "qxbasecf/xcheck.h"
#include "qxclass/qxclass.h"
#include "qxclass/retention.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/trendfilters.h"

struct IMarshaledObject;
struct ITrendWriteData;
struct IZeltCommon_ObjectRefArray;
struct IEventHandler;
struct IQXScriptSiteMgr;

namespace formulaobjects {

inline constexpr const char16_t* kCalculatedParamStream = u"CalculatedParamStream";

// Message and category ids of the event log (strings of the default resource library).
enum : DWORD {
  kCatSql = 200,
  kMsgInsert = 202,
  kMsgDelete = 203,
  kMsgUpdate = 204,
  kCatContainer = 300,
  kMsgNoArchive = 301,
  kMsgNotFound = 302,
  kMsgOpen = 303,
  kCatCom = 500,
  kMsgCoCreate = 501,
  kMsgQuery = 502,
  kCatObject = 600,
  kMsgRename = 600,
  kMsgCall = 601,
};

// Raises XCHECK::TXCheck for a failed step (message and category ids); answers hr otherwise.
inline HRESULT chk(HRESULT hr, DWORD msg, DWORD cat) { return XCHECK::CHECK(hr, msg, cat, 0); }

// The interface I of p; a failed query, or no object (the code `missing`), raises the query's
// message (502).
template <class I>
qx::ComPtr<I> queryOrRaise(IUnknown* p, HRESULT missing = E_ABORT) {
  qx::ComPtr<I> q;
  chk(p ? p->QueryInterface(qx::InterfaceId<I>::value, q.put_void()) : missing, kMsgQuery, kCatCom);
  return q;
}

// The classes a variable may read: spectra, parameters, waveforms, computed bands and phases, and
// other calculated parameters.
bool IsAcceptedSourceClass(const GUID& clsid);

// The version of a calculated parameter's settings as this process last read or wrote them: it
// changes whenever the settings seen for the object differ from those seen before (0: never seen).
// A calculation order worked out for some versions holds while they stay.
uint64_t FormulaSettingsVersion(const OBJID& id);

// The container's mode as it is now (the Mode menu switches it while objects stay open). Throws.
DWORD CurrentContainerMode(IObjectContainer* container);

class CCalculatedParam_Impl : public TDataContainerObject,
                              public IFormulaObject,
                              public IRealTimeTrends,
                              public IDataStorage,
                              public IDeleteData,
                              public IQXPL_ContainerObject_InspData,
                              public IQXPL_ContainerObject_CalculateInspData,
                              public ICopyCompletion {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InitObject(DWORD dwMode) override;
  HRESULT RenameObject(LPCWSTR pszNewName) override;
  HRESULT ReleaseContainer() override;
  void FinalRelease() override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;
  HRESULT Advise(IEventHandler* pSink, DWORD* pdwCookie) override;
  HRESULT Unadvise(DWORD dwCookie) override;
  const CLSID* GetDataStorageClsid() override;

  // ---- IFormulaObject ----
  HRESULT Calculate(IUnknown* pInspData, IUnknown* pScriptHost) override;
  // ---- IRealTimeTrends ----
  HRESULT GetRealTimeTrend(LPCWSTR pszName, REFIID riid, void** ppv) override;
  // ---- IDataStorage ----
  HRESULT GetTrend(REFIID riid, void** ppv) override;
  HRESULT PutData(IUnknown* pData, DWORD dwFlags) override;
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override;
  HRESULT SetDataTemplate(IUnknown* pTemplate) override;
  // ---- IDeleteData ----
  HRESULT DeleteRange(LONGLONG llFrom, LONGLONG llTo) override;
  HRESULT DeleteAllData(DWORD dwFlags) override;
  // ---- IQXPL_ContainerObject_InspData ----
  HRESULT setInspData(IUnknown* pValue) override;
  HRESULT getInspData(REFIID riid, void** ppv) override;
  HRESULT clearInspData() override;
  HRESULT createInspData(REFIID riid, void** ppv) override;
  // ---- IQXPL_ContainerObject_CalculateInspData ----
  HRESULT calculateInspData(IUnknown* pScriptHost) override;

  // ---- ICopyCompletion ----
  // The inputs whose copies did not exist yet when this copy was opened are looked for again.
  HRESULT CopyCompleted() override;

  // ---- operations used by the storing of results ----
  // The archive record of the inspection at that time: its event and data ids into the outs,
  // which stay as the caller set them when there is no record. Failures throw XCHECK::TXCheck.
  void FindRecordIds(const FILETIME& time, LONG* pEventId, LONG* pDataId);
  // Links the point event of a stored value to the inspection's machine event. Failures throw.
  void LinkRecord(LONG pointEventId, LONG machineEventId);
  // The object a variable reads: while not ready the source itself; else the object of the
  // source's class below this parameter's machine model whose link source is the source's (or
  // the source itself); when none matches, the object that stands where the source stands in the
  // tree of the parameter this one mirrors (a point of an element model linked into the machine
  // model, or an element model's own point for the element's formulas under the machine).
  // INVALID_OBJID when neither is found. Failures throw.
  OBJID ResolveSource(const OBJID& source);

 protected:
  CCalculatedParam_Impl();
  ~CCalculatedParam_Impl() override;

 private:
  const OBJID& OwnId() const;
  // The second look-up of ResolveSource: INVALID_OBJID when nothing stands there.
  OBJID MirroredSource(IObjectContainer* container, const OBJID& source);
  std::u16string ObjectName();
  LONG MonitoringFormulasPointSettingId();
  void SetFirstValues();
  void RenewIdentity();
  // What the settings object writes as its stream (empty when it cannot be written).
  static std::vector<BYTE> StreamBytes(IMarshaledObject* settings);
  void LoadSettings();
  void SaveSettings();
  void CheckSourcesAfterLoading();
  void RepointSources();
  void CreateDatabasePart();
  void ReleaseDatabasePart();
  enum class RecordOp { Insert, Update, Delete };
  void WriteRecord(RecordOp op);
  void PrepareArchive();
  // SetDataTemplate's steps (throw XCHECK::TXCheck).
  static bool SameSettings(IFormulaObject_Settings* a, IFormulaObject_Settings* b);
  void RefuseDuplicateSources(IFormulaObject_Settings* s);
  void CheckNewSources(IFormulaObject_Settings* s);
  void DeleteCalculatedData();
  HRESULT BuildDescription(void** ppv);
  // The evaluation (evaluation.cpp). Evaluate binds every variable in list order with bind, adds
  // "Result", runs the formula and answers the result; failures raise an Event_Log_Entry or an
  // XCHECK::TXCheck.
  using BindFn = std::function<void(IQXScriptSiteMgr*, IFormulaObject_Variable*, ULONG)>;
  double Evaluate(IUnknown* pScriptHost, const BindFn& bind);
  void BindStored(IQXScriptSiteMgr* site, IFormulaObject_Variable* v, IUnknown* pInspData);
  void BindAnalysis(IQXScriptSiteMgr* site, IFormulaObject_Variable* v, ULONG index);
  void StoreResult(IUnknown* pInspData, double result);
  void BuildAnalysisSources();
  // Writes the entry for this parameter with its path; answers the entry's code.
  HRESULT WriteEntry(const Event_Log_Entry& e);
  HRESULT ReadSettingsText(ITextDecoder* pDecoder);
  void ReadVariablesText(ITextDecoder* pDecoder, IUnknown* pSettings);

  OBJID m_grandparent;
  GUID m_grandparentClass;
  bool m_bReady = true;
  std::recursive_mutex m_lock;
  IMarshaledObject* m_pSettings = nullptr;  // counted
  bool m_bModelInstance = false;
  bool m_bOutsideMachineRoot = false;
  bool m_bSettingsPartPresent = false;
  IUnknown* m_pSettingsPart = nullptr;      // inner unknown of the aggregated database part (counted)
  ITrendWriteData* m_pArchivePart = nullptr;  // a part of the base: not counted
  IEventHandler* m_pSink = nullptr;         // counted
  IUnknown* m_pInspData = nullptr;          // counted
  // The analysis value of each variable's source, in the variables' order (empty entries where a
  // variable has no source that resolves).
  std::vector<qx::ComPtr<IQXPL_ContainerObject_InspData>> m_analysisSources;
  // The mode in which the analysis sources were last made (or found missing): other than analysis,
  // the next analysis calculation makes them.
  DWORD m_containerMode = 0;
  std::vector<BYTE> m_storedBytes;  // the settings stream as last saved; empty: not known
  // A copy's variables (index, path below the machine) whose input was not found when it was
  // opened: looked for again once the whole copied tree is there.
  std::vector<std::pair<ULONG, std::u16string>> m_pendingSources;
  // The filter of the record lookup (order 1, a window of one time), made at the first lookup;
  // each lookup sets its time.
  qx::ComPtr<IObjectSet> m_lookupFilter;
  qx::ComPtr<ITimeTrendFilter> m_lookupWindow;
};

QX_CONTAINER_FINAL(CCalculatedParam_Impl);

}  // namespace formulaobjects
