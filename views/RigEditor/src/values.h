// Value arrays, name-id lists and signal templates of the machine editor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "meobject.h"

namespace rigeditor {

// Private identities: the same pointer as the object's own interface.
DEFINE_GUID(IID_CNameIDArray, 0xA3359D05, 0xB628, 0x4BEA, 0xB7, 0xD7, 0xBB, 0x15, 0xFB, 0x81, 0x82, 0x00);
DEFINE_GUID(IID_CSignalTemplate, 0xF64C15D8, 0x25F3, 0x4B13, 0xB6, 0x51, 0x73, 0x4E, 0x1C, 0xF1, 0xA5, 0x24);

// A growable array of 32-bit values (IDWordArray) or floats (IFltArray).
template <class T, class I, class V>
class ValueArray : public MeObject<T, I> {
 public:
  using Interface = I;
  static const IID& privateId() { return IID_NULL; }

  HRESULT Alloc(ULONG count) override { return resize(count); }
  HRESULT Resize(ULONG count) override { return resize(count); }
  HRESULT Free() override {
    values_.clear();
    values_.shrink_to_fit();
    return S_OK;
  }
  ULONG GetSize() override { return static_cast<ULONG>(values_.size()); }
  V* GetData() override { return values_.data(); }
  HRESULT Add(V value) override {
    try {
      values_.push_back(value);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  // Outside the array: 0, nothing touched.
  V GetAt(ULONG index) override { return index < values_.size() ? values_[index] : V{}; }
  LONG Find(V value) override {
    for (size_t i = 0; i < values_.size(); ++i)
      if (values_[i] == value) return static_cast<LONG>(i);
    return -1;
  }

  const std::vector<V>& values() const noexcept { return values_; }

  // Automation forms of the members that answer values rather than HRESULTs.
  HRESULT dispGetSize(ULONG* p) {
    if (!p) return E_INVALIDARG;
    *p = GetSize();
    return S_OK;
  }
  HRESULT dispGetAt(ULONG index, V* p) {
    if (!p) return E_INVALIDARG;
    if (index >= values_.size()) return E_INVALIDARG;
    *p = values_[index];
    return S_OK;
  }
  HRESULT dispFind(V value, LONG* p) {
    if (!p) return E_INVALIDARG;
    *p = Find(value);
    return S_OK;
  }

 private:
  HRESULT resize(ULONG count) {
    try {
      values_.resize(count, V{});
    } catch (const std::exception&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  std::vector<V> values_;
};

class CDWordArray final : public ValueArray<CDWordArray, IDWordArray, ULONG> {
 public:
  static qx::DispTable<CDWordArray> dispTable();
};

class CFltArray final : public ValueArray<CFltArray, IFltArray, FLOAT> {
 public:
  static qx::DispTable<CFltArray> dispTable();
};

// An ordered list of (id, name, comment, links); ids are unique in the list.
struct NameIdEntry {
  std::string name;
  std::string comment;
  uint32_t id = 0;
  std::vector<uint32_t> links;  // in order, no duplicates
};

class NameIdList {
 public:
  // Adds the entry, or replaces name and comment of the entry with that id (place and links stay).
  void addOrReplace(uint32_t id, std::string_view name, std::string_view comment = {});
  void clear() noexcept { entries_.clear(); }
  size_t size() const noexcept { return entries_.size(); }
  const NameIdEntry* at(size_t index) const noexcept { return index < entries_.size() ? &entries_[index] : nullptr; }
  NameIdEntry* find(uint32_t id) noexcept;
  const NameIdEntry* find(uint32_t id) const noexcept;
  const std::string* nameOf(uint32_t id) const noexcept;
  // The name (empty when the id is absent) and, when asked, the comment (untouched when absent).
  std::string nameAndComment(uint32_t id, std::string* comment) const;
  // The id of the first entry with exactly this name, or 0xFFFFFFFF.
  uint32_t idByName(std::string_view name) const noexcept;
  // The names in list order, separated by line feeds, none at the end.
  std::string joinedNames() const;
  const std::vector<NameIdEntry>& entries() const noexcept { return entries_; }

 private:
  std::vector<NameIdEntry> entries_;
};

// Appends text to a joined list: a line feed before it unless the text so far is empty.
void appendJoined(std::string& joined, std::string_view name);

class CNameIDArray final : public MeObject<CNameIDArray, INameIDArray> {
 public:
  using Interface = INameIDArray;
  static const IID& privateId() { return IID_CNameIDArray; }
  static qx::DispTable<CNameIDArray> dispTable();

  HRESULT Free() override;
  HRESULT Add(ULONG id, BSTR name) override;
  HRESULT GrpInsert(ULONG id, ULONG group) override;
  HRESULT GrpInsertRange(ULONG first, ULONG last, ULONG group) override;
  HRESULT AddGroup(ULONG group, BSTR name) override;

  NameIdList& items() noexcept { return items_; }
  const NameIdList& items() const noexcept { return items_; }
  const NameIdList& groups() const noexcept { return groups_; }
  // The grid's own additions (they set the changed flag as the host's do).
  void addItem(uint32_t id, std::string_view name, std::string_view comment);
  void addGroup(uint32_t id, std::string_view name);
  bool hasGroup(uint32_t id) const noexcept { return groups_.find(id) != nullptr; }
  // Members of a group (empty when absent).
  std::vector<uint32_t> members(uint32_t group) const;
  // The names of a group's items in member order, joined; members without an item are skipped.
  std::string groupMemberNames(uint32_t group) const;
  // Group 0: the ids of all items; another group: its members; each appended with Add.
  void fillIds(uint32_t group, IDWordArray* out) const;

  bool changed() const noexcept { return changed_; }
  void clearChanged() noexcept { changed_ = false; }

 private:
  void link(NameIdEntry& item, NameIdEntry& group);
  NameIdList items_;
  NameIdList groups_;
  bool changed_ = true;
};

// Names of ids in the grid's type lists by kind (1 directions ... 8 band range types).
class NameLookup {
 public:
  virtual std::string nameOf(ULONG kind, ULONG id, std::string* comment = nullptr) = 0;

 protected:
  ~NameLookup() = default;
};

// What one signal type of the device accepts.
class CSignalTemplate final : public MeObject<CSignalTemplate, ISignalTemplate> {
 public:
  using Interface = ISignalTemplate;
  static const IID& privateId() { return IID_CSignalTemplate; }
  static qx::DispTable<CSignalTemplate> dispTable();

  // Choice-list kinds, in the order of their arrays.
  enum Kind : int {
    kSamples = 0,
    kUpperFreq,
    kLowerFreq,
    kAverageType,
    kAverageCount,
    kAverageSync,
    kWindow,
    kSpectrumAverageType,
    kSpectrumAverageSync,
    kKinds
  };
  // The not-used cell bit that hides each choice list.
  static ULONG hidingBit(int kind) noexcept;

  HRESULT SetNotUsed(ULONG cells) override {
    notUsed_ = cells;
    return S_OK;
  }
  HRESULT UnitsType(IDWordArray** pp) override { return dwords(units_, pp); }
  HRESULT UpperFreq(IFltArray** pp) override { return floats(upper_, pp); }
  HRESULT LowerFreq(IFltArray** pp) override { return floats(lower_, pp); }
  HRESULT Samples(IDWordArray** pp) override { return dwords(arrays_[kSamples], pp); }
  HRESULT AverageType(IDWordArray** pp) override { return dwords(arrays_[kAverageType], pp); }
  HRESULT AverageCount(IDWordArray** pp) override { return dwords(arrays_[kAverageCount], pp); }
  HRESULT AverageSync(IDWordArray** pp) override { return dwords(arrays_[kAverageSync], pp); }
  HRESULT AverageWindow(IDWordArray** pp) override { return dwords(arrays_[kWindow], pp); }
  HRESULT SpectrumAverageType(IDWordArray** pp) override { return dwords(arrays_[kSpectrumAverageType], pp); }
  HRESULT SpectrumAverageSync(IDWordArray** pp) override { return dwords(arrays_[kSpectrumAverageSync], pp); }

  ULONG notUsed() const noexcept { return notUsed_; }
  // The unit-types array, created on demand (null when it cannot be made).
  CDWordArray* unitTypes();
  // Builds the choice lists from the arrays (add or replace, not emptied first).
  void buildChoiceLists(NameLookup& lookup);
  // The choice list of a kind, or null for another kind or when its cell is not used.
  const NameIdList* choiceList(int kind) const noexcept;

 private:
  static HRESULT dwords(qx::ComPtr<CDWordArray>& slot, IDWordArray** pp);
  static HRESULT floats(qx::ComPtr<CFltArray>& slot, IFltArray** pp);

  qx::ComPtr<CDWordArray> units_;
  qx::ComPtr<CFltArray> upper_;
  qx::ComPtr<CFltArray> lower_;
  qx::ComPtr<CDWordArray> arrays_[kKinds];  // the DWORD arrays by kind (upper and lower unused)
  NameIdList choices_[kKinds];
  ULONG notUsed_ = 0;
};

}  // namespace rigeditor
