// The archive's settings of the installation and the checks of the files it is given.
#include <filesystem>

#include "archive/archive.h"
#include "qx/paths.h"
#include "qx/registry.h"
#include "qx/text.h"

namespace qxclass {

namespace {

constexpr const char16_t* kSettingsKey = u"SOFTWARE\\Kelvora\\QX-Standard\\Archive";

// A text value of the settings key (opened by the caller, null when it is missing), else the fallback.
std::u16string setting(HKEY h, const char16_t* name, const char16_t* fallback) {
  std::u16string value = fallback;
  if (!h) return value;
  char16_t buffer[256];
  DWORD cb = sizeof buffer, type = 0;
  if (RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &cb) == 0 && type == REG_SZ &&
      cb >= sizeof(char16_t)) {
    std::u16string read(buffer, cb / sizeof(char16_t));
    read.resize(std::char_traits<char16_t>::length(read.c_str()));
    if (!read.empty()) value = read;
  }
  return value;
}

std::filesystem::path shareFolder() { return qx::installDir() / "share" / "qx"; }

// Whether the file is directly inside the folder (after resolving links and "..").
bool isInFolder(const std::u16string& file, const std::filesystem::path& folder) {
  if (file.empty()) return false;
  std::error_code ec;
  const std::filesystem::path f = std::filesystem::weakly_canonical(std::filesystem::path(file), ec);
  if (ec) return false;
  const std::filesystem::path d = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return false;
  return f.parent_path() == d && f.has_filename();
}

}  // namespace

ArchiveLogins ReadArchiveLogins() {
  // The four values are read under one open of the key.
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &h) != 0) h = nullptr;
  ArchiveLogins logins{setting(h, u"Login", u"ARVUSER"), setting(h, u"LoginCredential", u"archive-db"),
                       setting(h, u"AdminLogin", u"sa"), setting(h, u"AdminCredential", u"server-admin")};
  if (h) RegCloseKey(h);
  return logins;
}

std::u16string ArchiveDataFolder() { return shareFolder().u16string(); }
std::u16string ArchiveTemplateFolder() { return (shareFolder() / "dbtemplates").u16string(); }

HRESULT CheckRefdata(const std::u16string& refdata) {
  if (refdata.find(u"..") != std::u16string::npos) return E_ACCESSDENIED;
  for (char16_t c : refdata) {
    if (c == u'/' || c == u'\\' || c < 0x20 || c == 0x7F) return E_ACCESSDENIED;
  }
  return S_OK;
}

HRESULT CheckMetadata(const std::u16string& metadata) {
  if (metadata.empty()) return S_OK;
  return isInFolder(metadata, shareFolder()) ? S_OK : E_ACCESSDENIED;
}

HRESULT CheckDbBinTemplate(const std::u16string& file) {
  if (file.empty()) return S_OK;
  return isInFolder(file, std::filesystem::path(ArchiveTemplateFolder())) ? S_OK : E_ACCESSDENIED;
}

}  // namespace qxclass
