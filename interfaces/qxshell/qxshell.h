// The contract between the shell program QX and its modules: the module's interfaces
// (IUserModule, IUserModuleReferenses), the host object given to each module
// (IUserModuleInteraction, IUserLogin) and the registered window message that asks the shell for
// its About dialog.
//
// Everything here is called on the shell's one user-interface thread. Texts returned through
// these interfaces are WSTRING_tag: the callee allocates with CoTaskMemAlloc, the count includes
// the terminating zero (an empty text is a count of 1), and a callee with nothing to return
// leaves the record as the caller set it. The caller frees the text with CoTaskMemFree.
#pragma once

#include "qx/unknown.h"
#include "qxcont/records.h"

// Names of shell modules that pages ask for.
namespace qx {
inline constexpr const char16_t* kModuleConfigAction = u"CONFIG_ACTION";
inline constexpr const char16_t* kModuleCommonVisual = u"COMMON_VISUAL";

// The registered window message (RegisterWindowMessage) that a module sends to the main form,
// both parameters 0, to have the shell show its About dialog before the send returns.
inline constexpr const char16_t* kAboutRequestMessageName = u"90DA1F75-E517-4B8D-9A0B-E549C762A2A7";

// The property of the main form (a QString) that holds the full path of the shell's
// configuration file: settings that name files relative to it are resolved in its folder.
inline constexpr const char* kConfigFileProperty = "qxConfigFile";
}  // namespace qx

// Implemented by every module.
struct IUserModule : IUnknown {
  // pForm: the shell's main form as its QWidget*; pMainObject: the module's own host object,
  // whose reference is handed over with the call (the host never releases it). S_OK when the
  // module is ready; anything else ends the shell.
  STDMETHOD(AfterCreate)(QX_IN void* pForm, QX_IN struct IUserModuleInteraction* pMainObject) PURE;  // method 1
  // S_OK: the module agrees that the shell closes; anything else refuses.
  STDMETHOD(CanUnload)() PURE;  // method 2
  // S_OK: the module released what it holds and handed back its settings; it is not called
  // again. Anything else: not done, called again at the next close attempt.
  STDMETHOD(BeforeDestroy)() PURE;  // method 3

 protected:
  ~IUserModule() = default;
};
QX_DECLARE_IID(IUserModule, 0x99583B71, 0xBCC3, 0x4E09, 0xB7, 0x50, 0xFA, 0x29, 0xD9, 0x26, 0x8A, 0x4F);

// Implemented by every module: a lock count that keeps the module loaded while others use it.
struct IUserModuleReferenses : IUnknown {
  // Raises the lock count by one; S_OK.
  STDMETHOD(Lock)() PURE;  // method 1
  // Lowers it by one; S_OK. At the fall from 1 to 0 the module sets its closing flag and calls
  // UnloadModule on its own host object.
  STDMETHOD(ReleaseReference)() PURE;  // method 2

 protected:
  ~IUserModuleReferenses() = default;
};
QX_DECLARE_IID(IUserModuleReferenses, 0xC26BDCC1, 0xD2FB, 0x11D3, 0xBD, 0x66, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

// The host object of one module.
struct IUserModuleInteraction : IUnknown {
  // The interface of another module by its name (compared exactly), loading the module from the
  // configuration when it is not loaded yet. S_OK with a reference the caller releases; the
  // failure of the module's QueryInterface when it has no such interface; S_FALSE, *ppv
  // untouched, when there is no module of that name and none can be loaded.
  STDMETHOD(GetModuleInterface)(QX_IN LPCWSTR pszModuleName, QX_IN REFIID riid,
                                QX_OUT QX_IID_IS(riid) void** ppv) PURE;  // method 1
  // The text of the DATA sub-header of the calling module's configuration entry, read from the
  // file at the time of the call; S_OK.
  STDMETHOD(GetModuleData)(QX_OUT WSTRING_tag* pData) PURE;  // method 2
  // S_OK; this host keeps the configuration file as it is and stores nothing.
  STDMETHOD(SetModuleData)(QX_IN LPCWSTR pszData) PURE;  // method 3
  // S_OK when the calling module was listed (its record is removed and released), else S_FALSE.
  STDMETHOD(UnloadModule)() PURE;  // method 4

 protected:
  ~IUserModuleInteraction() = default;
};
QX_DECLARE_IID(IUserModuleInteraction, 0x3EFFD622, 0xCF0A, 0x11D3, 0xBD, 0x62, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

// The user of the shell, answered by the same host object.
struct IUserLogin : IUnknown {
  STDMETHOD(GetUserName)(QX_OUT WSTRING_tag* pName) PURE;  // method 1
  STDMETHOD(GetUserGroup)(QX_OUT LONG* pGroup) PURE;       // method 2

 protected:
  ~IUserLogin() = default;
};
QX_DECLARE_IID(IUserLogin, 0xC26BDCC2, 0xD2FB, 0x11D3, 0xBD, 0x66, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);
