// Component categories: the standard categories manager (ICatRegister, ICatInformation) over the
// registry, with the Windows key layout:
//   HKCR\Component Categories\{catid}            values named by the hex LCID ("409") = description
//   HKCR\CLSID\{clsid}\Implemented Categories\{catid}
//   HKCR\CLSID\{clsid}\Required Categories\{catid}
#pragma once

#include "qx/com.h"

inline constexpr HRESULT CAT_E_CATIDNOEXIST = static_cast<HRESULT>(0x80040160u);
inline constexpr HRESULT CAT_E_NODESCRIPTION = static_cast<HRESULT>(0x80040161u);

// Built in: CoCreateInstance finds it without the registry.
DEFINE_GUID(CLSID_StdComponentCategoriesMgr, 0x0002E005, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x46);

struct CATEGORYINFO {
  CATID catid;
  LCID lcid;
  OLECHAR szDescription[128];  // at most 127 characters and a terminator
};
using LPCATEGORYINFO = CATEGORYINFO*;

struct IEnumGUID : IUnknown {
  virtual HRESULT Next(QX_IN ULONG celt, QX_OUT QX_SIZE_IS(celt) GUID* rgelt, QX_OUT ULONG* pceltFetched) = 0;
  virtual HRESULT Skip(QX_IN ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(QX_OUT IEnumGUID** ppenum) = 0;

 protected:
  ~IEnumGUID() = default;
};
using IEnumCLSID = IEnumGUID;
using IEnumCATID = IEnumGUID;
using LPENUMGUID = IEnumGUID*;
QX_DECLARE_IID(IEnumGUID, 0x0002E000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
inline constexpr IID IID_IEnumCLSID = IID_IEnumGUID;
inline constexpr IID IID_IEnumCATID = IID_IEnumGUID;

struct IEnumCATEGORYINFO : IUnknown {
  virtual HRESULT Next(QX_IN ULONG celt, QX_OUT QX_SIZE_IS(celt) CATEGORYINFO* rgelt, QX_OUT ULONG* pceltFetched) = 0;
  virtual HRESULT Skip(QX_IN ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(QX_OUT IEnumCATEGORYINFO** ppenum) = 0;

 protected:
  ~IEnumCATEGORYINFO() = default;
};
QX_DECLARE_IID(IEnumCATEGORYINFO, 0x0002E011, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct ICatRegister : IUnknown {
  virtual HRESULT RegisterCategories(QX_IN ULONG cCategories, QX_IN QX_SIZE_IS(cCategories)
                                                                  CATEGORYINFO rgCategoryInfo[]) = 0;
  virtual HRESULT UnRegisterCategories(QX_IN ULONG cCategories, QX_IN QX_SIZE_IS(cCategories) CATID rgcatid[]) = 0;
  virtual HRESULT RegisterClassImplCategories(QX_IN REFCLSID rclsid, QX_IN ULONG cCategories,
                                              QX_IN QX_SIZE_IS(cCategories) CATID rgcatid[]) = 0;
  virtual HRESULT UnRegisterClassImplCategories(QX_IN REFCLSID rclsid, QX_IN ULONG cCategories,
                                                QX_IN QX_SIZE_IS(cCategories) CATID rgcatid[]) = 0;
  virtual HRESULT RegisterClassReqCategories(QX_IN REFCLSID rclsid, QX_IN ULONG cCategories,
                                             QX_IN QX_SIZE_IS(cCategories) CATID rgcatid[]) = 0;
  virtual HRESULT UnRegisterClassReqCategories(QX_IN REFCLSID rclsid, QX_IN ULONG cCategories,
                                               QX_IN QX_SIZE_IS(cCategories) CATID rgcatid[]) = 0;

 protected:
  ~ICatRegister() = default;
};
QX_DECLARE_IID(ICatRegister, 0x0002E012, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// A count of (ULONG)-1 means "whatever the class implements" (cImplemented) or "whatever it
// requires" (cRequired). A class matches when it implements at least one of rgcatidImpl and every
// category it requires is in rgcatidReq.
struct ICatInformation : IUnknown {
  virtual HRESULT EnumCategories(QX_IN LCID lcid, QX_OUT IEnumCATEGORYINFO** ppenumCategoryInfo) = 0;
  // The description in lcid, else in the same primary language, else CAT_E_NODESCRIPTION;
  // CAT_E_CATIDNOEXIST for an unknown category. *pszDesc is task memory.
  virtual HRESULT GetCategoryDesc(QX_IN REFCATID rcatid, QX_IN LCID lcid, QX_OUT LPWSTR* pszDesc) = 0;
  virtual HRESULT EnumClassesOfCategories(QX_IN ULONG cImplemented, QX_IN QX_SIZE_IS(cImplemented)
                                                                       const CATID rgcatidImpl[],
                                          QX_IN ULONG cRequired, QX_IN QX_SIZE_IS(cRequired) const CATID rgcatidReq[],
                                          QX_OUT IEnumGUID** ppenumClsid) = 0;
  // S_OK when the class matches, S_FALSE when not.
  virtual HRESULT IsClassOfCategories(QX_IN REFCLSID rclsid, QX_IN ULONG cImplemented,
                                      QX_IN QX_SIZE_IS(cImplemented) const CATID rgcatidImpl[], QX_IN ULONG cRequired,
                                      QX_IN QX_SIZE_IS(cRequired) const CATID rgcatidReq[]) = 0;
  virtual HRESULT EnumImplCategoriesOfClass(QX_IN REFCLSID rclsid, QX_OUT IEnumGUID** ppenumCatid) = 0;
  virtual HRESULT EnumReqCategoriesOfClass(QX_IN REFCLSID rclsid, QX_OUT IEnumGUID** ppenumCatid) = 0;

 protected:
  ~ICatInformation() = default;
};
QX_DECLARE_IID(ICatInformation, 0x0002E013, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
