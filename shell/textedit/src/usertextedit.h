// UserTextEdit, the text editor module ("TEXT_EDIT"): edits one text at a time in its modal
// window for other modules, and keeps its one setting, RESDLL, the resource library of the
// window's captions.
#pragma once

#include <memory>

#include "qxfw/strings.h"
#include "qxfwui/basemodule.h"
#include "qxmodules/qxmodules.h"
#include "qxshell/textedit.h"
#include "texteditfrm.h"

namespace qx::textedit {

// The captions' string ids in the RESDLL library.
inline constexpr UINT kCaptionLoad = 1024;
inline constexpr UINT kCaptionSave = 1025;
inline constexpr UINT kCaptionApply = 10003;
inline constexpr UINT kCaptionExit = 1005;
inline constexpr UINT kCaptionForm = 1026;
inline constexpr const char16_t* kSettingResDll = u"RESDLL";

struct UserTextEditInterfaces : IUserCreateVCLComponent, IUserTextEdit {};

class UserTextEdit : public TUnknownT<BaseModule, UserTextEditInterfaces> {
 public:
  explicit UserTextEdit(IUnknown* pUnkOuter = nullptr);
  ~UserTextEdit() override;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  // ---- IUserModule ----
  // The base's AfterCreate, then Create.
  HRESULT AfterCreate(void* pForm, IUserModuleInteraction* pMainObject) override;
  // The settings text becomes RESDLL alone (kept unchanged when no encoder can be made), then
  // the base's BeforeDestroy hands it to the host.
  HRESULT BeforeDestroy() override;

  // ---- IUserCreateVCLComponent ----
  // Makes the editor window (no owner, hidden), reads RESDLL from the settings text and sets
  // the captions from that library (empty when it or a string is missing). Arguments unused.
  HRESULT Create(void* pForm, void** ppOut) override;

  // ---- IUserTextEdit ----
  HRESULT EditText(LPCWSTR pszText) override;
  HRESULT GetText(WSTRING_tag* pText) override;

  const wstrclass::wstring& ResourceLibraryName() const { return m_ResDll; }
  // The process's editor window (made by Create), or null.
  static TTextEditForm* Form();

 private:
  wstrclass::wstring m_ResDll;
};

}  // namespace qx::textedit
