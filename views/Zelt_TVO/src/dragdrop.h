// The drag data source and drop target of measures (Zelt_TVO.ZadudAR_DataSource,
// Zelt_TVO.ZadudAR_DataTarget) on the view controls' shared source and target: one stream of
// the clipboard format "ZadudAR_Data", aspect content, holding the operation as 4 bytes
// little-endian. The target answers a move only for its own operation and changes no data itself.
#pragma once

#include <atomic>

#include "Zelt_TVO/Zelt_TVO.h"
#include "module.h"
#include "qxchart/operdrag.h"

namespace tvo {

// The format of the measure drags, registered once.
const qx::chart::OperDragFormat& tvoDragFormatOf();

class CZadudAR_DataSource final : public qx::DispatchImpl<CZadudAR_DataSource, IZadudAR_DataSource, CZadudAR_DataSource>,
                                  public qx::chart::COperDragSource,
                                  private LiveObject {
 public:
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv);
  static qx::DispTable<CZadudAR_DataSource> dispTable();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override;

  // E_INVALIDARG for a missing pointer.
  HRESULT get_OperType(ULONG* pVal) override { return pVal ? GetOperType(pVal) : E_INVALIDARG; }
  HRESULT put_OperType(ULONG newVal) override { return SetOperType(newVal), S_OK; }

 private:
  CZadudAR_DataSource() : COperDragSource(tvoDragFormatOf(), OPER_DELETE_MEASURE) {}
  ~CZadudAR_DataSource() override = default;

  std::atomic<ULONG> refs_{1};
};

class CZadudAR_DataTarget final : public qx::DispatchImpl<CZadudAR_DataTarget, IZadudAR_DataTarget, CZadudAR_DataTarget>,
                                  public qx::chart::COperDropTarget,
                                  private LiveObject {
 public:
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv);
  static qx::DispTable<CZadudAR_DataTarget> dispTable();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override;

  HRESULT get_OperType(ULONG* pVal) override { return pVal ? GetOperType(pVal) : E_INVALIDARG; }
  HRESULT put_OperType(ULONG newVal) override { return SetOperType(newVal), S_OK; }

 private:
  CZadudAR_DataTarget() : COperDropTarget(tvoDragFormatOf(), OPER_ADD_MEASURE) {}
  ~CZadudAR_DataTarget() override = default;

  std::atomic<ULONG> refs_{1};
};

}  // namespace tvo
