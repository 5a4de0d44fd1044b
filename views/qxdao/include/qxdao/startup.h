// Start-up of a data access server library: the default resource library and the program's
// language, read through the registry object.
#pragma once

#include <string>

#include "qx/types.h"

struct IArvRegistry;

namespace qx::dao {

inline constexpr const char16_t* kFallbackResourceDll = u"ZeltRsrc.dll";

struct ServerSettings {
  std::u16string resourceDll;  // the default resource library
  LANGID language = 0;         // 1033 or 1049; 0 when no language was chosen
  LCID textLocale = 0;         // the language, or the user's default locale without one
  bool languageRead = false;   // "Setup"\"LangID" was readable (a server may choose otherwise without it)
};

// "DefaultResourceDll" of the base key, else of the alternative key (may be null), else
// fallbackName ("ZeltRsrc.dll" unless given); a name not read from the base key is written back there. "Setup"\"LangID":
// 1033 is kept, any other value or none gives 1049. Without a base key object nothing is read
// and the text locale is the user's default locale.
ServerSettings ReadServerSettings(IArvRegistry* baseKey, IArvRegistry* alternativeKey,
                                  const char16_t* fallbackName = kFallbackResourceDll);
// The same with the installation's registry object: its work key, and for the alternative the
// same key of the default user.
ServerSettings StartServer(const char16_t* fallbackName = kFallbackResourceDll);

}  // namespace qx::dao
