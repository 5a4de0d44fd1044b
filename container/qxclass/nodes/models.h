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
#include <vector>

#include "nodes/dbnode.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/nodes.h"
#include "template/contobjt.h"

struct IModelTemplate;
struct IModelVariableTemplate;
struct IEventHandler;
struct IMarshaledObject;
struct IPointTemplate;
struct IPtLinkTemplate;
struct IObjectContainer;
struct IDBConnectableObject;
struct IDBStructObject;

namespace qxclass {

inline constexpr const char16_t* kModelStream = u"DBModStream";
inline constexpr const char16_t* kPointStream = u"DBPtStream";
inline constexpr const char16_t* kPointPrivateStream = u"point_dbprivate_stream";

// Numbers of the points below an object, in the container's order: a point whose multi-channel
// point differs from the previous point's (or that has none) takes the next number.
// The numbers of points listed in this order, given each point's multi-channel point
// (INVALID_OBJID for none).
std::vector<LONG> NumberByGroups(const std::vector<OBJID>& groups);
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

// A measurement point: its settings (PointTemplate, TPOINT_SETTINGS) and its place (PtLinkTemplate,
// TPOINTS). Kinds, kept with the multi-channel byte in "DBPtStream" of the private storage:
//   1  a point in a model                 main PointTemplate, second PtLinkTemplate
//   4  a point in a machine               main PointTemplate, second PtLinkTemplate
//   2  a linked point in a model          main PtLinkTemplate, the linked settings read only
//   3  a linked point in a machine model  main PtLinkTemplate, the linked settings read only
// Kinds 1 and 4 keep their link template in "point_dbprivate_stream" and write it through a
// second database object. A linked point is not written while it knows no model (model_id -1).
// The first reference of the point's reference collection is its transducer model.
//
// The templates are guarded by a lock that the same thread may enter again (the text import and
// SetDataTemplate run the update while they hold it).
class TPointNode : public TDBNodeBase, public IObjectRefCollectionChangeNotifyHandler {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT ReleaseContainer() override;
  void FinalRelease() override;
  HRESULT RenameObject(LPCWSTR pszNewName) override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;

  void Db_CreateTemplate() override;
  HRESULT Db_CreateObject() override;
  HRESULT Db_ReloadTemplate() override;
  HRESULT Db_RefreshNameAndTag(DWORD dwMode) override;
  const CLSID* GetDbObjectClsid() override;
  const CLSID* GetTemplateClsid() override;
  const IID* GetTemplateIid() override;
  const CLSID* GetDictPropClsid() override;
  const IID* GetDictPropIid() override;
  DWORD GetStorageFlag() override;
  HRESULT Db_FillParentIds(IStructTemplate* pTemplate) override;
  HRESULT Db_ResetTemplate(IStructTemplate* pTemplate) override;
  HRESULT Db_TemplateCopied(IStructTemplate* pTemplate) override;
  HRESULT BeforeInit(DWORD dwMode) override;
  HRESULT Db_InsertRecord() override;
  HRESULT Db_UpdateRecord() override;
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override;
  HRESULT SetDataTemplate(IUnknown* pTemplate) override;

  // The reference collection changed: its first reference is the transducer model.
  HRESULT CollectionChanged();
  HRESULT OnObjectRefCollectionChanged() override { return CollectionChanged(); }

  LONG Kind() const { return m_nKind; }

 protected:
  TPointNode() = default;

 private:
  bool HasLinkTemplates() const { return m_nKind == 1 || m_nKind == 4; }
  HRESULT ReadKind();
  HRESULT WriteKind();
  HRESULT LoadLink();
  HRESULT SaveLink();
  // Kinds 2 and 3: point_number := the model's number of this point.
  void RefreshPointNumber();
  // The settings: the main template of kinds 1 and 4, the linked one of kinds 2 and 3.
  IPointTemplate* Settings() const;
  // The place: the link template of kinds 1 and 4, the main template of kinds 2 and 3.
  IPtLinkTemplate* Place() const;
  void ReleaseParts();
  // Lets the model go; finds the nearest model again when asked.
  void ForgetModel(bool bFindAgain);

