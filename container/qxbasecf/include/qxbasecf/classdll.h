// The class-library factory. A class library built on the container base classes has no COM
// plumbing of its own: at load it hands its class table to IBaseClassDll_Create and forwards its
// four entry points to the object it gets back (QX_BASE_CLASS_DLL does both).
#pragma once

#include <vector>

#include "qx/module.h"
#include "qx/unknown.h"
#include "qxbasecf/contobj.h"


// Create function of a class: constructs the object with TUnknownContainerObject::operator new
// and returns what TUnknownContainerObject::CreateInstance returns for these arguments.
using TCreateContainerObject = TUnknownContainerObject* (*)(IClassObjectFactory2* pFactory,
                                                            const CREATEDATA_tag* pData,
                                                            IStorage* const* ppStorages, REFIID riid, void** ppv,
                                                            DWORD dwMode, HRESULT* phr);

// One entry of a class library's class table; the table ends at the first entry whose class
// pointer is null.
struct CLASSDLL_ENTRY_tag {
  const CLSID* pClsid;
  const CATID* const* ppCategories;      // categories besides "all objects"; null-terminated or null
  const CLSID* const* ppDefaultViewers;  // null-terminated or null
  const char16_t* pszDescription;        // may be null
  const char16_t* pszIcon;               // DefaultIcon text, e.g. ",ICON_TREE"; may be null
  TCreateContainerObject pfnCreate;
  DWORD dwLocaleNameId;                  // 0: none
  const char16_t* pszLocaleNameDll;      // null: the default resource library
  IClassObjectFactory2* pFactory;        // written by IBaseClassDll_Create; null in the image
};

// What a class library keeps from IBaseClassDll_Create (a plain abstract class).
class IBaseClassDll {
 public:
  virtual ~IBaseClassDll() = default;
  virtual HRESULT RegisterServer() = 0;
  virtual HRESULT UnregisterServer() = 0;
  virtual HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) = 0;
  virtual HRESULT CanUnloadNow() = 0;
};

// A new TBaseClassDll over the class table of the library hModule (count is not used: the table
// is null-terminated). Null when out of memory.
extern "C" QX_EXPORT IBaseClassDll* IBaseClassDll_Create(HMODULE hModule, CLASSDLL_ENTRY_tag* pTable, DWORD count);

// The class tables of the class libraries loaded in the process, in load order (for the debug
// spy). The list grows as needed.
class QX_EXPORT TCFCounter {
 public:
  static void Add(CLASSDLL_ENTRY_tag* pTable);
  // Removes the table, keeping the order of the others; nothing when it is not listed.
  static void Remove(CLASSDLL_ENTRY_tag* pTable);
  static std::vector<CLASSDLL_ENTRY_tag*> Tables();
};

// Defines the process attach and detach of a class library and its four entry points over its
// class table. Use once, in one source file of the library.
#define QX_BASE_CLASS_DLL(table)                                                                      \
  namespace {                                                                                         \
  struct QxBaseClassDllHolder {                                                                       \
    IBaseClassDll* dll = nullptr;                                                                     \
    QxBaseClassDllHolder() {                                                                          \
      HMODULE self = nullptr;                                                                         \
      GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, \
                         reinterpret_cast<LPCWSTR>(&qxBaseClassDllSelf), &self);                     \
      dll = IBaseClassDll_Create(self, table, 0);                                                     \
    }                                                                                                 \
    ~QxBaseClassDllHolder() {                                                                         \
      delete dll;                                                                                     \
      dll = nullptr;                                                                                  \
    }                                                                                                 \
    static void qxBaseClassDllSelf() {}                                                               \
  } g_qxBaseClassDll;                                                                                 \
  }                                                                                                   \
  extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {          \
    if (!g_qxBaseClassDll.dll) {                                                                      \
      if (ppv) *ppv = nullptr;                                                                        \
      return E_OUTOFMEMORY;                                                                           \
    }                                                                                                 \
    return g_qxBaseClassDll.dll->GetClassObject(rclsid, riid, ppv);                                   \
  }                                                                                                   \
  extern "C" QX_EXPORT HRESULT DllCanUnloadNow() {                                                    \
    return g_qxBaseClassDll.dll ? g_qxBaseClassDll.dll->CanUnloadNow() : S_OK;                        \
  }                                                                                                   \
  extern "C" QX_EXPORT HRESULT DllRegisterServer() {                                                  \
    return g_qxBaseClassDll.dll ? g_qxBaseClassDll.dll->RegisterServer() : E_OUTOFMEMORY;             \
  }                                                                                                   \
  extern "C" QX_EXPORT HRESULT DllUnregisterServer() {                                                \
    return g_qxBaseClassDll.dll ? g_qxBaseClassDll.dll->UnregisterServer() : E_OUTOFMEMORY;           \
  }
