// UserHostMain: the host object of one module. Through it the module reaches other modules by
// name, reads its settings text from the configuration file, asks to be unloaded and learns the
// user's name and group.
#pragma once

#include <memory>
#include <string>

#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qxfw/unknown.h"
#include "qxshell/qxshell.h"
#include "qxutilcls/textcoder.h"

class TListsModules;

// What host objects reach of the shell. The main form keeps it alive; a host object that
// outlives the form (its module still holds it) finds it gone and answers as for an empty shell.
class THostSite {
 public:
  virtual ~THostSite() = default;
  // The module list; null once it has been destroyed by a successful close.
  virtual TListsModules* Modules() = 0;
  // Loads the module of that name from the configuration; true when loaded, with *result the
  // answer of its QueryInterface for riid.
  virtual bool LoadModuleOnDemand(const char16_t* name, REFIID riid, void** ppv, HRESULT* result) = 0;
};

struct UserHostMainInterfaces : IUserModuleInteraction, IUserLogin, ISupportErrorInfo {};

class UserHostMain final : public TUnknownT<TUnknown, UserHostMainInterfaces> {
 public:
  // Born with one reference, held by the shell.
  UserHostMain(std::string moduleName, std::string className, std::string configPath, std::weak_ptr<THostSite> site);

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IUserModuleInteraction
  HRESULT GetModuleInterface(LPCWSTR pszModuleName, REFIID riid, void** ppv) override;
  HRESULT GetModuleData(WSTRING_tag* pData) override;
  HRESULT SetModuleData(LPCWSTR pszData) override;
  HRESULT UnloadModule() override;
  // IUserLogin
  HRESULT GetUserName(WSTRING_tag* pName) override;
  HRESULT GetUserGroup(LONG* pGroup) override;
  // ISupportErrorInfo
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  const std::string& ModuleName() const { return m_name; }
  const std::string& ClassName() const { return m_class; }

 protected:
  void FinalRelease() override;

 private:
  std::string m_name;
  std::string m_class;
  std::string m_configPath;
  std::weak_ptr<THostSite> m_site;
  qx::ComPtr<ITextDecoder> m_section;  // the module's own section, from the last GetModuleData
};

namespace qx::shell {
// The login name of the account that runs the shell (the numeric user id when it has none).
std::u16string currentUserName();
}  // namespace qx::shell

namespace qx::shell {

// The MODULES section decoded from a configuration text, kept while the file's text stays the
// same: the main form and every module's settings fetch read the file again, and during a
// start-up it holds the same text each time, so it is decoded once. Keep stores the section of
// a text (replacing what was kept); Kept gives it back only for exactly that text, else null.
// The kept decoder is only read (sub-sections are new decoders), never handed out.
void KeepModulesSection(const std::string& text, ITextDecoder* modules);
qx::ComPtr<ITextDecoder> KeptModulesSection(const std::string& text);

}  // namespace qx::shell