  LONG m_nKind = 0;
  OBJID m_model = INVALID_OBJID;  // the nearest "Model" ancestor, found when the point opens or moves
  IMachineModelObject* m_pModel = nullptr;  // that model, opened at the first question (counted)
  std::mutex m_modelLock;                   // guards m_model and m_pModel
  bool m_bMultiChannel = false;
  bool m_bLinkModified = false;
  IPointTemplate* m_pSettings = nullptr;  // kinds 2 and 3 (counted)
  IMarshaledObject* m_pSettingsPersist = nullptr;
  IPtLinkTemplate* m_pLink = nullptr;  // kinds 1 and 4 (counted)
  IMarshaledObject* m_pLinkPersist = nullptr;
  IUnknown* m_pDb2 = nullptr;  // kinds 1 and 4: the DBPoint writing TPOINTS (counted)
  IDBConnectableObject* m_pDb2Connect = nullptr;
  IDBStructObject* m_pDb2Struct = nullptr;
  bool m_bDb2Connected = false;
  IUnknown* m_pRefInner = nullptr;  // the aggregated reference collection (counted)
  IAgregateInit* m_pRefInit = nullptr;  // its parts, not counted
  ILocalTextProperty* m_pRefText = nullptr;
  IObjectRefCollection* m_pRefs = nullptr;
  std::recursive_mutex m_lock;
};

// A transducer model: in the library of transducer models (kind 1) or linked below a point
// (kind 2), where it tells the point which transducer model it uses. It writes no table.
class TTransducerNode : public TDBNodeBase {
 public:
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;

  const CLSID* GetTemplateClsid() override;
  const IID* GetTemplateIid() override;
  DWORD GetStorageFlag() override { return F_STORAGE_SHARED; }
  HRESULT Db_FillParentIds(IStructTemplate*) override { return S_OK; }
  HRESULT Db_ResetTemplate(IStructTemplate* pTemplate) override;
  HRESULT BeforeInit(DWORD dwMode) override;
  HRESULT Db_UpdateRecord() override;

 protected:
  TTransducerNode() = default;

 private:
  LONG m_nKind = 1;
};

// A recommendation list: identifier and text pairs, exchanged as text in the block "ENUM_" of
// dword values named by their texts. A new list starts with the recommendations of the
// container's database.
class TRecomNode : public TDBNodeBase {
 public:
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;

  const CLSID* GetDbObjectClsid() override;
  const CLSID* GetTemplateClsid() override;
  const IID* GetTemplateIid() override;
  DWORD GetStorageFlag() override { return F_STORAGE_SHARED; }
  HRESULT Db_FillParentIds(IStructTemplate*) override { return S_OK; }
  HRESULT Db_ResetTemplate(IStructTemplate*) override { return S_OK; }
  HRESULT Db_InitObject(DWORD dwMode) override;

 protected:
  TRecomNode() = default;
};

// A variable of an element model (shown as logical frequency): defined in the library (kind 1,
// ModelVariableTemplate) and used through links (kind 2, ModelVarLinkTemplate with a default
// value), where it follows the data events of the one object chosen to supply its value.
class TModelVariableNode : public TEventDBNodeBase, public IVariableChanging {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return NondelegatingAddRef(); }
  ULONG Release() override { return NondelegatingRelease(); }

  HRESULT InitObject(DWORD dwMode) override;
  void FinalRelease() override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwValue, IUnknown* pData) override;
  HRESULT EvSourceTerminated(IUnknown* pSender) override;
  HRESULT Advise(IEventHandler* pSink, DWORD* pdwCookie) override;
  HRESULT Unadvise(DWORD dwCookie) override;
  bool IsSharedStorage() override { return false; }

  void Db_CreateTemplate() override;
  HRESULT Db_RefreshNameAndTag(DWORD dwMode) override;
  HRESULT Db_FillParentIds(IStructTemplate* pTemplate) override;
  const CLSID* GetTemplateClsid() override;
  const IID* GetTemplateIid() override;
  DWORD GetStorageFlag() override { return m_nKind == 2 ? F_STORAGE_OWN : F_STORAGE_SHARED; }
  HRESULT Db_ResetTemplate(IStructTemplate* pTemplate) override;
  HRESULT BeforeInit(DWORD dwMode) override;
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override;

  // IVariableChanging
  HRESULT VariableChanged(const OBJID* pSource, const OBJID* pBase) override;

 protected:
  TModelVariableNode() = default;

 private:
  LONG m_nKind = 1;
  IEventHandler* m_pHandler = nullptr;  // held by the local event source, not here
  DWORD m_dwCookie = 0;
  DWORD m_dwNextCookie = 0;
  std::mutex m_handlerLock;             // guards the handler and its cookie
  IModelVariableTemplate* m_pDefinition = nullptr;  // kind 2: the variable's definition (counted)
  IMarshaledObject* m_pDefinitionPersist = nullptr;
};

QXCLASS_FINAL(TMachineModelNode);
QXCLASS_FINAL(TModelVariableNode);
QXCLASS_FINAL(TRecomNode);
QXCLASS_FINAL(TTransducerNode);
QXCLASS_FINAL(TPointNode);

}  // namespace qxclass
