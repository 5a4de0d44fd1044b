// The upper levels of the plant tree: plants (table TPLANTS), divisions, machine shops and
// stations (TSEGMENTS), machines (TMACHINES), and the multi-channel point that groups the channels
// of one measuring place.
//
// Every node but the multi-channel point keeps one row through its structure part. A new node
// (and a copy) takes the decimal text of its tag number as its code and its tag number as its
// identity; it fills the identities of the rows it refers to from its ancestors. A linked plant,
// segment or machine shares the template of the object it links to and writes no table.
//
// The plant and the machine receive the notice that a descendant's state word changed
// (INodeStateChangedNotify): the region states are recomputed from the descendant up to the node;
// a machine passes the notice on to its plant with its own OBJID, and the plant sets its own state
// word again so that the container reports it.
#pragma once

#include "nodes/dbnode.h"
#include "qxclass/nodes.h"
#include "template/contobjt.h"

namespace qxclass {

// The text comment lines that say where a node's data live.
void WriteNodeHeader(ITextEncoder* pEncoder, bool bLinked, LPCWSTR pszTable, LPCWSTR pszTemplateClass);

class TPlantNode : public TDBNodeBase, public INodeStateChangedNotify {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InitObject(DWORD dwMode) override;
  void FinalRelease() override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;

  HRESULT Db_RefreshNameAndTag(DWORD dwMode) override;
  const CLSID* GetDbObjectClsid() override;
  const CLSID* GetTemplateClsid() override;
  const IID* GetTemplateIid() override;
  const CLSID* GetDictPropClsid() override;
  const IID* GetDictPropIid() override;
  DWORD GetStorageFlag() override;
  HRESULT Db_ResetTemplate(IStructTemplate* pTemplate) override;

  // INodeStateChangedNotify
  HRESULT NodeStateChanged(const OBJID* pDescendant) override;

 protected:
  TPlantNode() = default;

 private:
  IUnknown* m_pDeleteInner = nullptr;  // the aggregated inspection deletion (counted)
};

class TSegmentNode : public TDBNodeBase {
 public:
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;

  HRESULT Db_RefreshNameAndTag(DWORD dwMode) override;
  const CLSID* GetDbObjectClsid() override;
  const CLSID* GetTemplateClsid() override;
  const IID* GetTemplateIid() override;
  const CLSID* GetDictPropClsid() override;
  const IID* GetDictPropIid() override;
  DWORD GetStorageFlag() override;
  HRESULT Db_FillParentIds(IStructTemplate* pTemplate) override;
  HRESULT Db_ResetTemplate(IStructTemplate* pTemplate) override;
  std::vector<ArchivedColumn> Db_ArchivedColumns() override;

 protected:
  TSegmentNode() = default;
};

// The machine shop ("Segment"): its settings are an enumeration kept as the object's user
// property 0; its text holds only that and the common keys.
class TDataSourceSegmentNode : public TSegmentNode {
 public:
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;

 protected:
  TDataSourceSegmentNode() = default;
};

class TMachineNode : public TDBNodeBase, public INodeStateChangedNotify {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;

  HRESULT Db_RefreshNameAndTag(DWORD dwMode) override;
  const CLSID* GetDbObjectClsid() override;
  const CLSID* GetTemplateClsid() override;
  const IID* GetTemplateIid() override;
  const CLSID* GetDictPropClsid() override;
  const IID* GetDictPropIid() override;
  DWORD GetStorageFlag() override;
  HRESULT Db_FillParentIds(IStructTemplate* pTemplate) override;
  HRESULT Db_ResetTemplate(IStructTemplate* pTemplate) override;
  std::vector<ArchivedColumn> Db_ArchivedColumns() override;

  // INodeStateChangedNotify
  HRESULT NodeStateChanged(const OBJID* pDescendant) override;
  // Completes the machine's dictionary view with its model and serial number.
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override;

 protected:
  TMachineNode() = default;
};

// A plain container object: everything that makes it a group is done by its neighbours.
class TMultiChanelPointNode : public TUnknownContainerObject {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InitObject(DWORD dwMode) override;
  HRESULT ReleaseContainer() override;
  void FinalRelease() override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;

 protected:
  TMultiChanelPointNode() = default;
};

QXCLASS_FINAL(TPlantNode);
QXCLASS_FINAL(TSegmentNode);
QXCLASS_FINAL(TDataSourceSegmentNode);
QXCLASS_FINAL(TMachineNode);
QXCLASS_FINAL(TMultiChanelPointNode);

}  // namespace qxclass
