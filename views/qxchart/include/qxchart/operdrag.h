// The drag data source and drop target the view controls share: the data are one stream of the
// control's clipboard format, aspect content, holding the operation as 4 bytes little-endian.
// The target answers a move only for its own operation and changes no data itself; DragOver
// answers what DragEnter decided for the data object (a refused object stays refused while it is
// dragged over the window).
//
// A control's source and target derive from these, add their automation interface (the
// operation's get and put) and supply IUnknown.
#pragma once

#include "qx/oledrag.h"

namespace qx::chart {

// The format of a control's drags, registered once per name.
class OperDragFormat {
 public:
  explicit OperDragFormat(const char* name) : name_(name) {}
  CLIPFORMAT format() const;
  FORMATETC formatEtc() const { return FORMATETC{format(), nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM}; }

 private:
  const char* name_;
};

class COperDragSource : public IDropSource, public IDataObject {
 public:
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

 protected:
  COperDragSource(const OperDragFormat& format, ULONG operType) : format_(format), operType_(operType) {}
  virtual ~COperDragSource() = default;
  HRESULT GetOperType(ULONG* pVal) const;
  void SetOperType(ULONG v) { operType_ = v; }

 private:
  const OperDragFormat& format_;
  ULONG operType_;
};

class COperDropTarget : public IDropTarget {
 public:
  HRESULT DragEnter(IDataObject* pDataObj, DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) override;
  HRESULT DragOver(DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) override;
  HRESULT DragLeave() override;
  HRESULT Drop(IDataObject* pDataObj, DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) override;

 protected:
  COperDropTarget(const OperDragFormat& format, ULONG operType) : format_(format), operType_(operType) {}
  virtual ~COperDropTarget() = default;
  HRESULT GetOperType(ULONG* pVal) const;
  void SetOperType(ULONG v) { operType_ = v; }

 private:
  const OperDragFormat& format_;
  ULONG operType_;
  DWORD entered_ = DROPEFFECT_NONE;  // what DragEnter decided for the object being dragged
};

}  // namespace qx::chart
