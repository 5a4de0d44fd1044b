// The nodes below the machines: machine and element models (TMODELS, TSUB_MODELS,
// TSUB_MACHINES) and measurement points (TPOINT_SETTINGS, TPOINTS).
//
// One model class serves every place a model takes; it decides its kind once, when it is made
// (or copied as a link), from the linked flag and its ancestors, and keeps the kind in the stream
// "DBModStream" of its private storage:
//   1  a machine model in the library                      ModelTemplate      TMODELS
//   5  an element model in the library                     ModelTemplate      TMODELS
//   2  a linked model inside a library model (sub-model)   SubModelTemplate   TSUB_MODELS
//   3  a linked model straight inside a machine            ModelTemplate      (no table)
//   4  a linked model inside a machine's model             SubMachineTemplate TSUB_MACHINES
//   0  none of these: no template, no table; it opens and shows only the container's keys.
// The machine's model (kind 3) writes its model's identity into the machine's model_id at every
// update, and -1 when it leaves the container.
//
// The model numbers the points below it: the channels of one multi-channel point share a
// number, every other point has its own, counting from 1 in the container's order.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "nodes/dbnode.h"
#include "qxclass/nodes.h"
#include "template/contobjt.h"

struct IModelTemplate;
struct IMarshaledObject;
struct IPointTemplate;
struct IPtLinkTemplate;
struct IObjectContainer;

namespace qxclass {

inline constexpr const char16_t* kModelStream = u"DBModStream";
inline constexpr const char16_t* kPointStream = u"DBPtStream";
inline constexpr const char16_t* kPointPrivateStream = u"point_dbprivate_stream";

// Numbers of the points below an object, in the container's order: a point whose multi-channel
// point differs from the previous point's (or that has none) takes the next number.
std::vector<std::pair<OBJID, LONG>> NumberPointsBelow(IObjectContainer* pContainer, const OBJID& top);

class TMachineModelNode : public TDBNodeBase, public IMachineModelObject, public INodeStateChangedNotify {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return NondelegatingAddRef(); }
  ULONG Release() override { return NondelegatingRelease(); }

  HRESULT InitObject(DWORD dwMode) override;
  HRESULT ReleaseContainer() override;
  void FinalRelease() override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;

  void Db_CreateTemplate() override;
  HRESULT Db_LoadTemplate() override;
  HRESULT Db_SaveTemplate() override;
  HRESULT Db_ReloadTemplate() override;
  HRESULT Db_RefreshNameAndTag(DWORD dwMode) override;
  const CLSID* GetDbObjectClsid() override { return m_pDbClsid; }
  const CLSID* GetTemplateClsid() override { return m_pTemplateClsid; }
  const IID* GetTemplateIid() override { return m_pTemplateIid; }
  DWORD GetStorageFlag() override { return m_dwStorage; }
  HRESULT Db_FillParentIds(IStructTemplate* pTemplate) override;
  HRESULT Db_ResetTemplate(IStructTemplate* pTemplate) override;
  HRESULT BeforeInit(DWORD dwMode) override;
  HRESULT Db_UpdateRecord() override;
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override;

  // IMachineModelObject
  HRESULT NumberPoints() override;
  HRESULT GetPointNumber(const OBJID* pPoint, LONG* pNumber) override;
  // INodeStateChangedNotify
  HRESULT NodeStateChanged(const OBJID* pDescendant) override;

  LONG Kind() const { return m_nKind; }

 protected:
  TMachineModelNode() = default;

 private:
  void DecideKind();
  void SetConstants();
  HRESULT ReadKind();
  HRESULT WriteKind();
  void FillPointNumbers();
  // Kind 3: the machine's model_id := value.
  void SetMachineModel(LONG value);

  LONG m_nKind = 0;
  OBJID m_anchor = INVALID_OBJID;
  OBJID m_anchorSource = INVALID_OBJID;
  LONG m_nReopened = 0;
  const CLSID* m_pDbClsid = nullptr;
  const CLSID* m_pTemplateClsid = nullptr;
  const IID* m_pTemplateIid = nullptr;
  DWORD m_dwStorage = 0x200000;
  IModelTemplate* m_pModel = nullptr;  // kinds 2 and 4: the linked model's own template (counted)
  IMarshaledObject* m_pModelPersist = nullptr;
  std::mutex m_numbersLock;  // guards the map and its flag
  std::map<OBJID, LONG, bool (*)(const OBJID&, const OBJID&)> m_numbers{qx::objidLess};
  bool m_bNumbersFilled = false;
};

QXCLASS_FINAL(TMachineModelNode);

}  // namespace qxclass
