// Registration helpers of the container library for the class libraries built on the container
// base classes (the container categories and the DefaultViewer keys of object classes), and
// small text helpers.
#pragma once

#include "qx/guid.h"
#include "qx/hresult.h"
#include "qx/types.h"
#include "qx/unknown.h"
#include "qxcont/records.h"  // GUID_BUFFER_tag
#include "qxfw/strings.h"

// One component category to register: its CATID, the description (the name under which the
// categories manager lists it, and the default value of HKCR\CLSID\{catid}), the icon text of
// its DefaultIcon key, and the localized name (string id, 0 for none, in a library, null for the
// default resource library). Texts may be null.
struct tagContainerCategory {
  CATID catid;
  const char16_t* pszDescription;
  const char16_t* pszIcon;
  DWORD dwLocaleNameId;
  const char16_t* pszLocaleNameDll;
};

// Registers the category with the standard categories manager (LCID 1033, the description cut to
// its first 127 characters) and writes HKCR\CLSID\{catid}: the full description as the default
// value, DefaultIcon, LocaleNameId and LocaleNameDll (each only when given). Returns the
// categories manager's failure, else the first failed registry write, else S_OK.
QX_EXPORT HRESULT RegisterContainerCategory(const tagContainerCategory* pCategory);

// Replaces HKCR\CLSID\{objectClass}\DefaultViewer by one empty subkey per viewer of the list
// (these keys carry no group number and no priority). A null list leaves DefaultViewer empty.
// S_OK, or the first failed registry operation.
QX_EXPORT HRESULT RegisterDefaultViewers(REFCLSID objectClass, const GUID_BUFFER_tag* pViewers);

namespace wstrclass {

// A copy of the text without leading and trailing blanks and tabs; null gives the empty string.
QX_EXPORT wstring WStringTrim(const char16_t* text);
// Negative, 0 or positive as a sorts before, equals or sorts after b, ignoring case (the
// system's one case mapping); null reads as the empty text. The result is -1, 0 or 1.
QX_EXPORT int CompareNoCase(const char16_t* a, const char16_t* b);

}  // namespace wstrclass
