// The set-up of the action configuration module: its settings, the action list, the tool-bar
// panels and the main menu, decoded from the texts or replayed from the per-user cache file, and
// the writing of that cache.
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <optional>

#include "actionconfig.h"
#include "comtext.h"
#include "qx/paths.h"
#include "qxfw/registry.h"
#include "qxutilcls/textcoder.h"
#include "toolbarsetup.h"

namespace {

#define ACC_TRACE(what) "[ActionSetupLib [ModuleObject_Config [UserActionConfig::Create] ] ] - " what
constexpr const char* kTraceCreateNoDecoder = ACC_TRACE("CoCreateInstance(CLSID_TextDecoder, ...");
constexpr const char* kTraceCreatePanels = ACC_TRACE(" ( Creation and adjustment corresponding panels  ) ");
constexpr const char* kTraceCreateCachedPanel = ACC_TRACE(" ( UserActionConfig::Create -- PANELS ) ");
constexpr const char* kTraceCreateCachedPanels = ACC_TRACE(" ( UserActionConfig::Create -- PANELS Decode ) ");
constexpr const char* kTraceCreateMenuHeader = ACC_TRACE(" VData->GetSubHeader( L\"MAINMENU\",&SubDec )");
constexpr const char* kTraceCreateMenuSheet = ACC_TRACE(" ( new TTabSheet(m_ToolBarSetupForm->Panels); ) ");
constexpr const char* kTraceCreateCachedMenu = ACC_TRACE(" ( UserActionConfig::Create -- MAINMENU Decode ) ");
#undef ACC_TRACE

constexpr const char16_t* kMainMenuHeader = u"MAINMENU";

std::u16string TakeCreateText(WSTRING_tag& t) {
  std::u16string s = t.pszText ? std::u16string(t.pszText) : std::u16string();
  CoTaskMemFree(t.pszText);
  t = {};
  return s;
}

// The whole file, or nothing when it is missing or cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// Walks the cache's units without acting on them: every count, length and nesting must fit.
class CacheWalker {
 public:
  CacheWalker(const char16_t* units, uint32_t size) : units_(units), size_(size) {}
  bool Number(uint32_t* out = nullptr) {
    if (size_ - pos_ < 2 || pos_ > size_) return false;
    if (out) *out = uint32_t{units_[pos_]} | uint32_t{units_[pos_ + 1]} << 16;
    pos_ += 2;
    return true;
  }
  bool Text() {
    uint32_t n = 0;
    if (!Number(&n)) return false;
    if (uint64_t{n} > uint64_t{size_} - pos_) return false;
    pos_ += n;
    return true;
  }
  bool Numbers(int n) {
    for (int i = 0; i < n; ++i)
      if (!Number()) return false;
    return true;
  }
  bool Actions() {
    uint32_t n = 0;
    if (!Number(&n)) return false;
    for (uint32_t i = 0; i < n; ++i)
      // name; Visible, Enabled, Active, Caption; glyph; six button flags, index, group, item
      // caption; short cut; four menu flags; item glyph.
      if (!Text() || !Numbers(4) || !Text() || !Numbers(9) || !Text() || !Numbers(4) || !Text()) return false;
    return true;
  }
  bool Structure(int depth) {
    if (depth >= TListsConfig::kMaxDepth) return false;
    uint32_t n = 0;
    if (!Number(&n)) return false;
    for (uint32_t i = 0; i < n; ++i)
      if (!Text() || !Structure(depth + 1)) return false;
    return true;
  }
  bool AtEnd() const { return pos_ == size_; }

 private:
  const char16_t* units_;
  uint32_t size_;
  uint32_t pos_ = 0;
};

}  // namespace

