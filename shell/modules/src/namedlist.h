// The named item lists of the shell modules: a doubly linked chain of named entries, each with a
// position number and a payload record. Names are trimmed (leading and trailing characters up to
// the blank, code 32) and compared exactly, case-sensitively; a name may be present more than
// once, and lookups find the first in chain order. Every lookup walks the chain.
//
// Position numbers: inserting at index i raises the number of every entry at i or above by one,
// so the numbers follow the positions of the items the entries stand for; removals leave gaps.
#pragma once

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qx::shell {

// A failed allocation of a list, carrying the text of what failed.
class TListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Trims leading and trailing characters whose code is 32 or lower.
inline std::string_view TrimListName(std::string_view name) {
  size_t begin = 0, end = name.size();
  while (begin < end && static_cast<unsigned char>(name[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(name[end - 1]) <= 32) --end;
  return name.substr(begin, end - begin);
}

}  // namespace qx::shell

// One named entry; owns its payload record (the storage only: nothing the payload points to).
template <class T>
class TItemBase {
 public:
  TItemBase() {
    m_pData = new (std::nothrow) T();
    if (!m_pData) throw qx::shell::TListError("Error execute: new T");
  }
  TItemBase(const TItemBase&) = delete;
  TItemBase& operator=(const TItemBase&) = delete;
  virtual ~TItemBase() { delete m_pData; }

  std::string Name;
  uint32_t Index = 0;
  TItemBase* Next = nullptr;
  TItemBase* Prev = nullptr;
  T* m_pData = nullptr;
};

template <class T>
class TListBase : public TItemBase<T> {
 public:
  using Item = TItemBase<T>;
  // The most entries a list holds: the count is 16 bits wide.
  static constexpr uint32_t kMaxEntries = std::numeric_limits<uint16_t>::max();

  TListBase() = default;
  // Destroys every entry, first to last; the objects named by the payloads are not touched.
  ~TListBase() override {
    while (First) {
      Item* entry = First;
      First = entry->Next;
      delete entry;
    }
  }

  // Creates and links a new entry (see the header comment for the numbering). With append the
  // entry goes to the end of the chain; without, before the first entry whose number was raised.
  // Null when the list is full (65,535 entries). Throws TListError when memory runs out.
  Item* listInsert_T(uint32_t index, std::string_view name, bool append) {
    if (Count >= kMaxEntries) return nullptr;
    Item* entry = new (std::nothrow) Item();
    if (!entry) throw qx::shell::TListError("Error execute: new TItemBase< T >");
    entry->Index = index;
    entry->Name.assign(qx::shell::TrimListName(name));
    if (!First) {
      First = entry;
      ++Count;
      return entry;
    }
    bool linked = false;
    Item* last = nullptr;
    for (Item* p = First; p; p = p->Next) {
      if (p->Index >= index) {
        if (!append && !linked) {
          linkBefore(entry, p);
          linked = true;
        }
        ++p->Index;
      }
      last = p;
    }
    if (!linked) {
      last->Next = entry;
      entry->Prev = last;
    }
    ++Count;
    return entry;
  }

  // listInsert_T at the end of the chain, with a full list and a failed allocation both giving null.
  Item* tryAppend_T(uint32_t index, std::string_view name) {
    try {
      return listInsert_T(index, name, true);
    } catch (const qx::shell::TListError&) {
      return nullptr;
    }
  }

  // Unlinks and destroys the first entry of that name; false when there is none.
  bool listDelete_T(std::string_view name) {
    Item* entry = listFind_T(name);
    if (!entry) return false;
    if (entry->Prev)
      entry->Prev->Next = entry->Next;
    else
      First = entry->Next;
    if (entry->Next) entry->Next->Prev = entry->Prev;
    delete entry;
    --Count;
    return true;
  }

  Item* listFind_T(std::string_view name) const {
    const std::string_view key = qx::shell::TrimListName(name);
    for (Item* p = First; p; p = p->Next)
      if (p->Name == key) return p;
    return nullptr;
  }

  T* listFindData_T(std::string_view name) const {
    Item* entry = listFind_T(name);
    return entry ? entry->m_pData : nullptr;
  }

  Item* listFindIndex_T(uint32_t index) const {
    for (Item* p = First; p; p = p->Next)
      if (p->Index == index) return p;
    return nullptr;
  }

  Item* First = nullptr;
  uint16_t Count = 0;

 private:
  void linkBefore(Item* entry, Item* next) {
    entry->Next = next;
    entry->Prev = next->Prev;
    if (next->Prev)
      next->Prev->Next = entry;
    else
      First = entry;
    next->Prev = entry;
  }
};
