// TClassesInfo ("ClassesInfo"): class names, display names and icons of registered classes for
// every pane of the editor, with the two shared image lists (16 and 32 pixels) in which each
// icon is loaded once. The classes come from the container's class enumerator and are cached;
// icon locations name images of the installation's resource libraries.
#pragma once

#include <QImage>

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qxcont/objcont.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/registry.h"
#include "qxfw/unknown.h"

namespace qx::editctl {

// Hash of texts and GUIDs for the caches, so lookups by a view of a text allocate nothing.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::u16string_view s) const noexcept { return std::hash<std::u16string_view>{}(s); }
};
struct GuidHash {
  size_t operator()(const GUID& g) const noexcept;
};

// One image list of the service.
class TImageList final : public QxImageList {
 public:
  explicit TImageList(int size) : m_size(size) {}
  int ImageSize() const override { return m_size; }
  int Count() const override { return static_cast<int>(m_images.size()); }
  const QImage* Image(int nIndex) const override;
  unsigned Revision() const override { return m_revision; }

  // The index of the added copy, scaled to the list's size.
  int Add(const QImage& image);
  void Clear();

 private:
  int m_size;
  std::deque<QImage> m_images;  // a deque: image pointers stay valid while images are added
  unsigned m_revision = 0;
};

// One cached class.
struct tagCLSIDInfo {
  CLSID clsid{};
  std::u16string name;
  std::u16string iconLocation;
  DWORD nameKey = 0;        // CRC-32 of the name's UTF-16 bytes, 0 without a name
  LONG smallIndex = -2;     // -2 not looked up yet, -1 no usable icon
  LONG largeIndex = -2;
  DWORD localeNameId = 0;
  std::string localeNameDll;  // empty: the default resource library
  std::u16string displayName;
};

struct TClassesInfoInterfaces : IClassesInfo, IClassesInfoInit {};

class TClassesInfo : public TUnknownT<TUnknown, TClassesInfoInterfaces> {
 public:
  explicit TClassesInfo(IUnknown* pUnkOuter = nullptr);
  ~TClassesInfo() override;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;

  // ---- IClassesInfo ----
  LPCWSTR GetClassName(REFCLSID clsid) override;
  const CLSID* FindClassByName(LPCWSTR pszName) override;
  HICON LoadClassIcon(REFCLSID clsid, LONG nSize) override;
  LPCWSTR GetClassIconLocation(REFCLSID clsid) override;
  HICON LoadIconFromLocation(LPCWSTR pszLocation, LONG nSize) override;
  HIMAGELIST GetImageList(LONG nSize) override;
  LONG GetClassImageIndex(REFCLSID clsid, LONG nSize) override;
  LONG GetLocationImageIndex(LPCWSTR pszLocation, LONG nSize) override;
  LONG AddIcon(HICON hIcon, LONG nSize) override;
  HRESULT EnumClassViewers(REFCLSID clsid, DWORD nCount, const GUID* aCategories, GUID_BUFFER_tag* pList) override;
  HRESULT EnumCategories(GUID_BUFFER_tag* pList) override;
  HRESULT EnumCategoryClasses(REFGUID catid, GUID_BUFFER_tag* pList) override;
  HRESULT EnumViewers(DWORD nCount, const GUID* aCategories, GUID_BUFFER_tag* pList) override;
  LPCWSTR GetClassDisplayName(REFCLSID clsid) override;
  // ---- IClassesInfoInit ----
  HRESULT CreateObject(IUnknown* pEnumerator) override;
  HRESULT Reset() override;

 private:
  // The cached record of the class, asking the enumerator when it is not cached; null when the
  // class is unknown.
  tagCLSIDInfo* FindClass(REFCLSID clsid);
  TImageList* ListOfSize(LONG nSize);
  // Copies an enumerator's identity list into the caller's record.
  static HRESULT CopyList(HRESULT hr, ENUMCLASSDATA_tag& data, GUID_BUFFER_tag* pList);

  IClassEnumerator* m_pEnum = nullptr;
  std::vector<std::unique_ptr<tagCLSIDInfo>> m_classes;  // in the order they were first asked for
  std::unordered_map<GUID, size_t, GuidHash> m_byClsid;
  TImageList m_large{32};
  TImageList m_small{16};
  // Image index of each location already asked for, per size (16, 32); the text is the key.
  std::unordered_map<std::u16string, LONG, TextHash, std::equal_to<>> m_locations[2];
  // Icons loaded: one per library, resource and size.
  std::deque<QImage> m_icons;
  std::unordered_map<std::string, const QImage*> m_iconByKey;
  tovik_win32::TLoadLibraryCash m_libraries;
};

// The library and resource parts of an icon location, or false when the location names no
// resource library of the installation: no comma, an empty resource, or a library part that is
// not a plain name (a path separator or a parent reference).
bool SplitIconLocation(std::u16string_view location, std::string& library, std::string& resource);

}  // namespace qx::editctl
