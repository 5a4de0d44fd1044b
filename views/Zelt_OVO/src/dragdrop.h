// The drag data source and drop target of orbits (Zelt_OVO.OrbitVO_DataSource,
// Zelt_OVO.OrbitVO_DataTarget).
//
// The data are one stream of the clipboard format "IOrbitVO_DataSource", aspect content, holding
// the operation as 4 bytes little-endian. The target answers a move only for its own operation and
// changes no data itself; DragOver answers what DragEnter decided for the data object (a refused
// object stays refused while it is dragged over the window). A window of the control takes drops
// only from drags this process started (RegisterLocalDropTarget).
#pragma once

#include "Zelt_OVO/Zelt_OVO.h"
#include "module.h"
#include "qxchart/operdrag.h"
#include "qx/ui/oledrop.h"

class QWidget;

namespace ovo {

// The format number of "IOrbitVO_DataSource", registered once.
CLIPFORMAT ovoDragFormat();
// The format the source offers and the target asks for.
FORMATETC ovoDragFormatEtc();

// The format of the orbit drags.
const qx::chart::OperDragFormat& ovoDragFormatOf();

class COV_DODataSource final : public qx::DispatchImpl<COV_DODataSource, IOrbitVO_DataSource, COV_DODataSource>,
                               public qx::chart::COperDragSource,
                               private LiveObject {
 public:
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv);
  static qx::DispTable<COV_DODataSource> dispTable();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override;

  HRESULT get_OperType(ULONG* pVal) override { return GetOperType(pVal); }
  HRESULT put_OperType(ULONG newVal) override { return SetOperType(newVal), S_OK; }

 private:
  COV_DODataSource() : COperDragSource(ovoDragFormatOf(), OV_OPER_LOAD_DATA) {}
  ~COV_DODataSource() override = default;

  std::atomic<ULONG> refs_{1};
};

class COV_DODataTarget final : public qx::DispatchImpl<COV_DODataTarget, IOrbitVO_DataTarget, COV_DODataTarget>,
                               public qx::chart::COperDropTarget,
                               private LiveObject {
 public:
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv);
  static qx::DispTable<COV_DODataTarget> dispTable();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override;

  HRESULT get_OperType(ULONG* pVal) override { return GetOperType(pVal); }
  HRESULT put_OperType(ULONG newVal) override { return SetOperType(newVal), S_OK; }

 private:
  COV_DODataTarget() : COperDropTarget(ovoDragFormatOf(), OV_OPER_LOAD_DATA) {}
  ~COV_DODataTarget() override = default;

  std::atomic<ULONG> refs_{1};
};

// RegisterDragDrop of the window, with drags of other processes refused before the target sees
// them; RevokeLocalDropTarget ends both.
HRESULT RegisterLocalDropTarget(QWidget* window, IDropTarget* target);
HRESULT RevokeLocalDropTarget(QWidget* window);

}  // namespace ovo
