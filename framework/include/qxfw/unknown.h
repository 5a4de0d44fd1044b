// The framework's COM core: the aggregatable object base TUnknown, the layer TUnknownT that
// gives a concrete class its interface sub-objects, the class factory TFactory serving one entry
// of the library's class table, and the module counters that decide whether the library may be
// unloaded.
//
// The framework is a static library compiled into each component library with hidden symbols,
// so every library has its own counters and its own class table.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <string>

#include "qx/com.h"
#include "qx/unknown.h"

class TUnknown;

// Creates an instance of a class: takes the outer unknown (may be null) and stores the new object,
// carrying reference count 1, in *ppObj. S_OK or E_OUTOFMEMORY.
using TCreateFunction = HRESULT (*)(IUnknown* pUnkOuter, TUnknown** ppObj);

// Flags of a class-table entry. The first byte says the class is served by an executable
// (LocalServer32), the second that CreateInstance refuses an outer unknown.
struct TFactoryFlags {
  BYTE localServer;
  BYTE noAggregation;
};

// One entry of a library's class table: what DllGetClassObject looks up and what
// DllRegisterServer writes into the registry.
struct tagFactoryData {
  const CLSID* pClsid;
  TCreateFunction pfnCreate;
  const char16_t* pszDescription;      // default value of the CLSID and ProgID keys; may be null
  const char16_t* pszIcon;             // DefaultIcon text, written as it stands ("shell32,167", ",ICON_TREE")
  const char16_t* pszThreadingModel;   // "Both" in the framework's libraries
  TFactoryFlags flags;
  const char16_t* pszProgId;           // may be null
  const char16_t* pszVIProgId;         // version-independent ProgID; may be null
  const CATID* const* ppCategories;    // null-terminated, or null
  DWORD dwLocaleNameId;                // string id of the localized class name; 0 = none
  const char16_t* pszLocaleNameDll;    // library of that string; null = the default resource library
  const GUID* const* ppServedClasses;  // object classes a viewer or editor serves; null-terminated or null
  DWORD dwViewerGroupNumber;
  DWORD dwViewerPriority;
};

// The non-delegating IUnknown contract of an aggregatable object.
struct INondelegatingUnknown {
  virtual HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG NondelegatingAddRef() = 0;
  virtual ULONG NondelegatingRelease() = 0;

 protected:
  ~INondelegatingUnknown() = default;
};

// Base of every COM object of the framework. Born with reference count 1 (held by whoever created
// it); the controlling unknown is the outer object when aggregated, else the object's own
// non-delegating IUnknown.
class TUnknown : public INondelegatingUnknown {
 public:
  explicit TUnknown(IUnknown* pUnkOuter = nullptr);
  TUnknown(const TUnknown&) = delete;
  TUnknown& operator=(const TUnknown&) = delete;

  // Answers IID_IUnknown with the non-delegating IUnknown; derived classes answer their own
  // interfaces first and fall back to their base.
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG NondelegatingAddRef() override;
  // At 0: FinalRelease, then the object is destroyed.
  ULONG NondelegatingRelease() override;
  virtual ~TUnknown();
  // Second construction step, called by the class factory after the create function; a failure
  // aborts the creation.
  virtual HRESULT Init();
  // Runs once when the last reference is gone, before destruction. Derived classes release what
  // they hold, then call their base. The count is held at 1 meanwhile, so AddRef/Release pairs
  // made by the teardown (an interface pointing back at the object) cannot destroy it again.
  virtual void FinalRelease();

  // The object's own IUnknown whose methods are the non-delegating ones: what an outer object
  // keeps when it aggregates this one.
  IUnknown* GetNondelegatingUnknown() { return &m_inner; }
  IUnknown* GetControllingUnknown() const { return m_pUnkOuter; }
  bool IsAggregated() const { return m_pUnkOuter != &m_inner; }
  LONG RefCount() const { return m_cRef.load(); }

  // Hands out an interface of this object: AddRef through it, store it, S_OK.
  static HRESULT ReturnInterface(IUnknown* pItf, void** ppv) {
    pItf->AddRef();
    *ppv = pItf;
    return S_OK;
  }

 protected:
  std::atomic<LONG> m_cRef;
  IUnknown* m_pUnkOuter;

 private:
  // The non-delegating IUnknown as a real IUnknown, so it can be handed out typed.
  class InnerUnknown final : public IUnknown {
   public:
    explicit InnerUnknown(TUnknown* owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return owner_->NondelegatingQueryInterface(riid, ppv); }
    ULONG AddRef() override { return owner_->NondelegatingAddRef(); }
    ULONG Release() override { return owner_->NondelegatingRelease(); }

   private:
    TUnknown* owner_;
  };
  InnerUnknown m_inner;
  bool m_bReleasing = false;  // FinalRelease is running: a second fall to 0 destroys nothing
};

// Joins a base implementation (TUnknown or a class derived from it) to the interfaces a concrete
// class implements. Impl is an interface, or a struct deriving from several; the three IUnknown
// methods of every interface sub-object forward to the controlling unknown, so an aggregated
// object answers for its outer object.
//
//   class TCounter : public TUnknownT<TUnknown, ICounter> {
//    public:
//     using TUnknownT::TUnknownT;
//     HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
//       if (ppv && riid == IID_ICounter) return ReturnInterface(static_cast<ICounter*>(this), ppv);
//       return TUnknownT::NondelegatingQueryInterface(riid, ppv);
//     }
//     ...
//   };
template <class Base, class Impl>
class TUnknownT : public Base, public Impl {
 public:
  using Base::Base;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return this->m_pUnkOuter->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return this->m_pUnkOuter->AddRef(); }
  ULONG Release() override { return this->m_pUnkOuter->Release(); }
};

// Create function of a class-table entry for a class constructible from the outer unknown.
template <class T>
HRESULT CreateFrameworkObject(IUnknown* pUnkOuter, TUnknown** ppObj) {
  if (!ppObj) return E_POINTER;
  T* obj = new (std::nothrow) T(pUnkOuter);
  *ppObj = obj;
  return obj ? S_OK : E_OUTOFMEMORY;
}

// The class factory of one class-table entry. Factories are not counted among the live objects.
class TFactory final : public IClassFactory {
 public:
  explicit TFactory(const tagFactoryData* pData) : m_pData(pData) {}
  TFactory(const TFactory&) = delete;
  TFactory& operator=(const TFactory&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
  HRESULT LockServer(BOOL fLock) override;

  const tagFactoryData* Data() const { return m_pData; }

 private:
  ~TFactory() = default;
  std::atomic<LONG> m_cRef{1};
  const tagFactoryData* m_pData;
};

namespace qx::fw {

// Module state of the library the framework is compiled into.
LONG ModuleObjectCount();  // TUnknown objects constructed and not yet destroyed
LONG ModuleLockCount();    // IClassFactory::LockServer balance
// The absolute path of the library (or program) the framework is compiled into: what
// registration writes as the server of its classes. Empty when it cannot be found.
std::string ModuleFileName();

// Bodies of DllGetClassObject and DllCanUnloadNow over a class table.
HRESULT GetClassObject(const tagFactoryData* table, size_t count, REFCLSID rclsid, REFIID riid, void** ppv);
HRESULT CanUnloadNow();

}  // namespace qx::fw
