// OLE data transfer and drag and drop: clipboard formats, FORMATETC / STGMEDIUM, the data object,
// its format enumerator, the drop source and the drop target.
//
// Only what moving objects between views needs: clipboard formats registered by name (one
// number per name for the life of the process, shared by every module), and the four interfaces
// with their usual slot order and codes. Moving the data between windows (the Qt side) is in
// qxplatformui, qx/ui/oledrop.h.
#pragma once

#include "qx/storage.h"
#include "qx/unknown.h"

using CLIPFORMAT = WORD;

struct POINTL {
  LONG x;
  LONG y;
};

struct DVTARGETDEVICE;

enum DVASPECT : DWORD {
  DVASPECT_CONTENT = 1,
  DVASPECT_THUMBNAIL = 2,
  DVASPECT_ICON = 4,
  DVASPECT_DOCPRINT = 8,
};

enum TYMED : DWORD {
  TYMED_NULL = 0,
  TYMED_HGLOBAL = 1,
  TYMED_FILE = 2,
  TYMED_ISTREAM = 4,
  TYMED_ISTORAGE = 8,
  TYMED_GDI = 16,
  TYMED_MFPICT = 32,
  TYMED_ENHMF = 64,
};

enum DATADIR : DWORD {
  DATADIR_GET = 1,
  DATADIR_SET = 2,
};

struct FORMATETC {
  CLIPFORMAT cfFormat;
  DVTARGETDEVICE* ptd;
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
};

struct STGMEDIUM {
  DWORD tymed;
  union {
    HGLOBAL hGlobal;
    LPOLESTR lpszFileName;
    IStream* pstm;
    IStorage* pstg;
  };
  IUnknown* pUnkForRelease;
};

// Releases what a medium holds (the stream or storage, or through pUnkForRelease) and empties it.
void ReleaseStgMedium(QX_IN STGMEDIUM* pmedium);

// Drop effects.
inline constexpr DWORD DROPEFFECT_NONE = 0;
inline constexpr DWORD DROPEFFECT_COPY = 1;
inline constexpr DWORD DROPEFFECT_MOVE = 2;
inline constexpr DWORD DROPEFFECT_LINK = 4;

// Key state bits.
inline constexpr DWORD MK_LBUTTON = 0x0001;
inline constexpr DWORD MK_RBUTTON = 0x0002;
inline constexpr DWORD MK_SHIFT = 0x0004;
inline constexpr DWORD MK_CONTROL = 0x0008;
inline constexpr DWORD MK_MBUTTON = 0x0010;

inline constexpr HRESULT DRAGDROP_S_DROP = static_cast<HRESULT>(0x00040100u);
inline constexpr HRESULT DRAGDROP_S_CANCEL = static_cast<HRESULT>(0x00040101u);
inline constexpr HRESULT DRAGDROP_S_USEDEFAULTCURSORS = static_cast<HRESULT>(0x00040102u);
inline constexpr HRESULT DATA_S_SAMEFORMATETC = static_cast<HRESULT>(0x00040130u);
inline constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064u);
inline constexpr HRESULT DV_E_DVTARGETDEVICE = static_cast<HRESULT>(0x80040065u);
inline constexpr HRESULT DV_E_STGMEDIUM = static_cast<HRESULT>(0x80040066u);
inline constexpr HRESULT DV_E_LINDEX = static_cast<HRESULT>(0x80040068u);
inline constexpr HRESULT DV_E_TYMED = static_cast<HRESULT>(0x80040069u);
inline constexpr HRESULT DV_E_DVASPECT = static_cast<HRESULT>(0x8004006Bu);