namespace qx::shell {

std::filesystem::path ActionCacheFile(const std::string& configFullPath) {
  char name[32];
  std::snprintf(name, sizeof name, "config-%08X.bin",
                static_cast<unsigned>(tovik_win32::Crc32(configFullPath.data(), configFullPath.size())));
  return qx::dataDir() / "cache" / name;
}

bool ActionCacheIsWhole(const TBinaryBuffer& buffer) {
  CacheWalker w(buffer.Data(), buffer.GetSize());
  if (buffer.GetSize() == 0) return false;
  if (!w.Text() || !w.Text() || !w.Text() || !w.Text() || !w.Actions()) return false;
  uint32_t headers = 0;
  if (!w.Number(&headers) || headers == 0) return false;  // the main menu is always there
  for (uint32_t i = 0; i + 1 < headers; ++i)
    if (!w.Text() || !w.Number() || !w.Text() || !w.Numbers(4) || !w.Structure(0)) return false;
  return w.Structure(0) && w.AtEnd();
}

bool WriteActionCache(const std::filesystem::path& file, uint32_t check, const TBinaryBuffer& buffer) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return false;
  fs::permissions(file.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
  bool written = SaveConfigCache(file.string(), check, buffer);
  if (!written && fs::exists(file, ec)) {
    // Left read-only by the last writer: made writable for the rewrite.
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add, ec);
    written = SaveConfigCache(file.string(), check, buffer);
  }
  if (fs::exists(file, ec))
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove, ec);
  return written;
}

}  // namespace qx::shell

