// Brem2BBoxView: the black-box record viewer. The manager interface of the viewer control, the
// machine and point description objects a host fills and hands to it, and the viewer's codes.
#pragma once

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

// ---- classes ----
DEFINE_GUID(CLSID_Brem2BBoxView_Machine, 0x482EE43E, 0xF116, 0x41D3, 0xBE, 0x32, 0xDA, 0xBF, 0xA0, 0x2B, 0x31, 0xC5);
DEFINE_GUID(CLSID_Brem2BBoxView_Point, 0xE4D725F4, 0xBDDC, 0x4B18, 0xA8, 0xD7, 0xA6, 0x27, 0x7B, 0x30, 0x93, 0x90);

// ---- interfaces ----
// The machine train to show: the folder of its black-box files and its numbers.
struct IBrem2BBoxView_Machine : IUnknown {
  virtual HRESULT getCompanyID(ULONG* value) = 0;
  virtual HRESULT setCompanyID(ULONG value) = 0;
  virtual HRESULT getPlantID(ULONG* value) = 0;
  virtual HRESULT setPlantID(ULONG value) = 0;
  virtual HRESULT getShopID(ULONG* value) = 0;
  virtual HRESULT setShopID(ULONG value) = 0;
  virtual HRESULT getMachineID(ULONG* value) = 0;
  virtual HRESULT setMachineID(ULONG value) = 0;
  // A new copy in task memory (the caller frees it with CoTaskMemFree); "" without a path.
  virtual HRESULT getBBoxDataPath(LPWSTR* path) = 0;
  virtual HRESULT setBBoxDataPath(LPCWSTR path) = 0;

 protected:
  ~IBrem2BBoxView_Machine() = default;
};
QX_DECLARE_IID(IBrem2BBoxView_Machine, 0x3E6ABB85, 0x4CC8, 0x48A6, 0xA9, 0x1C, 0x29, 0x75, 0x9E, 0x5A, 0xDC, 0x67);

// The measurement point to show: logical number, direction and tag-name suffix.
struct IBrem2BBoxView_Point : IUnknown {
  virtual HRESULT getLogicNum(BYTE* value) = 0;
  virtual HRESULT setLogicNum(BYTE value) = 0;
  virtual HRESULT getDirectionID(ULONG* value) = 0;
  virtual HRESULT setDirectionID(ULONG value) = 0;
  // A new block of 8 bytes in task memory: the four UTF-16 units of the suffix.
  virtual HRESULT getSuffix(LPWSTR* suffix) = 0;
  // Keeps at most three characters.
  virtual HRESULT setSuffix(LPCWSTR suffix) = 0;

 protected:
  ~IBrem2BBoxView_Point() = default;
};
QX_DECLARE_IID(IBrem2BBoxView_Point, 0x6E552D8E, 0x9DA8, 0x4AB0, 0x91, 0x3B, 0xDA, 0x9B, 0xB2, 0x38, 0x7D, 0x5D);

// The viewer control's dispatch interface; its error information names it.
DEFINE_GUID(IID_IBrem2BBoxView, 0xA4535C7B, 0x0932, 0x4A2D, 0x9A, 0x08, 0x68, 0x73, 0xD9, 0xC7, 0xAB, 0x86);

// The viewer's manager: the machine and point to show. Failures carry error information.
struct IBrem2BBoxViewMgr : IUnknown {
  virtual HRESULT Initialize(IUnknown* pParams, IStorage* pStg, ULONG lcid) = 0;
  virtual HRESULT Finalize(IStorage* pStg) = 0;
  virtual HRESULT OpenMachineView(IUnknown* pMachine, IStorage* pStg) = 0;
  virtual HRESULT CloseMachineView(IStorage* pStg) = 0;
  virtual HRESULT OpenPointView(IUnknown* pPoint, IStorage* pStg) = 0;
  virtual HRESULT ClosePointView(IStorage* pStg) = 0;
  virtual HRESULT Cancel() = 0;

 protected:
  ~IBrem2BBoxViewMgr() = default;
};
QX_DECLARE_IID(IBrem2BBoxViewMgr, 0x32670957, 0x07CA, 0x413E, 0x9B, 0xE5, 0xB4, 0x58, 0x78, 0xD9, 0xFE, 0xC3);
