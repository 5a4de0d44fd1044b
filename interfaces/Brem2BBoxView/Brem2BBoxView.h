// Brem2BBoxView: the black-box record viewer. The manager interface of the viewer control, the
// machine and point description objects a host fills and hands to it, and the viewer's codes.
#pragma once

#include "qx/dispatch.h"
#include "qx/guid.h"
#include "qx/storage.h"
#include "qx/unknown.h"

// ---- codes of the viewer ----
inline constexpr HRESULT BBOX_E_TAG_RANGE = static_cast<HRESULT>(0xEF010001);       // "Tag range mismatch"
inline constexpr HRESULT BBOX_E_TAG_MISSING = static_cast<HRESULT>(0xEF010002);     // "Tag not found"
inline constexpr HRESULT BBOX_E_CONFIG = static_cast<HRESULT>(0xEF010003);          // configuration mismatch
inline constexpr HRESULT BBOX_E_FILE_NAME = static_cast<HRESULT>(0xEF010004);       // unparsable file name
inline constexpr HRESULT BBOX_E_INITIALIZED = static_cast<HRESULT>(0xEF010005);
inline constexpr HRESULT BBOX_E_NOT_INITIALIZED = static_cast<HRESULT>(0xEF010006);
inline constexpr HRESULT BBOX_E_POINT_OPEN = static_cast<HRESULT>(0xEF010007);
inline constexpr HRESULT BBOX_E_POINT_NOT_OPEN = static_cast<HRESULT>(0xEF010008);
inline constexpr HRESULT BBOX_E_MACHINE_NOT_OPEN = static_cast<HRESULT>(0xEF010009);
inline constexpr HRESULT BBOX_E_MACHINE_OPEN = static_cast<HRESULT>(0xEF01000A);
inline constexpr HRESULT BBOX_E_TAG_CORRUPTED = static_cast<HRESULT>(0xEF01000B);
inline constexpr HRESULT BBOX_E_NO_TAG_DATA = static_cast<HRESULT>(0xEF01000C);
// Success code of an operation that stopped early because of a cancel or a stop.
inline constexpr HRESULT BBOX_S_STOPPED = static_cast<HRESULT>(0x00040000);

// ---- library, application and classes ----
DEFINE_GUID(LIBID_Brem2BBoxViewLib, 0x440716AF, 0x615C, 0x41B5, 0x87, 0xE7, 0x40, 0xFF, 0xB2, 0x6F, 0x5F, 0xBA);
DEFINE_GUID(APPID_Brem2BBoxView, 0xD2761EB7, 0xAB50, 0x49B6, 0xA3, 0xA8, 0x66, 0xD6, 0x1B, 0x56, 0x21, 0xCE);
DEFINE_GUID(CLSID_Brem2BBoxView, 0xC9876F2C, 0x68BD, 0x4EA5, 0xB4, 0xA9, 0x9C, 0x5E, 0x8E, 0x6D, 0x0C, 0xC3);
DEFINE_GUID(CLSID_Brem2BBoxView_Machine, 0x482EE43E, 0xF116, 0x41D3, 0xBE, 0x32, 0xDA, 0xBF, 0xA0, 0x2B, 0x31, 0xC5);
DEFINE_GUID(CLSID_Brem2BBoxView_Point, 0xE4D725F4, 0xBDDC, 0x4B18, 0xA8, 0xD7, 0xA6, 0x27, 0x7B, 0x30, 0x93, 0x90);

// ---- interfaces ----
// The machine train to show: the folder of its black-box files and its numbers.
struct IBrem2BBoxView_Machine : IUnknown {
  virtual HRESULT getCompanyID(QX_OUT ULONG* value) = 0;
  virtual HRESULT setCompanyID(QX_IN ULONG value) = 0;
  virtual HRESULT getPlantID(QX_OUT ULONG* value) = 0;
  virtual HRESULT setPlantID(QX_IN ULONG value) = 0;
  virtual HRESULT getShopID(QX_OUT ULONG* value) = 0;
  virtual HRESULT setShopID(QX_IN ULONG value) = 0;
  virtual HRESULT getMachineID(QX_OUT ULONG* value) = 0;
  virtual HRESULT setMachineID(QX_IN ULONG value) = 0;
  // A new copy in task memory (the caller frees it with CoTaskMemFree); "" without a path.
  virtual HRESULT getBBoxDataPath(QX_OUT LPWSTR* path) = 0;
  virtual HRESULT setBBoxDataPath(QX_IN LPCWSTR path) = 0;

