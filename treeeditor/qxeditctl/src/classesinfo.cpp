/*
 * Answers, for a class id, what the class is called and which icon it has, and passes on the
 * enumerator's lists of classes, categories and viewers. Questions about a class go through
 * FindClass, which asks the enumerator and keeps the record it gets. Icons go from a location text
 * through LoadIconFromLocation into one of two image lists, whose indices callers keep.
 * CreateObject has to supply the enumerator first: without it only cached records are found and
 * the list methods fail. Reset drops records, indices and lists, so texts and indices handed out
 * earlier are no longer valid.
 */
#include "classesinfo.h"

#include <cstring>

#include "qx/com.h"
#include "qx/module.h"
#include "qx/resource.h"
#include "qx/text.h"

namespace qx::editctl {

namespace {

DWORD nameKeyOf(std::u16string_view name) {
  return name.empty() ? 0 : tovik_win32::Crc32(name.data(), name.size() * sizeof(char16_t));
}

std::u16string_view viewOf(LPCWSTR s) { return s ? std::u16string_view(s) : std::u16string_view(); }

// Sizes of the two image lists; icons themselves may be asked for at any size up to this.
constexpr LONG kMaxIconSize = 256;

void freeClassInfo(CLASSINFO_tag& info) {
  CoTaskMemFree(info.pszName);
  CoTaskMemFree(info.pszIcon);
  CoTaskMemFree(info.pszLocaleDll);
  info = {};
}

}  // namespace

// The second half is multiplied before the XOR, so that a GUID with two equal halves does not
// cancel to 0.
size_t GuidHash::operator()(const GUID& g) const noexcept {
  uint64_t a = 0, b = 0;
  static_assert(sizeof(GUID) == 16);
  std::memcpy(&a, &g, 8);
  std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
  return static_cast<size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
}

// Splits at the last comma: "shell32,167" gives library shell32 and resource 167, while
// ",ICON_TREE" gives an empty library and still succeeds; LoadIconFromLocation then takes the
// default library. Both outputs may already be written when the result is false.
bool SplitIconLocation(std::u16string_view location, std::string& library, std::string& resource) {
  const size_t comma = location.rfind(u',');
  if (comma == std::u16string_view::npos) return false;
  library = qx::toUtf8(location.substr(0, comma));
  resource = qx::toUtf8(location.substr(comma + 1));
  if (resource.empty()) return false;
  return library.empty() || qx::isPlainResourceName(library);
}

// ---- TImageList ----

const QImage* TImageList::Image(int nIndex) const {
  if (nIndex < 0 || nIndex >= Count()) return nullptr;
  return &m_images[static_cast<size_t>(nIndex)];
}

int TImageList::Add(const QImage& image) {
  if (image.width() == m_size && image.height() == m_size)
    m_images.push_back(image);
  else
    m_images.push_back(image.scaled(m_size, m_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  ++m_revision;
  return Count() - 1;
}

// The revision goes up here too and never back to 0, so a list emptied and refilled to the same
// count still differs from the old one.
void TImageList::Clear() {
  m_images.clear();
  ++m_revision;
}

// ---- TClassesInfo ----

TClassesInfo::TClassesInfo(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter) {}

TClassesInfo::~TClassesInfo() = default;

HRESULT TClassesInfo::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IClassesInfo) return ReturnInterface(static_cast<IClassesInfo*>(this), ppv);
  if (riid == IID_IClassesInfoInit) return ReturnInterface(static_cast<IClassesInfoInit*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void TClassesInfo::FinalRelease() {
  m_large.Clear();
  m_small.Clear();
  if (m_pEnum) {
    m_pEnum->Release();
    m_pEnum = nullptr;
  }
  TUnknownT::FinalRelease();
}

// A class the enumerator does not know is not remembered, so the next question asks again. Records
// are held by unique_ptr, so the pointer returned and the texts in it stay put while m_classes
// grows, until Reset.
tagCLSIDInfo* TClassesInfo::FindClass(REFCLSID clsid) {
  if (auto it = m_byClsid.find(clsid); it != m_byClsid.end()) return m_classes[it->second].get();
  if (!m_pEnum) return nullptr;
  CLASSINFO_tag info{};
  const HRESULT hr =
      m_pEnum->GetClassInfo(clsid, F_ENUMCLASS_CLSID | F_ENUMCLASS_NAME | F_ENUMCLASS_ICON | F_ENUMCLASS_LOCALE, &info);
  if (FAILED(hr)) {
    freeClassInfo(info);
    return nullptr;
  }
  auto rec = std::make_unique<tagCLSIDInfo>();
  rec->clsid = clsid;
  rec->name = std::u16string(viewOf(info.pszName));
  rec->iconLocation = std::u16string(viewOf(info.pszIcon));
  rec->nameKey = nameKeyOf(rec->name);
  rec->localeNameId = info.dwLocaleNameId;
  rec->localeNameDll = qx::toUtf8(viewOf(info.pszLocaleDll));
  freeClassInfo(info);
  m_byClsid.emplace(clsid, m_classes.size());
  m_classes.push_back(std::move(rec));
  return m_classes.back().get();
}

TImageList* TClassesInfo::ListOfSize(LONG nSize) {
  if (nSize == 16) return &m_small;
  if (nSize == 32) return &m_large;
  return nullptr;
}

LPCWSTR TClassesInfo::GetClassName(REFCLSID clsid) {
  tagCLSIDInfo* rec = FindClass(clsid);
  return rec ? rec->name.c_str() : nullptr;
}

// Searches only the records already cached and does not ask the enumerator, so a class that nobody
// has asked about by id is not found. The id returned lives in the record and ends with Reset.
const CLSID* TClassesInfo::FindClassByName(LPCWSTR pszName) {
  const std::u16string_view name = viewOf(pszName);
  const DWORD key = nameKeyOf(name);
  // The checksum only filters: two names with one checksum are told apart by their text.
  for (const auto& rec : m_classes)
    if (rec->nameKey == key && rec->name == name) return &rec->clsid;
  return nullptr;
}

HICON TClassesInfo::LoadClassIcon(REFCLSID clsid, LONG nSize) {
  tagCLSIDInfo* rec = FindClass(clsid);
  return rec ? LoadIconFromLocation(rec->iconLocation.c_str(), nSize) : nullptr;
}

LPCWSTR TClassesInfo::GetClassIconLocation(REFCLSID clsid) {
  tagCLSIDInfo* rec = FindClass(clsid);
  return rec ? rec->iconLocation.c_str() : nullptr;
}

// Tries the key of the location as written, then the resource of that name, then, for digits, the
// plain number. Failures are not remembered here; the two index methods keep them. The icon
// belongs to m_icons, which Reset leaves alone.
HICON TClassesInfo::LoadIconFromLocation(LPCWSTR pszLocation, LONG nSize) {
  if (nSize <= 0 || nSize > kMaxIconSize) return nullptr;
  std::string library, resource;
  if (!SplitIconLocation(viewOf(pszLocation), library, resource)) return nullptr;
  if (library.empty()) library = qx::fw::DefaultResourceDllName();
  if (library.empty()) return nullptr;
  // Loaded as a data file of the resource folder, once per name, until the service ends.
  HMODULE h = m_libraries.Load(library.c_str());
  if (!h) return nullptr;
  // One image of one library at one size is one icon, however its location spells it.
  const auto keyOf = [&](const std::string& name) {
    return std::to_string(reinterpret_cast<uintptr_t>(h)) + '\n' + qx::toUtf8(qx::toUpper(qx::toUtf16(name))) + '\n' +
           std::to_string(nSize);
  };
  std::string key = keyOf(resource);
  if (auto it = m_iconByKey.find(key); it != m_iconByKey.end()) return it->second;

  std::string found = resource;
  std::vector<uint8_t> bytes = qx::loadResourceImage(h, qx::toUtf16(resource));
  if (bytes.empty()) {
    // A number names the image by its numeric id: "0167" is image 167.
    bool digits = resource.size() <= 5;
    for (char c : resource) digits = digits && c >= '0' && c <= '9';
    // With one to five digits std::stoul can neither throw nor overflow. Ids above 65535 are left
    // out: 70000 passes the digit test but not this one.
    if (digits && std::stoul(resource) <= 0xFFFF) {
      found = std::to_string(std::stoul(resource));
      // For "0167" the name looked up is now "167". If that icon is already loaded, "0167" becomes
      // a second key to it.
      if (auto it = m_iconByKey.find(keyOf(found)); it != m_iconByKey.end()) {
        m_iconByKey.emplace(std::move(key), it->second);
        return it->second;
      }
      bytes = qx::loadResourceImage(h, qx::toUtf16(found));
    }
  }
  if (bytes.empty()) return nullptr;
  QImage image;
  if (!image.loadFromData(bytes.data(), static_cast<int>(bytes.size()))) return nullptr;
  if (image.width() != nSize || image.height() != nSize)
    image = image.scaled(nSize, nSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  m_icons.push_back(std::move(image));
  const QImage* icon = &m_icons.back();
  m_iconByKey.emplace(keyOf(found), icon);
  m_iconByKey.emplace(std::move(key), icon);
  return icon;
}

HIMAGELIST TClassesInfo::GetImageList(LONG nSize) { return ListOfSize(nSize); }

// Each class gets its own entry in the list, so two classes with one icon location have two
// indices, though the icon itself is loaded once.
LONG TClassesInfo::GetClassImageIndex(REFCLSID clsid, LONG nSize) {
  TImageList* list = ListOfSize(nSize);
  if (!list) return -1;
  tagCLSIDInfo* rec = FindClass(clsid);
  if (!rec) return -1;
  LONG& index = nSize == 16 ? rec->smallIndex : rec->largeIndex;
  if (index != -2) return index;  // a class without a usable icon is not tried again
  HICON icon = LoadIconFromLocation(rec->iconLocation.c_str(), nSize);
  index = icon ? list->Add(*icon) : -1;
  return index;
}

// Failures are remembered as -1 until Reset. A null location is looked up as the empty text, which
// names no icon and so gives -1.
LONG TClassesInfo::GetLocationImageIndex(LPCWSTR pszLocation, LONG nSize) {
  TImageList* list = ListOfSize(nSize);
  if (!list) return -1;
  auto& cache = m_locations[nSize == 16 ? 0 : 1];
  const std::u16string_view location = viewOf(pszLocation);
  if (auto it = cache.find(location); it != cache.end()) return it->second;
  HICON icon = LoadIconFromLocation(pszLocation, nSize);
  const LONG index = icon ? list->Add(*icon) : -1;
  cache.emplace(std::u16string(location), index);
  return index;
}

LONG TClassesInfo::AddIcon(HICON hIcon, LONG nSize) {
  TImageList* list = ListOfSize(nSize);
  if (!list || !hIcon || hIcon->isNull()) return -1;
  return list->Add(*hIcon);
}

// Takes over what the enumerator put into data and frees it on success and failure alike. The list
// written to pList comes from CoTaskMemAlloc and is the caller's to free; on failure pList is left
// untouched. A count without ids gives that many zero GUIDs, a count of 0 a null list.
HRESULT TClassesInfo::CopyList(HRESULT hr, ENUMCLASSDATA_tag& data, GUID_BUFFER_tag* pList) {
  if (SUCCEEDED(hr)) {
    GUID* copy = nullptr;
    if (data.nCount) {
      copy = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * data.nCount));
      if (!copy) {
        hr = E_OUTOFMEMORY;
      } else if (data.aClassId) {
        std::memcpy(copy, data.aClassId, sizeof(GUID) * data.nCount);
      } else {
        std::memset(copy, 0, sizeof(GUID) * data.nCount);
      }
    }
    if (SUCCEEDED(hr)) {
      pList->nCount = data.nCount;
      pList->aGuids = copy;
    }
  }
  qx::freeEnumClassData(&data);
  return hr;
}

HRESULT TClassesInfo::EnumClassViewers(REFCLSID clsid, DWORD nCount, const GUID* aCategories, GUID_BUFFER_tag* pList) {
  if (!pList) return E_POINTER;
  if (!m_pEnum) return E_FAIL;
  ENUMCLASSDATA_tag data{};
  return CopyList(m_pEnum->EnumViewersOfClass(clsid, nCount, aCategories, F_ENUMCLASS_CLSID, &data), data, pList);
}

HRESULT TClassesInfo::EnumCategories(GUID_BUFFER_tag* pList) {
  if (!pList) return E_POINTER;
  if (!m_pEnum) return E_FAIL;
  ENUMCLASSDATA_tag data{};
  return CopyList(m_pEnum->EnumCategories(F_ENUMCLASS_CLSID, &data), data, pList);
}

HRESULT TClassesInfo::EnumCategoryClasses(REFGUID catid, GUID_BUFFER_tag* pList) {
  if (!pList) return E_POINTER;
  if (!m_pEnum) return E_FAIL;
  ENUMCLASSDATA_tag data{};
  return CopyList(m_pEnum->EnumClassesOfCategory(catid, F_ENUMCLASS_CLSID, &data), data, pList);
}

HRESULT TClassesInfo::EnumViewers(DWORD nCount, const GUID* aCategories, GUID_BUFFER_tag* pList) {
  if (!pList) return E_POINTER;
  if (!m_pEnum) return E_FAIL;
  ENUMCLASSDATA_tag data{};
  return CopyList(m_pEnum->EnumViewers(nCount, aCategories, F_ENUMCLASS_CLSID, &data), data, pList);
}

// A class without a locale id shows its plain name. The text returned sits in the record and is
// rewritten by the next call for the same class, so it has to be copied to outlast that call.
LPCWSTR TClassesInfo::GetClassDisplayName(REFCLSID clsid) {
  tagCLSIDInfo* rec = FindClass(clsid);
  if (!rec) return nullptr;
  if (rec->localeNameId == 0) return rec->name.c_str();
  rec->displayName.clear();
  // The string is read again on every call, from the named resource library (a plain name of
  // the installation's resource folder) or the default one.
  if (rec->localeNameDll.empty() || qx::isPlainResourceName(rec->localeNameDll)) {
    TResLoader loader(rec->localeNameDll.empty() ? nullptr : rec->localeNameDll.c_str(), 0, &m_libraries);
    rec->displayName = std::u16string(loader.w(rec->localeNameId).view());
  }
  return rec->displayName.c_str();
}

// The enumerator held so far is released before the argument is looked at, so a null argument
// leaves the service without one. Cached records stay until Reset.
HRESULT TClassesInfo::CreateObject(IUnknown* pEnumerator) {
  if (m_pEnum) {
    m_pEnum->Release();
    m_pEnum = nullptr;
  }
  if (!pEnumerator) return E_POINTER;
  return pEnumerator->QueryInterface(IID_IClassEnumerator, reinterpret_cast<void**>(&m_pEnum));
}

// m_byClsid holds positions in m_classes, so the two have to be emptied together. The loaded icons
// stay, so refilling the lists does not load them again.
HRESULT TClassesInfo::Reset() {
  m_large.Clear();
  m_small.Clear();
  m_classes.clear();
  m_byClsid.clear();
  m_locations[0].clear();
  m_locations[1].clear();
  return S_OK;
}

}  // namespace qx::editctl
