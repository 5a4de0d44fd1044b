// The drag data source and drop target of signals (Zelt_SVO.Svo_DataSource, Zelt_SVO.Svo_DataTarget).
//
// The data are one stream of the clipboard format "ISvo_DataSource", aspect content, holding the
// operation as 4 bytes little-endian. The target answers a move only for its own operation and
// changes no data itself; DragOver answers what DragEnter decided for the data object (a refused
// object stays refused while it is dragged over the window).
#pragma once

#include "Zelt_SVO/Zelt_SVO.h"
#include "qxchart/operdrag.h"
#include "viewprop.h"

namespace svo {

// The format number of "ISvo_DataSource", registered once.
CLIPFORMAT svoDragFormat();
// The format the source offers and the target asks for.
FORMATETC svoDragFormatEtc();

// The format of the signal drags.
const qx::chart::OperDragFormat& svoDragFormatOf();

class CSV_DODataSource final : public qx::DispatchImpl<CSV_DODataSource, ISvo_DataSource, CSV_DODataSource>,
                               public qx::chart::COperDragSource,
                               private LiveObject {
 public:
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv);
  static qx::DispTable<CSV_DODataSource> dispTable();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override;

  HRESULT get_operType(ULONG* pVal) override { return GetOperType(pVal); }
  HRESULT put_operType(ULONG newVal) override { return SetOperType(newVal), S_OK; }

 private:
  CSV_DODataSource() : COperDragSource(svoDragFormatOf(), OPER_ADD_SIGNAL) {}
  ~CSV_DODataSource() override = default;

  std::atomic<ULONG> refs_{1};
};

class CSV_DODataTarget final : public qx::DispatchImpl<CSV_DODataTarget, ISvo_DataTarget, CSV_DODataTarget>,
                               public qx::chart::COperDropTarget,
                               private LiveObject {
 public:
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv);
  static qx::DispTable<CSV_DODataTarget> dispTable();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override;

  HRESULT get_operType(ULONG* pVal) override { return GetOperType(pVal); }
  HRESULT put_operType(ULONG newVal) override { return SetOperType(newVal), S_OK; }

 private:
  CSV_DODataTarget() : COperDropTarget(svoDragFormatOf(), OPER_ADD_SIGNAL) {}
  ~CSV_DODataTarget() override = default;

  std::atomic<ULONG> refs_{1};
};

}  // namespace svo
