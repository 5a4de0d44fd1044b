// The set-up of the action configuration module: its settings, the action list, the tool-bar
// panels and the main menu, decoded from the texts or replayed from the per-user cache file, and
// the writing of that cache.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBitmap>
#include <QCryptographicHash>
#include <QScopedValueRollback>
#include <QTreeWidget>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "actionconfig.h"
#include "comtext.h"
#include "qx/bytes.h"
#include "qx/paths.h"
#include "qxfw/registry.h"
#include "qxutilcls/textcoder.h"
#include "toolbarmodule.h"
#include "toolbarsetup.h"

namespace {

#define ACC_TRACE(what) "[ActionSetupLib [ModuleObject_Config [UserActionConfig::Create] ] ] - " what
constexpr const char* kTraceCreateNoDecoder = ACC_TRACE(" CoCreateInstance( CLSID_TextDecoder, ...");
constexpr const char* kTraceCreateStep0 = ACC_TRACE(" ( step 0 ) ");
constexpr const char* kTraceCreateResDll = ACC_TRACE(" VData->GetValueString( L\"RESDLL\",&RD )");
constexpr const char* kTraceCreateDeveloper = ACC_TRACE(" VData->GetValueString( L\"DEVELOPER\",&RD2 )");
constexpr const char* kTraceCreateConfFile = ACC_TRACE(" VData->GetValueString( L\"CONF_FILE\",&conff )");
constexpr const char* kTraceCreateStructFile = ACC_TRACE(" VData->GetValueString( L\"STRUCT_FILE\",&SFile )");
constexpr const char* kTraceCreateUnreadable = ACC_TRACE(" ActionList.LoadActionStructToFile( FileName ) ");
constexpr const char* kTraceCreateActions = ACC_TRACE(" VData->GetSubHeader( L\"ACTIONS\",&VAction )");
constexpr const char* kTraceCreateNoPages = ACC_TRACE("Pages->QueryInterface(IID_IUserModuleReferenses");
constexpr const char* kTraceCreateStructText = ACC_TRACE(
    " VData->SetText( CharToWide((ActionList. LoadActionStructToFile(StrFile)).c_str()).c_str() )");
constexpr const char* kTraceCreateCaption = ACC_TRACE(" SubDec->GetValueLong( L\"CAPTION\",&CapInd )");
constexpr const char* kTraceCreateAlign = ACC_TRACE(" SubDec->GetValueString( L\"ALIGN\",&Sparam )");
constexpr const char* kTraceCreateBWidth = ACC_TRACE(" SubDec->GetValueLong( L\"BWIDTH\",&Lparam )");
constexpr const char* kTraceCreateShowCapt = ACC_TRACE(" SubDec->GetValueLong( L\"SHOWCAPT\",&Lparam )");
constexpr const char* kTraceCreateList = ACC_TRACE(" SubDec->GetValueLong( L\"LIST\",&Lparam )");
constexpr const char* kTraceCreateVisible = ACC_TRACE(" SubDec->GetValueLong( L\"VISIBLE\",&Lparam )");
constexpr const char* kTraceCreateSectionText = ACC_TRACE(" VData->GetSubHeaderText( CurName.c_str(),&SubText )");
constexpr const char* kTraceCreateDuplicate = ACC_TRACE(" ( StrLst.Add( CurName ) ) ");
constexpr const char* kTraceCreateExtraMenu = ACC_TRACE(" ( MAINMENU ) ");
constexpr const char* kTraceCreateNoMenu = ACC_TRACE(" ( UserActionConfig::Create -- MAINMENU ) ");
constexpr const char* kTraceCreatePanels = ACC_TRACE(" ( Creation and adjustment corresponding panels  ) ");
constexpr const char* kTraceCreateCachedPanel = ACC_TRACE(" ( UserActionConfig::Create -- PANELS ) ");
constexpr const char* kTraceCreateCachedPanels = ACC_TRACE(" ( UserActionConfig::Create -- PANELS Decode ) ");
constexpr const char* kTraceCreatePanelsQuery = ACC_TRACE("VTB->QueryInterface( IID_IUserPanels, ...");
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
  // Read in one piece (the file may still change size meanwhile: what was read counts).
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size < 0 || !in) return std::nullopt;
  std::string text(static_cast<size_t>(size), '\0');
  in.read(text.data(), size);
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<size_t>(in.gcount()));
  // Anything added after the size was taken.
  if (!in.eof()) {
    in.clear();
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
  }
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
  // One folder per configuration file, named from a digest of its full path.
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(configFullPath), QCryptographicHash::Sha256).toHex().left(32);
  return qx::dataDir() / "cache" / ("actions-" + digest.toStdString()) / "config.bin";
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