 protected:
  ~IBrem2BBoxView_Machine() = default;
};
QX_DECLARE_IID(IBrem2BBoxView_Machine, 0x3E6ABB85, 0x4CC8, 0x48A6, 0xA9, 0x1C, 0x29, 0x75, 0x9E, 0x5A, 0xDC, 0x67);

// The measurement point to show: logical number, direction and tag-name suffix.
struct IBrem2BBoxView_Point : IUnknown {
  virtual HRESULT getLogicNum(QX_OUT BYTE* value) = 0;
  virtual HRESULT setLogicNum(QX_IN BYTE value) = 0;
  virtual HRESULT getDirectionID(QX_OUT ULONG* value) = 0;
  virtual HRESULT setDirectionID(QX_IN ULONG value) = 0;
  // A new block of 8 bytes in task memory: the four UTF-16 units of the suffix.
  virtual HRESULT getSuffix(QX_OUT LPWSTR* suffix) = 0;
  // Keeps at most three characters.
  virtual HRESULT setSuffix(QX_IN LPCWSTR suffix) = 0;

 protected:
  ~IBrem2BBoxView_Point() = default;
};
QX_DECLARE_IID(IBrem2BBoxView_Point, 0x6E552D8E, 0x9DA8, 0x4AB0, 0x91, 0x3B, 0xDA, 0x9B, 0xB2, 0x38, 0x7D, 0x5D);

// The viewer control's dispatch interface (its error information names it): the stock property
// Enabled, -1 or 0.
inline constexpr DISPID DISPID_BBOX_ENABLED = -514;
struct IBrem2BBoxView : IDispatch {
  virtual HRESULT get_Enabled(QX_OUT VARIANT_BOOL* pbool) = 0;  // DISPID -514
  virtual HRESULT put_Enabled(QX_IN VARIANT_BOOL vbool) = 0;    // DISPID -514

 protected:
  ~IBrem2BBoxView() = default;
};
QX_DECLARE_IID(IBrem2BBoxView, 0xA4535C7B, 0x0932, 0x4A2D, 0x9A, 0x08, 0x68, 0x73, 0xD9, 0xC7, 0xAB, 0x86);

// The viewer's manager: the machine and point to show. Failures carry error information.
struct IBrem2BBoxViewMgr : IUnknown {
  virtual HRESULT Initialize(QX_IN IUnknown* pParams, QX_IN IStorage* pStg, QX_IN ULONG lcid) = 0;
  virtual HRESULT Finalize(QX_IN IStorage* pStg) = 0;
  virtual HRESULT OpenMachineView(QX_IN IUnknown* pMachine, QX_IN IStorage* pStg) = 0;
  virtual HRESULT CloseMachineView(QX_IN IStorage* pStg) = 0;
  virtual HRESULT OpenPointView(QX_IN IUnknown* pPoint, QX_IN IStorage* pStg) = 0;
  virtual HRESULT ClosePointView(QX_IN IStorage* pStg) = 0;
  virtual HRESULT Cancel() = 0;

 protected:
  ~IBrem2BBoxViewMgr() = default;
};
QX_DECLARE_IID(IBrem2BBoxViewMgr, 0x32670957, 0x07CA, 0x413E, 0x9B, 0xE5, 0xB4, 0x58, 0x78, 0xD9, 0xFE, 0xC3);

// The control's events (a dispinterface, fired through IDispatch::Invoke as methods):
//   OnState(BBoxState state) 1, OnStateProgress(BSTR, unsigned char) 2 (never fired),
//   OnCanceled() 3 (never fired), OnError(long hr, BSTR text) 4, OnNextFile(BSTR path) 5.
DEFINE_GUID(DIID__IBrem2BBoxViewEvents, 0xF8CCFFAB, 0x4936, 0x483C, 0x8E, 0x84, 0x83, 0x09, 0x97, 0x0F, 0x05, 0xF6);
inline constexpr DISPID DISPID_STATE = 1;
inline constexpr DISPID DISPID_STATE_PROGRESS = 2;
inline constexpr DISPID DISPID_CANCELED = 3;
inline constexpr DISPID DISPID_ERROR = 4;
inline constexpr DISPID DISPID_NEXT_FILE = 5;
