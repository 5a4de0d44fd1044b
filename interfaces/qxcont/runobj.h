// The running-object container and the per-object attribute services of the object container:
// tags, type tags and state words.
#pragma once

#include "qx/unknown.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"

// Fields of RUN_OBJECT_PROP_tag that GetRunObjectProp fills and SetRunObjectProp changes.
inline constexpr DWORD F_ROP_STARTTYPE = 0x1;     // start type (start type and dependency count always filled)
inline constexpr DWORD F_ROP_USER = 0x2;          // user name
inline constexpr DWORD F_ROP_PASSWORD = 0x4;      // password: accepted on set, never kept nor returned
inline constexpr DWORD F_ROP_DEPENDNAMES = 0x8;   // dependency names
inline constexpr DWORD F_ROP_DEPENDIDS = 0x10;    // dependency objects; also the domain
inline constexpr DWORD F_ROP_DEPENDCLASSES = 0x20;  // dependency classes; also the domain

// Start types of a registration.
inline constexpr DWORD kRunStartAutomatic = 1;
inline constexpr DWORD kRunStartDisabled = 2;

// The settings of one run object. Arrays and texts handed out are task memory that the receiver
// frees; lengths are in characters including the terminating zero.
struct RUN_OBJECT_PROP_tag {
  DWORD dwStartType;
  DWORD nDependCount;
  DWORD nDependChars;  // characters of pszDependNames, terminators included, plus one
  DWORD nUserLength;
  DWORD nDomainLength;
  DWORD dwReserved;
  LPWSTR pszUser;
  LPWSTR pszDomain;
  LPWSTR pszPassword;
  LPWSTR pszDependNames;  // zero-terminated names one after the other
  OBJID* aDependIds;      // INVALID_OBJID for a name that names no object
  GUID* aDependClasses;   // zero for an unknown object
};

// Result codes of the running-object container.
inline constexpr HRESULT RUNOBJ_E_DISABLED = static_cast<HRESULT>(0x80040422u);
inline constexpr HRESULT RUNOBJ_E_CYCLE = static_cast<HRESULT>(0x80040423u);
inline constexpr HRESULT RUNOBJ_E_DEPENDENCY_DISABLED = static_cast<HRESULT>(0x8004042Cu);
inline constexpr HRESULT RUNOBJ_E_DEPENDENCY_UNKNOWN = static_cast<HRESULT>(0x80040433u);

// The container's run objects. 0x80040002 means that the object is not registered.
struct IRunObjectContainer : IUnknown {
  STDMETHOD(StartRunObject)(QX_IN const OBJID* pObject) PURE;
  STDMETHOD(StopRunObject)(QX_IN const OBJID* pObject) PURE;
  STDMETHOD(IsRunObjectRunning)(QX_IN const OBJID* pObject) PURE;
  STDMETHOD(GetRunningObjectsInfo)(QX_IN DWORD dwMask, QX_OUT OBJINFO_tag* pInfo) PURE;
  STDMETHOD(GetStoppedObjectsInfo)(QX_IN DWORD dwMask, QX_OUT OBJINFO_tag* pInfo) PURE;
  STDMETHOD(GetRunObjectsInfo)(QX_IN DWORD dwMask, QX_OUT OBJINFO_tag* pInfo) PURE;
  STDMETHOD(RunAllObjects)() PURE;
  STDMETHOD(StopAllObjects)() PURE;
  STDMETHOD(GetRunObjectProp)(QX_IN const OBJID* pObject, QX_IN DWORD dwMask, QX_OUT RUN_OBJECT_PROP_tag* pProp) PURE;
  STDMETHOD(SetRunObjectProp)(QX_IN const OBJID* pObject, QX_IN DWORD dwMask,
                              QX_IN const RUN_OBJECT_PROP_tag* pProp) PURE;

 protected:
  ~IRunObjectContainer() = default;
};
QX_DECLARE_IID(IRunObjectContainer, 0xC5FF6402, 0x3372, 0x11D3, 0xAD, 0x06, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// Tag and type tag of an object. E_HANDLE for an unknown object; E_INVALIDARG for a null result.
struct IObjectTag : IUnknown {
  STDMETHOD(GetTag)(QX_IN const OBJID* pObject, QX_OUT DWORD* pdwTag) PURE;
  STDMETHOD(SetTag)(QX_IN const OBJID* pObject, QX_IN DWORD dwTag) PURE;
  STDMETHOD(GetTypeTag)(QX_IN const OBJID* pObject, QX_OUT DWORD* pdwTypeTag) PURE;
  STDMETHOD(SetTypeTag)(QX_IN const OBJID* pObject, QX_IN DWORD dwTypeTag) PURE;
  // The first object below the root holding the tag; S_FALSE and INVALID_OBJID when none.
  STDMETHOD(FindByTag)(QX_IN DWORD dwTag, QX_OUT OBJID* pObject) PURE;

 protected:
  ~IObjectTag() = default;
};
QX_DECLARE_IID(IObjectTag, 0xBB1D3752, 0xE91A, 0x461E, 0xA3, 0xBB, 0xEE, 0x17, 0x2E, 0xCD, 0x87, 0x2F);

// IObjectState is declared in qxcont/objcont.h.

// Text export of container subtrees in the text settings language (one section per object).
struct IObjectContainerText : IUnknown {
  // The object and its descendants; for the root only its descendants.
  STDMETHOD(GetTreeText)(QX_IN const OBJID* pObject, QX_OUT WSTRING_tag* pText) PURE;
  STDMETHOD(SetTreeText)(QX_IN const OBJID* pObject, QX_IN LPCWSTR pszText, QX_IN DWORD dwReserved) PURE;
  // The one object's section (the root's too).
  STDMETHOD(GetObjectText)(QX_IN const OBJID* pObject, QX_OUT WSTRING_tag* pText) PURE;
  STDMETHOD(SetObjectText)(QX_IN const OBJID* pObject, QX_IN LPCWSTR pszText, QX_IN DWORD dwReserved) PURE;

 protected:
  ~IObjectContainerText() = default;
};
QX_DECLARE_IID(IObjectContainerText, 0x83759F42, 0xA240, 0x11D3, 0xAD, 0x7E, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// The whole tree's text import (the container's ITextProperty::SetTextProperty) from UTF-8: the
// container converts the text one chunk of sections at a time as it reads it, so that a long text
// is never held whole in UTF-16 beside its UTF-8 bytes.
struct IContainerTextUtf8 : IUnknown {
  // cbText bytes of UTF-8, no terminating zero needed. Bytes that are no UTF-8, or a zero byte:
  // E_INVALIDARG before anything is imported; otherwise the answers of SetTextProperty.
  STDMETHOD(SetTextPropertyUtf8)(QX_IN QX_SIZE_IS(cbText) const char* pText, QX_IN DWORD cbText) PURE;

 protected:
  ~IContainerTextUtf8() = default;
};
QX_DECLARE_IID(IContainerTextUtf8, 0xAB86AA7B, 0xBDD4, 0x47B7, 0x9E, 0x17, 0xA2, 0xAF, 0x52, 0x6D, 0xAB, 0x94);