bool LoadActionCache(const std::filesystem::path& file, uint32_t& check, TBinaryBuffer& buffer) {
  // Only a plain file of this user that nobody else can write, in a folder of the same kind.
  struct stat folder {};
  if (lstat(file.parent_path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != geteuid() ||
      (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return false;
  const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  std::string bytes;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size >= 8 && st.st_size <= (int64_t{1} << 31);
  if (ok) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ok = got == bytes.size();
  }
  close(fd);
  if (!ok) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // A file shorter or longer than its framing says is no cache.
  const uint32_t n = qx::getU32(p + 4);
  if (uint64_t{n} * 2 != bytes.size() - 8 || n == 0) return false;
  std::u16string units(n, u'\0');
  for (uint32_t i = 0; i < n; ++i) units[i] = static_cast<char16_t>(qx::getU16(p + 8 + 2 * i));
  buffer.Clear();
  if (buffer.AppendUnits(units.data(), n) != 0) return false;
  check = qx::getU32(p);
  return true;
}

bool ActionCacheNewerThanTexts(const std::filesystem::path& file, std::initializer_list<const std::string*> texts) {
  struct stat cache {};
  if (stat(file.c_str(), &cache) != 0) return false;
  const auto later = [](const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
  };
  for (const std::string* text : texts) {
    struct stat st {};
    if (text->empty() || stat(text->c_str(), &st) != 0) continue;  // read as an empty text
    if (later(st.st_mtim, cache.st_mtim)) return false;
  }
  return true;
}

bool WriteActionCache(const std::filesystem::path& file, uint32_t check, const TBinaryBuffer& buffer) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder = file.parent_path();
  fs::create_directories(folder, ec);
  if (ec) return false;
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if (chmod(folder.c_str(), 0700) != 0) return false;

  std::string bytes;
  const uint32_t n = buffer.GetSize();
  bytes.reserve(8 + size_t{n} * 2);
  auto put32 = [&bytes](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i));
  };
  put32(check);
  put32(n);
  const char16_t* units = buffer.Data();
  for (uint32_t i = 0; i < n; ++i) {
    bytes += static_cast<char>(units[i] & 0xFF);
    bytes += static_cast<char>(units[i] >> 8);
  }
  // Written whole beside the cache, then put in its place: a reader sees the old or the new one.
  const fs::path temp = folder / ("config.bin." + std::to_string(getpid()) + ".tmp");
  unlink(temp.c_str());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  const bool written = done == bytes.size() && fsync(fd) == 0;
  // Read-only between runs.
  const bool sealed = fchmod(fd, 0400) == 0;
  if (close(fd) != 0 || !written || !sealed) {
    unlink(temp.c_str());
    return false;
  }
  // The cache it replaces was left read-only: writable again for its replacement.
  if (lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) chmod(file.c_str(), 0600);
  if (rename(temp.c_str(), file.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

std::string ConfigFileOf(const QWidget* form) {
  const QVariant v = form ? form->property(qx::kConfigFileProperty) : QVariant();
  return v.isValid() ? v.toString().toStdString() : std::string();
}

std::string ResolveSettingPath(std::u16string_view setting, const std::string& configFile) {
  namespace fs = std::filesystem;
  if (setting.empty()) return {};
  const fs::path given(NarrowOf(setting));
  if (given.is_relative() && !configFile.empty())
    return (fs::path(configFile).parent_path() / given).lexically_normal().string();
  const std::u16string s(setting);
  const wstrclass::wstring full = BaseModule::_GetFullNamePath(s.c_str());
  return NarrowOf(full.c_str() ? std::u16string_view(full.c_str()) : std::u16string_view());
}

}  // namespace qx::shell

namespace {

// Runs one step of the set-up: an exception ends the step, and the set-up goes on.
template <class Step>
void CreateStep(Step step) {
  try {
    step();
  } catch (...) {
  }
}

// A picture of the installation's library, masked by its bottom-left pixel's colour.
QIcon MaskedPicture(const std::string& library, const char* name) {
  std::vector<QImage> images;
  if (!qx::shell::LoadGlyphImages(QString::fromStdString(library), {QString::fromLatin1(name)}, &images) ||
      images.empty() || images.front().isNull())
    return {};
  const QImage& image = images.front();
  QPixmap pixmap = QPixmap::fromImage(image);
  pixmap.setMask(pixmap.createMaskFromColor(image.pixelColor(0, image.height() - 1)));
  return QIcon(pixmap);
}

// One panel section of the structure file.
struct PanelSection {
  std::u16string name, body;
};

}  // namespace

HRESULT UserActionConfig::Create(void*, void**) {
  // Every item's picture is read once for the whole set-up.
  qx::shell::GlyphCacheScope glyphs;
  TBinaryBuffer& buffer = Buffer();
  cacheInUse_ = writingCache_ = savingAllowed_ = false;
  buffer.Clear();

  qx::ComPtr<ITextDecoder> data;
  if (FAILED(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder, data.put_void())) ||
      !data) {
    // Nothing can be read: the module starts empty and its settings go back as they came.
    qx::fw::ShowInternalError(kTraceCreateNoDecoder);
    return E_FAIL;
  }
  data->SetText(ConfigText().c_str() ? ConfigText().c_str() : u"");
  auto setting = [&](const char16_t* key, const char* trace) {
    WSTRING_tag t{};
    if (data->GetValueString(key, &t) != S_OK) {
      CoTaskMemFree(t.pszText);
      qx::fw::ShowInternalError(trace);
      return std::u16string();
    }
    return TakeCreateText(t);
  };

  // The settings, and the files they name resolved beside the configuration file.
  const std::string configFile = qx::shell::ConfigFileOf(HostForm());
  const std::u16string resDllSetting = setting(u"RESDLL", kTraceCreateResDll);
  const std::u16string developerSetting = setting(u"DEVELOPER", kTraceCreateDeveloper);
  const std::u16string confSetting = setting(u"CONF_FILE", kTraceCreateConfFile);
  const std::u16string structSetting = setting(u"STRUCT_FILE", kTraceCreateStructFile);
  const std::string confPath = qx::shell::ResolveSettingPath(confSetting, configFile);
  StrFile = qx::shell::ResolveSettingPath(structSetting, configFile);

  // The check value of both texts; a file that cannot be read is an empty text.
  uint32_t check = 0;
  bool filesRead = true;
  std::string structText;
  try {
    for (const std::string* path : {&confPath, static_cast<const std::string*>(&StrFile)}) {
      std::optional<std::string> text = ReadWholeFile(*path);
      if (!text) {
        qx::fw::ShowInternalError(kTraceCreateUnreadable);
        filesRead = false;
        continue;
      }
      check ^= ConfigFold(*text);
      if (path == &StrFile) structText = std::move(*text);
    }
  } catch (...) {
    qx::fw::ShowInternalError(kTraceCreateStep0);
  }

  // The cache: used only when it is this user's own, whole, of the same texts and made from the
  // same settings.
  cacheFile_ = qx::shell::ActionCacheFile(configFile.empty() ? confPath : configFile);
  uint32_t stored = 0;
  bool fromCache = filesRead && qx::shell::LoadActionCache(cacheFile_, stored, buffer) && stored == check &&
                   qx::shell::ActionCacheNewerThanTexts(cacheFile_, {&confPath, &StrFile}) &&
                   qx::shell::ActionCacheIsWhole(buffer);
  if (fromCache) {
    std::u16string cached[4];
    for (std::u16string& c : cached) buffer.ReadString(c);
    fromCache = cached[0] == resDllSetting && cached[1] == developerSetting && cached[2] == confSetting &&
                cached[3] == structSetting;
  }
  if (!fromCache) buffer.Clear();
  SetBuiltFromCache(fromCache);
  // Without both texts nothing is cached, and the settings go back as they came.
  if (!filesRead) writingCache_ = savingAllowed_ = false;
  bool write = writingCache_;
  if (write)
    for (const std::u16string* v : {&resDllSetting, &developerSetting, &confSetting, &structSetting})
      buffer.WriteString(*v);

  CreateStep([&] { SetResourceLibrary(NarrowOf(resDllSetting)); });
  CreateStep([&] { ApplyDeveloperSetting(developerSetting); });
  if (LockShellModules() != S_OK) return E_FAIL;
  if (developer_ && !Pages) qx::fw::ShowInternalError(kTraceCreateNoPages);
  // Items need the modules that show them: without them nothing of theirs is built, and the
  // texts are read instead of the cache, which is not rewritten.
  if (!VTB || !pMenu) {
    if (fromCache) {
      fromCache = false;
      buffer.Clear();
      SetBuiltFromCache(false);
    }
    writingCache_ = write = false;
  }
  if (MakeSetupForms(confPath) != S_OK) return E_FAIL;

  // The actions the settings list get their records in the action configuration file.
  if (!fromCache) {
    CreateStep([&] {
      qx::ComPtr<ITextDecoder> listed;
      const HRESULT hr = data->GetSubHeader(u"ACTIONS", listed.put());
      if (hr < 0) qx::fw::ShowInternalError(kTraceCreateActions);
      if (hr != S_OK || !listed) return;
      DWORD count = 0;
      listed->GetCount(&count);
      for (DWORD i = 0; i < count; ++i) {
        WSTRING_tag name{}, value{};
        // Only string entries name actions.
        const bool ok = listed->GetStringAt(i, &name, &value) == S_OK;
        CoTaskMemFree(value.pszText);
        const std::u16string n = TakeCreateText(name);
        if (ok && !n.empty()) AddAction(n.c_str());
      }
    });
  }
  data.reset();

  TListsConfig& list = *actionList_;
  TToolBarSetupForm* setup = m_ToolBarSetupForm.data();
  if (setup)
    CreateStep([&] {
      const QIcon picture = MaskedPicture(RES_DLL, "DEFAULT_TREE_BITMAP");
      if (!picture.isNull()) setup->SetDefaultPicture(picture);
    });
  // The panels and the menu place their actions without nodes: the placed tree stays empty here,
  // and a page fills it from its structure when it is shown.
  const QScopedValueRollback nodeless(list.PlaceWithoutNodes, true);

  // The actions (the setup form lists them when it is first shown).
  qx::ComPtr<ITextDecoder> structure;
  if (fromCache) {
    CreateStep([&] { list.ReadConfigFromBuffer(buffer); });
  } else {
    CreateStep([&] {
      // Records AddAction appended are read with the rest.
      list.DecoderConfig(TListsConfig::LoadActionStructToFile(confPath), buffer, write);
    });
  }
  if (!fromCache) {
    CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder, structure.put_void());
    if (!structure) {
      // The actions are listed; no panel and no menu can be read, nothing is cached.
      qx::fw::ShowInternalError(kTraceCreateNoDecoder);
      return E_FAIL;
    }
    if (FAILED(structure->SetText(WideOf(structText).c_str()))) qx::fw::ShowInternalError(kTraceCreateStructText);
  }
  if (setup) setup->PageMode = 0;

  // The sections of the structure file: the panels in file order (a name once) and the first
  // "MAINMENU"; the others are reported and left out.
  std::vector<PanelSection> sections;
  std::optional<std::u16string> menuText;
  if (!fromCache) {
    DWORD count = 0;
    structure->GetCount(&count);
    std::set<std::u16string> seen;
    for (DWORD i = 0; i < count; ++i) {
      WSTRING_tag name{}, body{};
      if (structure->GetSubHeaderTextAt(i, &name, &body) != S_OK) {
        CoTaskMemFree(name.pszText);
        CoTaskMemFree(body.pszText);
        continue;
      }
      std::u16string n = TakeCreateText(name), b = TakeCreateText(body);
      if (n == kMainMenuHeader) {
        if (menuText) qx::fw::ShowInternalError(kTraceCreateExtraMenu);
        else menuText = std::move(b);
      } else if (!seen.insert(n).second) {
        qx::fw::ShowInternalError(kTraceCreateDuplicate);
      } else {
        sections.push_back({std::move(n), std::move(b)});
      }
    }
    // The cache holds one menu: a structure without one is read from its text each time.
    if (!menuText) write = false;
  }
  qx::ComPtr<IUserPanels> panels;
  if (VTB && (VTB->QueryInterface(IID_IUserPanels, panels.put_void()) != S_OK || !panels)) {
    qx::fw::FatalInternalError(kTraceCreatePanelsQuery);
    return E_FAIL;
  }
  // One panel: its setup page, its record, the tool bar's panel and its buttons.
  auto makePanel = [&](const std::u16string& name, int32_t caption, const std::u16string& align, LONG width,
                       LONG showCaptions, LONG listStyle, LONG visible, const std::string& body) {
    if (setup) {
      setup->AddPanelPage(QString::fromStdU16String(name),
                          caption ? QString::fromStdU16String(ResourceText(caption)) : QString());
      setup->PageMode = 0;
    }
    StructList* panel = list.Panels->Add(name, caption);
    panels->CreatePanel(name.c_str(), align.c_str());
    panels->SetBorderWidth(name.c_str(), width);
    if (showCaptions == 1) panels->ShowCaptions(name.c_str());
    else panels->HideCaptions(name.c_str());
    if (listStyle == 1) panels->SetCaptionsRight(name.c_str());
    else panels->SetCaptionsBelow(name.c_str());
    if (visible == 1) {
      panels->ShowPanel(name.c_str());
      list.Panels->SetVisible(name, true);
    }
    VTB->SetCurrentPanel(name.c_str());
    list.CurrentList = panel;
    list.DecoderStructure(body, buffer, fromCache, write, nullptr, nullptr, panel);
  };

  if (!VTB) {
    // No tool bar module: no panels (the menu is still built).
    qx::fw::ShowInternalError(kTraceCreatePanels);
  } else if (fromCache) {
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
        try {
          makePanel(name, caption, align, width, showCaptions, listStyle, visible, std::string());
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
    if (write) buffer.WriteUInt32(static_cast<uint32_t>(sections.size() + 1));
    try {
      for (const PanelSection& section : sections) {
        qx::ComPtr<ITextDecoder> sub;
        structure->GetSubHeader(section.name.c_str(), sub.put());
        LONG caption = 0, width = 0, showCaptions = 0, listStyle = 0, visible = 0;
        std::u16string align;
        auto value = [&](const char16_t* key, LONG* out, const char* trace) {
          if (!sub || sub->GetValueLong(key, out) != S_OK) {
            *out = 0;
            qx::fw::ShowInternalError(trace);
          }
        };
        value(u"CAPTION", &caption, kTraceCreateCaption);
        WSTRING_tag t{};
        if (sub && sub->GetValueString(u"ALIGN", &t) == S_OK) {
          align = TakeCreateText(t);
        } else {
          CoTaskMemFree(t.pszText);
          qx::fw::ShowInternalError(kTraceCreateAlign);
        }
        value(u"BWIDTH", &width, kTraceCreateBWidth);
        value(u"SHOWCAPT", &showCaptions, kTraceCreateShowCapt);
        value(u"LIST", &listStyle, kTraceCreateList);
        value(u"VISIBLE", &visible, kTraceCreateVisible);
        if (!sub) qx::fw::ShowInternalError(kTraceCreateSectionText);
        if (write) {
          buffer.WriteString(section.name);
          buffer.WriteInt32(caption);
          buffer.WriteString(align);
          buffer.WriteInt32(width);
          buffer.WriteInt32(showCaptions);
          buffer.WriteInt32(listStyle);
          buffer.WriteInt32(visible);
        }
        makePanel(section.name, caption, align, width, showCaptions, listStyle, visible, NarrowOf(section.body));
      }
    } catch (...) {
      qx::fw::ShowInternalError(kTraceCreatePanels);
      write = false;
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
    return true;
  };
  if (!pMenu) {
    if (fromCache || menuText) qx::fw::ShowInternalError(kTraceCreateNoMenu);
  } else if (fromCache) {
    if (!menuPage()) return E_FAIL;
    try {
      list.DecoderStructure(std::string(), buffer, true, false, nullptr, nullptr, list.MenuList.get());
    } catch (...) {
      qx::fw::ShowInternalError(kTraceCreateCachedMenu);
      return E_FAIL;
    }
  } else if (menuText) {
    if (!menuPage()) return E_FAIL;
    list.DecoderStructure(NarrowOf(*menuText), buffer, false, write, nullptr, nullptr, list.MenuList.get());
  }
  structure.reset();

  // Closing steps.
  if (setup) setup->PageMode = 0;
  list.CurrentList = list.Panels->First();
  if (write) qx::shell::WriteActionCache(cacheFile_, check, buffer);
  return S_OK;
}
