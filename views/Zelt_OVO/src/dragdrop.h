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
#include "qx/oledrag.h"
#include "qx/ui/oledrop.h"

class QWidget;

namespace ovo {

// The format number of "IOrbitVO_DataSource", registered once.
CLIPFORMAT ovoDragFormat();
// The format the source offers and the target asks for.
FORMATETC ovoDragFormatEtc();

class COV_DODataSource final : public qx::DispatchImpl<COV_DODataSource, IOrbitVO_DataSource, COV_DODataSource>,
                               public IDropSource,
                               public IDataObject,
                               private LiveObject {
 public:
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv);
  static qx::DispTable<COV_DODataSource> dispTable();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override;

  HRESULT get_OperType(ULONG* pVal) override;
  HRESULT put_OperType(ULONG newVal) override;

  HRESULT QueryContinueDrag(BOOL fEscapePressed, DWORD grfKeyState) override;
  HRESULT GiveFeedback(DWORD dwEffect) override;

  HRESULT GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) override;
  HRESULT GetDataHere(FORMATETC* pformatetc, STGMEDIUM* pmedium) override;
  HRESULT QueryGetData(FORMATETC* pformatetc) override;
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  // The one format, for reading (DATADIR_GET); E_NOTIMPL for DATADIR_SET.
  HRESULT EnumFormatEtc(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc) override;
  HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  COV_DODataSource() = default;
  ~COV_DODataSource() = default;

  std::atomic<ULONG> refs_{1};
  ULONG operType_ = OV_OPER_LOAD_DATA;
};

class COV_DODataTarget final : public qx::DispatchImpl<COV_DODataTarget, IOrbitVO_DataTarget, COV_DODataTarget>,
                               public IDropTarget,
                               private LiveObject {
 public:
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv);
  static qx::DispTable<COV_DODataTarget> dispTable();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override;

  HRESULT get_OperType(ULONG* pVal) override;
  HRESULT put_OperType(ULONG newVal) override;

  HRESULT DragEnter(IDataObject* pDataObj, DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) override;
  HRESULT DragOver(DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) override;
  HRESULT DragLeave() override;
  HRESULT Drop(IDataObject* pDataObj, DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) override;

 private:
  COV_DODataTarget() = default;
  ~COV_DODataTarget() = default;

  std::atomic<ULONG> refs_{1};
  ULONG operType_ = OV_OPER_LOAD_DATA;
  DWORD entered_ = DROPEFFECT_NONE;  // what DragEnter decided for the object being dragged
};

// RegisterDragDrop of the window, with drags of other processes refused before the target sees
// them; RevokeLocalDropTarget ends both.
HRESULT RegisterLocalDropTarget(QWidget* window, IDropTarget* target);
HRESULT RevokeLocalDropTarget(QWidget* window);

}  // namespace ovo