// The number of a clipboard format named `name` (0xC000 and up), the same number for the same
// name (compared without regard to ASCII case) everywhere in the process; 0 for a null or empty
// name or when the 0x3FFF numbers are used up. Thread-safe.
UINT RegisterClipboardFormatW(QX_IN LPCWSTR name);
// The same for a narrow name, each byte one character (Latin-1): the same number as the wide name.
UINT RegisterClipboardFormatA(QX_IN LPCSTR name);
// The name of a registered format, copied with its terminator into name (at most cchMax units);
// the characters copied without the terminator, 0 when the format is not registered.
int GetClipboardFormatNameW(QX_IN UINT format, QX_OUT LPWSTR name, QX_IN int cchMax);

struct IEnumFORMATETC : IUnknown {
  virtual HRESULT Next(QX_IN ULONG celt, QX_OUT FORMATETC* rgelt, QX_OUT ULONG* pceltFetched) = 0;  // method 3
  virtual HRESULT Skip(QX_IN ULONG celt) = 0;                                                     // method 4
  virtual HRESULT Reset() = 0;                                                                    // method 5
  virtual HRESULT Clone(QX_OUT IEnumFORMATETC** ppenum) = 0;                                      // method 6

 protected:
  ~IEnumFORMATETC() = default;
};
QX_DECLARE_IID(IEnumFORMATETC, 0x00000103, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IAdviseSink;
struct IEnumSTATDATA;

struct IDataObject : IUnknown {
  virtual HRESULT GetData(QX_IN FORMATETC* pformatetcIn, QX_OUT STGMEDIUM* pmedium) = 0;         // method 3
  virtual HRESULT GetDataHere(QX_IN FORMATETC* pformatetc, QX_INOUT STGMEDIUM* pmedium) = 0;     // method 4
  virtual HRESULT QueryGetData(QX_IN FORMATETC* pformatetc) = 0;                                 // method 5
  virtual HRESULT GetCanonicalFormatEtc(QX_IN FORMATETC* pformatectIn, QX_OUT FORMATETC* pformatetcOut) = 0;
  virtual HRESULT SetData(QX_IN FORMATETC* pformatetc, QX_IN STGMEDIUM* pmedium, QX_IN BOOL fRelease) = 0;
  virtual HRESULT EnumFormatEtc(QX_IN DWORD dwDirection, QX_OUT IEnumFORMATETC** ppenumFormatEtc) = 0;
  virtual HRESULT DAdvise(QX_IN FORMATETC* pformatetc, QX_IN DWORD advf, QX_IN IAdviseSink* pAdvSink,
                          QX_OUT DWORD* pdwConnection) = 0;
  virtual HRESULT DUnadvise(QX_IN DWORD dwConnection) = 0;
  virtual HRESULT EnumDAdvise(QX_OUT IEnumSTATDATA** ppenumAdvise) = 0;

 protected:
  ~IDataObject() = default;
};
QX_DECLARE_IID(IDataObject, 0x0000010E, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IDropSource : IUnknown {
  virtual HRESULT QueryContinueDrag(QX_IN BOOL fEscapePressed, QX_IN DWORD grfKeyState) = 0;  // method 3
  virtual HRESULT GiveFeedback(QX_IN DWORD dwEffect) = 0;                                    // method 4

 protected:
  ~IDropSource() = default;
};
QX_DECLARE_IID(IDropSource, 0x00000121, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IDropTarget : IUnknown {
  virtual HRESULT DragEnter(QX_IN IDataObject* pDataObj, QX_IN DWORD grfKeyState, QX_IN POINTL pt,
                            QX_INOUT DWORD* pdwEffect) = 0;                                           // method 3
  virtual HRESULT DragOver(QX_IN DWORD grfKeyState, QX_IN POINTL pt, QX_INOUT DWORD* pdwEffect) = 0;  // method 4
  virtual HRESULT DragLeave() = 0;                                                                     // method 5
  virtual HRESULT Drop(QX_IN IDataObject* pDataObj, QX_IN DWORD grfKeyState, QX_IN POINTL pt,
                       QX_INOUT DWORD* pdwEffect) = 0;  // method 6

 protected:
  ~IDropTarget() = default;
};
QX_DECLARE_IID(IDropTarget, 0x00000122, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