HRESULT UserActionConfig::Create(void*, void**) {
  TBinaryBuffer& buffer = Buffer();
  qx::ComPtr<ITextDecoder> data;
  if (FAILED(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder, data.put_void())) ||
      !data) {
    qx::fw::FatalInternalError(kTraceCreateNoDecoder);
    return E_FAIL;
  }
  data->SetText(ConfigText().c_str() ? ConfigText().c_str() : u"");
  auto setting = [&](const char16_t* key) {
    WSTRING_tag t{};
    if (data->GetValueString(key, &t) != S_OK) {
      CoTaskMemFree(t.pszText);
      return std::u16string();
    }
    return TakeCreateText(t);
  };

  // The files the settings name and the check value of their texts.
  std::u16string confSetting = setting(u"CONF_FILE");
  std::u16string structSetting = setting(u"STRUCT_FILE");
  auto fullPath = [](const std::u16string& p) {
    if (p.empty()) return std::string();
    const wstrclass::wstring full = BaseModule::_GetFullNamePath(p.c_str());
    return NarrowOf(full.c_str() ? std::u16string_view(full.c_str()) : std::u16string_view());
  };
  const std::optional<std::string> confText = ReadWholeFile(fullPath(confSetting));
  const std::optional<std::string> structText = ReadWholeFile(fullPath(structSetting));
  const bool filesRead = confText && structText;
  const uint32_t check = filesRead ? ConfigFold(*confText) ^ ConfigFold(*structText) : 0;
  cacheFile_ = filesRead ? qx::shell::ActionCacheFile(fullPath(confSetting)) : std::filesystem::path();

  buffer.Clear();
  uint32_t stored = 0;
  bool fromCache = filesRead && LoadConfigCache(cacheFile_.string(), stored, buffer) && stored == check &&
                   qx::shell::ActionCacheIsWhole(buffer);
  if (!fromCache) buffer.Clear();
  SetBuiltFromCache(fromCache);
  const bool write = writingCache_ && filesRead;

  // The settings, from the cache or the DATA text.
  std::u16string resDll, developer;
  if (fromCache) {
    buffer.ReadString(resDll);
    buffer.ReadString(developer);
    buffer.ReadString(confSetting);
    buffer.ReadString(structSetting);
  } else {
    resDll = setting(u"RESDLL");
    developer = setting(u"DEVELOPER");
    if (write) {
      buffer.WriteString(resDll);
      buffer.WriteString(developer);
      buffer.WriteString(confSetting);
      buffer.WriteString(structSetting);
    }
  }
  SetResourceLibrary(NarrowOf(resDll));
  ApplyDeveloperSetting(developer);
  const std::string confPath = fullPath(confSetting);
  StrFile = fullPath(structSetting);
  if (!filesRead) {
    // Nothing to build and nothing to cache; the settings go back to the host as they came.
    savingAllowed_ = false;
    return E_FAIL;
  }
  if (LockShellModules() != S_OK) return E_FAIL;
  if (MakeSetupForms(confPath) != S_OK) return E_FAIL;

  // The actions listed in the settings get their records in the action configuration file.
  if (!fromCache) {
    qx::ComPtr<ITextDecoder> listed;
    if (data->GetSubHeader(u"ACTIONS", listed.put()) == S_OK && listed) {
      DWORD count = 0;
      listed->GetCount(&count);
      for (DWORD i = 0; i < count; ++i) {
        WSTRING_tag name{}, value{};
        const bool ok = listed->GetStringAt(i, &name, &value) == S_OK;
        CoTaskMemFree(value.pszText);
        const std::u16string n = TakeCreateText(name);
        if (ok && !n.empty()) AddAction(n.c_str());
      }
    }
  }
  data.reset();

  TListsConfig& list = *actionList_;
  TToolBarSetupForm* setup = m_ToolBarSetupForm.data();
  // The placed tree holds one page's structure at a time; the actions forget the nodes that go.
  auto clearPlaced = [&] {
    if (!setup) return;
    for (ListItemConfig* e = list.First; e; e = e->Next) e->TreeNode = nullptr;
    setup->ActiveAction()->clear();
  };
  if (fromCache) {
    list.ReadConfigFromBuffer(buffer);
  } else {
    // Records AddAction appended are read with the rest.
    const std::optional<std::string> now = ReadWholeFile(confPath);
    list.DecoderConfig(now ? *now : *confText, buffer, write);
  }

  qx::ComPtr<IUserPanels> panels;
  if (VTB) VTB->QueryInterface(IID_IUserPanels, panels.put_void());
  auto makePanel = [&](const std::u16string& name, int32_t caption, const std::u16string& align, LONG width,
                       LONG showCaptions, LONG listStyle, LONG visible) -> StructList* {
    if (panels) {
      panels->CreatePanel(name.c_str(), align.c_str());
      panels->SetBorderWidth(name.c_str(), width);
      if (showCaptions) panels->ShowCaptions(name.c_str());
      else panels->HideCaptions(name.c_str());
      if (listStyle) panels->SetCaptionsRight(name.c_str());
      else panels->SetCaptionsBelow(name.c_str());
      if (visible) panels->ShowPanel(name.c_str());
      else panels->HidePanel(name.c_str());
    }
    StructList* panel = list.Panels->Add(name, caption);
    list.Panels->SetVisible(name, visible != 0);
    if (setup) {
      setup->AddPanelPage(QString::fromStdU16String(name),
                          caption ? QString::fromStdU16String(ResourceText(caption)) : QString());
      setup->PageMode = 0;
    }
    clearPlaced();
    list.CurrentList = panel;
    if (VTB) VTB->SetCurrentPanel(name.c_str());
    return panel;
  };

  // The structure file: one sub-header per panel and the main menu.
  qx::ComPtr<ITextDecoder> structure;
  CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder, structure.put_void());
  if (!structure) {
    qx::fw::FatalInternalError(kTraceCreateNoDecoder);
    return E_FAIL;
  }
  structure->SetText(WideOf(*structText).c_str());
  std::vector<std::pair<std::u16string, std::u16string>> headers;
  if (!fromCache) {
    DWORD count = 0;
    structure->GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
      WSTRING_tag name{}, body{};
      if (structure->GetSubHeaderTextAt(i, &name, &body) != S_OK) {
        CoTaskMemFree(name.pszText);
        CoTaskMemFree(body.pszText);
        continue;
      }
      std::u16string n = TakeCreateText(name);
      headers.emplace_back(std::move(n), TakeCreateText(body));
    }
  }
  size_t menuHeaders = 0;
  for (const auto& h : headers) menuHeaders += h.first == kMainMenuHeader ? 1 : 0;

  if (fromCache) {
    uint32_t count = 0;
    buffer.ReadUInt32(&count);
    try {
      for (uint32_t i = 0; i + 1 < count; ++i) {
        std::u16string name, align;
        int32_t caption = 0, width = 0, showCaptions = 0, listStyle = 0, visible = 0;
        buffer.ReadString(name);
        buffer.ReadInt32(&caption);
        buffer.ReadString(align);
        buffer.ReadInt32(&width);
        buffer.ReadInt32(&showCaptions);
        buffer.ReadInt32(&listStyle);
        buffer.ReadInt32(&visible);
        StructList* panel = makePanel(name, caption, align, width, showCaptions, listStyle, visible);
        try {
          list.DecoderStructure(std::string(), buffer, true, false, nullptr, nullptr, panel);
        } catch (...) {
          qx::fw::ShowInternalError(kTraceCreateCachedPanel);
          return E_FAIL;
        }
      }
    } catch (...) {
      qx::fw::ShowInternalError(kTraceCreateCachedPanels);
      return E_FAIL;
    }
  } else {
    if (write) buffer.WriteUInt32(static_cast<uint32_t>(headers.size()));
    try {
      for (const auto& [name, body] : headers) {
        if (name == kMainMenuHeader) continue;
        qx::ComPtr<ITextDecoder> sub;
        structure->GetSubHeader(name.c_str(), sub.put());
        LONG caption = 0, width = 0, showCaptions = 0, listStyle = 0, visible = 0;
        std::u16string align;
        if (sub) {
          sub->GetValueLong(u"CAPTION", &caption);
          sub->GetValueLong(u"BWIDTH", &width);
          sub->GetValueLong(u"SHOWCAPT", &showCaptions);
          sub->GetValueLong(u"LIST", &listStyle);
          sub->GetValueLong(u"VISIBLE", &visible);
          WSTRING_tag t{};
          if (sub->GetValueString(u"ALIGN", &t) == S_OK) align = TakeCreateText(t);
          else CoTaskMemFree(t.pszText);
        }
        if (write) {
          buffer.WriteString(name);
          buffer.WriteInt32(caption);
          buffer.WriteString(align);
          buffer.WriteInt32(width);
          buffer.WriteInt32(showCaptions);
          buffer.WriteInt32(listStyle);
          buffer.WriteInt32(visible);
        }
        StructList* panel = makePanel(name, caption, align, width, showCaptions, listStyle, visible);
        list.DecoderStructure(NarrowOf(body), buffer, false, write, nullptr, nullptr, panel);
      }
    } catch (...) {
      qx::fw::ShowInternalError(kTraceCreatePanels);
    }
  }

  // The main menu and its page.
  auto menuPage = [&] {
    if (!setup) return true;
    if (!setup->AddMenuPage(QString::fromStdU16String(ResourceText(1016)))) {
      qx::fw::FatalInternalError(kTraceCreateMenuSheet);
      return false;
    }
    setup->PageMode = 1;
    clearPlaced();
    return true;
  };
  if (fromCache) {
    if (!menuPage()) return E_FAIL;
    try {
      list.DecoderStructure(std::string(), buffer, true, false, nullptr, nullptr, list.MenuList.get());
    } catch (...) {
      qx::fw::ShowInternalError(kTraceCreateCachedMenu);
      return E_FAIL;
    }
  } else if (menuHeaders > 0) {
    WSTRING_tag t{};
    std::u16string menuText;
    if (structure->GetSubHeaderText(kMainMenuHeader, &t) == S_OK) menuText = TakeCreateText(t);
    else CoTaskMemFree(t.pszText);
    qx::ComPtr<ITextDecoder> menuHeader;
    if (FAILED(structure->GetSubHeader(kMainMenuHeader, menuHeader.put())))
      qx::fw::ShowInternalError(kTraceCreateMenuHeader);
    if (!menuPage()) return E_FAIL;
    list.DecoderStructure(NarrowOf(menuText), buffer, false, write, nullptr, nullptr, list.MenuList.get());
  }
  structure.reset();

  // Closing steps.
  if (setup) setup->PageMode = 0;
  clearPlaced();
  list.CurrentList = list.Panels->First();
  // The cache is written only in the form it is read back: with exactly one main menu.
  if (write && menuHeaders == 1) qx::shell::WriteActionCache(cacheFile_, check, buffer);
  return S_OK;
}
