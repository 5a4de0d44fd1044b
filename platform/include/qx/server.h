// qx::ServerModule: the four entry points of an in-process server built the ATL way, from a
// static table of its classes.
//
//   const qx::ServerClass kClasses[] = {
//       {&CLSID_Thing, u"Lib.Thing.1", u"Lib.Thing", u"Thing Class", u"Both", &createThing},
//   };
//   qx::ServerModule g_module(kClasses, {.appId = &APPID_Lib, .appIdName = u"Lib", ...});
//   extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, void** p) {
//     return g_module.getClassObject(c, i, p);
//   }
//   extern "C" QX_EXPORT HRESULT DllRegisterServer() {
//     return g_module.registerServer(reinterpret_cast<const void*>(&DllGetClassObject));
//   }
//
// Registry entries written for each class under HKEY_CLASSES_ROOT (the layout of the standard
// registrar scripts):
//   <ProgID>                   default: description; CLSID\ default: {clsid}
//   <VersionIndependentProgID> default: description; CLSID\ default: {clsid}; CurVer\ default: <ProgID>
//   CLSID\{clsid}              replaced as a whole: default: description; ProgID\,
//                              VersionIndependentProgID\, Programmable\ (when asked),
//                              InprocServer32\ (default: library path, value ThreadingModel),
//                              value AppID (when the server has one), TypeLib\ (when it has one);
//                              for a control also Control\, Version\ (default: its version),
//                              ToolboxBitmap32\ (default: "<library path>, <bitmap id>") and
//                              MiscStatus\ (default: "0"; 1\ default: the status bits, decimal)
// and for the server: AppID\{appid} (default: its name), AppID\<module name> (value AppID), and
// TypeLib\{libid}\<version> (default: the library name; FLAGS\ "0"; HELPDIR\ ""). The type
// information itself is compiled into the library (dispatch tables), so no file is named there.
// Unregistration removes exactly these keys; the parent keys (CLSID, AppID, TypeLib) stay.
//
// Registration reports the first registry write that fails (SELFREG_E_CLASS, or SELFREG_E_TYPELIB
// for the type library keys) instead of leaving a partial registration behind a success.
#pragma once

#include <atomic>
#include <memory>
#include <span>
#include <vector>

#include "qx/unknown.h"

namespace qx {

// Creates one object: with an outer unknown the class is aggregated (riid must then be IUnknown).
using ServerCreateFn = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

// The registration of a class that is an ActiveX control.
struct ServerControl {
  int toolboxBitmap = 0;              // the bitmap's resource id in the library; 0: no ToolboxBitmap32
  DWORD miscStatus = 0;               // OLEMISC_* bits of the content aspect
  const char16_t* version = nullptr;  // the Version key's default; null: no key
  bool insertable = false;            // an empty Insertable subkey of the class and of its ProgID
};

struct ServerClass {
  const CLSID* clsid = nullptr;
  const char16_t* progId = nullptr;                    // "Lib.Class.1"; null: none
  const char16_t* versionIndependentProgId = nullptr;  // "Lib.Class"; null: none
  const char16_t* description = nullptr;               // default value of the class keys
  const char16_t* threadingModel = nullptr;            // "Both", "Apartment", "Free"; null: no value
  ServerCreateFn create = nullptr;
  const GUID* typeLibId = nullptr;  // the class key's TypeLib value; null: the module's type library
  const ServerControl* control = nullptr;  // null: not a control
};

struct ServerInfo {
  const GUID* appId = nullptr;              // null: no AppID entries
  const char16_t* appIdName = nullptr;      // default value of AppID\{appid}
  const char16_t* moduleName = nullptr;     // AppID\<moduleName> with value AppID; null: none
  const GUID* typeLibId = nullptr;          // null: no type library entries
  const char16_t* typeLibVersion = u"1.0";  // "major.minor"
  const char16_t* typeLibName = nullptr;
  bool programmable = false;                // an empty Programmable subkey for every class
  // The library's live objects (counted by its classes); null when it does not count them.
  LONG (*liveObjects)() = nullptr;
};

class ServerModule {
 public:
  ServerModule(std::span<const ServerClass> classes, const ServerInfo& info);
  ~ServerModule();
  ServerModule(const ServerModule&) = delete;
  ServerModule& operator=(const ServerModule&) = delete;

  // DllGetClassObject: a class factory for a CLSID of the table (IClassFactory or IUnknown);
  // CLASS_E_CLASSNOTAVAILABLE for any other CLSID.
  HRESULT getClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
  // DllCanUnloadNow: S_OK when no object, no server lock and no class factory reference is
  // alive, else S_FALSE.
  HRESULT canUnloadNow() const;
  // DllRegisterServer: addressInModule is any address inside the library (its path is written
  // into InprocServer32).
  HRESULT registerServer(const void* addressInModule);
  // DllUnregisterServer.
  HRESULT unregisterServer();

  // Server locks (IClassFactory::LockServer and outstanding class factory references).
  void lock() noexcept { locks_.fetch_add(1, std::memory_order_relaxed); }
  void unlock() noexcept { locks_.fetch_sub(1, std::memory_order_acq_rel); }
  LONG lockCount() const noexcept { return locks_.load(std::memory_order_acquire); }

  std::span<const ServerClass> classes() const noexcept { return classes_; }

 private:
  class Factory;
  std::span<const ServerClass> classes_;
  ServerInfo info_;
  std::vector<std::unique_ptr<Factory>> factories_;
  std::atomic<LONG> locks_{0};
};

}  // namespace qx

// The four entry points of a component library over one server module made from its class table
// and registration data, in one source file of the library:
//
//   QX_SERVER_MODULE_ENTRY_POINTS(zao::serverClasses(), zao::serverInfo())
#define QX_SERVER_MODULE_ENTRY_POINTS(classes, info)                                                 \
  static ::qx::ServerModule& qxLibraryServerModule() {                                               \
    static ::qx::ServerModule module((classes), (info));                                             \
    return module;                                                                                   \
  }                                                                                                  \
  extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {          \
    return qxLibraryServerModule().getClassObject(rclsid, riid, ppv);                                \
  }                                                                                                  \
  extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return qxLibraryServerModule().canUnloadNow(); } \
  extern "C" QX_EXPORT HRESULT DllRegisterServer() {                                                 \
    return qxLibraryServerModule().registerServer(reinterpret_cast<const void*>(&DllGetClassObject)); \
  }                                                                                                  \
  extern "C" QX_EXPORT HRESULT DllUnregisterServer() { return qxLibraryServerModule().unregisterServer(); }
