// What modules and pages use of the shell program: the host's module interaction, through which
// one module reaches another by name.
#pragma once

#include "qx/unknown.h"

// Names of shell modules that pages ask for.
namespace qx {
inline constexpr const char16_t* kModuleConfigAction = u"CONFIG_ACTION";
inline constexpr const char16_t* kModuleCommonVisual = u"COMMON_VISUAL";
}  // namespace qx

// The host's interface given to every module. Only the first method is declared: it is the only
// one pages call; the shell's further methods follow it in the vtable.
struct IUserModuleInteraction : IUnknown {
  // The interface of another shell module by its name; E_FAIL (or the module's QueryInterface
  // failure) when there is no such module.
  STDMETHOD(GetModuleInterface)(QX_IN LPCWSTR pszModuleName, QX_IN REFIID riid,
                                QX_OUT QX_IID_IS(riid) void** ppv) PURE;  // method 1

 protected:
  ~IUserModuleInteraction() = default;
};
QX_DECLARE_IID(IUserModuleInteraction, 0x3EFFD622, 0xCF0A, 0x11D3, 0xBD, 0x62, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);
