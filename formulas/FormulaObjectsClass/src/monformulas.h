// CMonitoringFormulas_Impl: the container class "Monitoring Formulas", the node under which the
// calculated parameters of a machine model, a model element or a machine are kept. Towards the
// database it stands like a measurement point: a point-setting template (a TPOINT_SETTINGS row)
// and, for an instance under a machine, a point-link template (a TPOINTS row), each kept in the
// stream "MonitoringFormulasStream" of one of its storages and mirrored into the database through
// an aggregated database object. Calculating the node calculates every parameter below it.
#pragma once

#include <mutex>
#include <vector>

#include "FormulaObjects/formulaobjects.h"
#include "qx/comptr.h"
#include "qxbasecf/contobjt.h"
#include "qxclass/qxclass.h"
#include "qxclass/retention.h"

struct IMarshaledObject;
struct IStream;

namespace formulaobjects {

inline constexpr const char16_t* kMonitoringFormulasStream = u"MonitoringFormulasStream";

class CMonitoringFormulas_Impl : public TUnknownContainerObject,
                                 public IFormulaObject,
                                 public IDataStorage,
                                 public IQXPL_ContainerObject_CalculateInspData {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InitObject(DWORD dwMode) override;
  HRESULT RenameObject(LPCWSTR pszNewName) override;
  HRESULT ReleaseContainer() override;
  void FinalRelease() override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;

  // ---- IFormulaObject ----
  HRESULT Calculate(IUnknown* pInspData, IUnknown* pScriptHost) override;
  // ---- IDataStorage: only the templates ----
  HRESULT GetTrend(REFIID riid, void** ppv) override;
  HRESULT PutData(IUnknown* pData, DWORD dwFlags) override;
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override;
  HRESULT SetDataTemplate(IUnknown* pTemplate) override;
  // ---- IQXPL_ContainerObject_CalculateInspData ----
  HRESULT calculateInspData(IUnknown* pScriptHost) override;

 protected:
  CMonitoringFormulas_Impl() = default;
  ~CMonitoringFormulas_Impl() override;

 private:
  // The three cases: a model's own object, an instance under a machine, an instance elsewhere.
  bool ModelObject() const { return !m_bModelInstance; }
  bool InstanceInMachine() const { return m_bModelInstance && !m_bOutsideMachine; }
  // The stream of the storage (F_STORAGE_SHARED or F_STORAGE_OWN), opened or made. Throws.
  qx::ComPtr<IStream> OpenTemplateStream(DWORD dwStorage);
  void LoadTemplate(IMarshaledObject* t, DWORD dwStorage);
  void SaveTemplate(IMarshaledObject* t, DWORD dwStorage);
  void SetNewPointValues();
  // The point template's own id (the numeric index of the creation data) and name.
  void RenewPointIdentity();
  void SetNewLinkValues();
  // The record id of the nearest ancestor of the class (through its link source); -1 when none.
  LONG AncestorRecordId(const GUID& clsid);
  LONG ElementModelId();
  void CreateDatabaseObjects();
  void ReleaseDatabaseObjects();
  enum class RecordOp { Insert, Update, Delete };
  void WriteRecord(RecordOp op);
  void CollectParameters();
  // The calculated parameters below the node, as the container lists them now. Throws.
  std::vector<OBJID> ParametersBelow();

  std::recursive_mutex m_lock;
  IMarshaledObject* m_pPoint = nullptr;  // counted
  IMarshaledObject* m_pLink = nullptr;   // counted; only for an instance under a machine
  bool m_bModelInstance = false;
  bool m_bOutsideMachine = false;
  bool m_bDatabaseReady = false;
  IUnknown* m_pSettingRecord = nullptr;  // inner unknown of the aggregated DBPointSetting (counted)
  IUnknown* m_pLinkRecord = nullptr;     // inner unknown of the aggregated DBPoint (counted)
  // The calculated parameters below the node, collected when it is opened in analysis mode and
  // again when those below it have changed since; m_parameterIds are the listed ones in the
  // container's order.
  std::vector<qx::ComPtr<IUnknown>> m_parameters;
  std::vector<OBJID> m_parameterIds;
  DWORD m_containerMode = 0;
};

QX_CONTAINER_FINAL(CMonitoringFormulas_Impl);

}  // namespace formulaobjects
