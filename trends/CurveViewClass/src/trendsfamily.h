// The trend family container class: a container object that names a user's set of trend
// sources (parameters, calculated bands, phases and parameters of a machine model) as references
// kept by an aggregated reference collection, and builds their trend family on request through
// the trend set preparation of CurveViewDAO.
#pragma once

#include "CurveViewClass/CurveViewClass.h"
#include "qxbasecf/classdll.h"
#include "qxbasecf/contobjt.h"
#include "qxbasecf/evtentry.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/trendstorage.h"

namespace curveclass {

extern CLASSDLL_ENTRY_tag g_classTable[];

// The stream prefix of the references in the object's storage.
inline constexpr char16_t kReferencePrefix[] = u"SRC_";
// Values of the event-log entries the class writes: the entry type, the category, and where
// the step failed.
inline constexpr DWORD kEntryType = 9216;
inline constexpr DWORD kEntryCategory = 500;
inline constexpr DWORD kFailedCreation = 501;
inline constexpr DWORD kFailedQuery = 502;
inline constexpr DWORD kFailedFamily = 601;
// The open mode and the creation flag under which the references are bound again as paths.
inline constexpr DWORD kRebindMode = 5;
inline constexpr DWORD kNoRebindFlag = 0x00080000;

class TTrendsFamily : public TUnknownContainerObject, public IQXPL_CurveView_Family {
 public:
  // Parameter, CalcBand, CalcPhase or Calculated Param.
  static bool IsTrendSourceClass(const GUID& cls);

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InitObject(DWORD dwMode) override;
  HRESULT ReleaseContainer() override;
  void FinalRelease() override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;

  // The references were replaced as a whole: nothing to do.
  virtual HRESULT ObjectListChanged() { return S_OK; }
  // ---- IQXPL_CurveView_Family ----
  HRESULT GetTrendSets(IUnknown** ppFamily) override;

  IObjectRefCollection* References() const { return m_pRefs; }

 private:
  // Drops the references whose objects are gone or are no trend sources.
  void Prune(IObjectContainer* c);
  // Replaces every reference by a path reference relative to its machine model.
  HRESULT Rebind(IObjectContainer* c);
  // Writes the entry into the object's event log with the object's path.
  void Log(const Event_Log_Entry& entry);

  IUnknown* m_pInner = nullptr;  // the aggregated reference collection (owned)
  IAgregateInit* m_pInit = nullptr;
  ILocalTextProperty* m_pText = nullptr;
  IObjectRefCollection* m_pRefs = nullptr;
};

QX_CONTAINER_FINAL(TTrendsFamily);

}  // namespace curveclass
