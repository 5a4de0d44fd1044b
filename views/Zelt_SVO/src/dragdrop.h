// The drag data source and drop target of signals (Zelt_SVO.Svo_DataSource, Zelt_SVO.Svo_DataTarget).
//
// The data are one stream of the clipboard format "ISvo_DataSource", aspect content, holding the
// operation as 4 bytes little-endian. The target answers a move only for its own operation and
// changes no data itself; DragOver answers what DragEnter decided for the data object (a refused
// object stays refused while it is dragged over the window).
#pragma once

#include "Zelt_SVO/Zelt_SVO.h"
#include "qx/oledrag.h"
#include "viewprop.h"

namespace svo {

// The format number of "ISvo_DataSource", registered once.
CLIPFORMAT svoDragFormat();
// The format the source offers and the target asks for.
FORMATETC svoDragFormatEtc();

class CSV_DODataSource final : public qx::DispatchImpl<CSV_DODataSource, ISvo_DataSource, CSV_DODataSource>,
                               public IDropSource,
                               public IDataObject,
                               private LiveObject {
 public:
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv);
  static qx::DispTable<CSV_DODataSource> dispTable();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override;

  HRESULT get_operType(ULONG* pVal) override;
  HRESULT put_operType(ULONG newVal) override;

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
  CSV_DODataSource() = default;
  ~CSV_DODataSource() = default;

  std::atomic<ULONG> refs_{1};
  ULONG operType_ = OPER_ADD_SIGNAL;
};

class CSV_DODataTarget final : public qx::DispatchImpl<CSV_DODataTarget, ISvo_DataTarget, CSV_DODataTarget>,
                               public IDropTarget,
                               private LiveObject {
 public:
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv);
  static qx::DispTable<CSV_DODataTarget> dispTable();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override;

  HRESULT get_operType(ULONG* pVal) override;
  HRESULT put_operType(ULONG newVal) override;

  HRESULT DragEnter(IDataObject* pDataObj, DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) override;
  HRESULT DragOver(DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) override;
  HRESULT DragLeave() override;
  HRESULT Drop(IDataObject* pDataObj, DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) override;

 private:
  CSV_DODataTarget() = default;
  ~CSV_DODataTarget() = default;

  std::atomic<ULONG> refs_{1};
  ULONG operType_ = OPER_ADD_SIGNAL;
  DWORD entered_ = DROPEFFECT_NONE;  // what DragEnter decided for the object being dragged
};

}  // namespace svo
