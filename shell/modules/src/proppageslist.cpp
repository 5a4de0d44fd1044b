// The property pages' named list.
#include "proppageslist.h"

#include "qxfwui/basemodule.h"

namespace {
constexpr const char* kTracePropPagesDelete =
    "[PropSheets.dll [ItemsList_PropPages [TListsPropPages::Delete] ] ] -  ( delete TItemBase; ) ";
}  // namespace

TListsPropPages::~TListsPropPages() {
  // The base destructor, which runs after this one, frees the entries but not what they point to,
  // so the list's references are given back here.
  for (Item* p = First; p; p = p->Next)
    if (p->m_pData->Item) {
      p->m_pData->Item->Release();
      p->m_pData->Item = nullptr;
    }
}

bool TListsPropPages::ListInsert(uint32_t index, std::string_view name, IUserPropPageItem* item) {
  if (!item) return false;
  // Appended whatever the index is: the chain keeps the order of insertion and only Index tells
  // the position. With pages at 0 and 1, inserting at 1 renumbers the old one to 2.
  Item* entry = tryAppend_T(index, name);
  if (!entry) return false;
  entry->m_pData->UseCount = 1;
  entry->m_pData->Item = item;
  item->AddRef();
  return true;
}

bool TListsPropPages::Delete(std::string_view name) {
  ListItemPropPages* data = listFindData_T(name);
  if (!data) return false;
  if (data->UseCount > 1) {
    // The list holds one reference however many uses there are, so an earlier Delete only counts
    // down.
    --data->UseCount;
    return true;
  }
  // listDelete_T frees the record, so the page is taken out of it first; this pointer then carries
  // the list's reference until the Release below.
  IUserPropPageItem* page = data->Item;
  data->Item = nullptr;
  try {
    // Unlinked first, so that whatever the page does while it goes finds no entry of it.
    const bool removed = listDelete_T(name);
    if (page) {
      PageRemoved(page);
      page->Release();
    }
    return removed;
  } catch (...) {
    qx::fw::ShowInternalError(kTracePropPagesDelete);
    return false;
  }
}

bool TListsPropPages::GetNameByIndex(uint32_t index, std::string* name) const {
  if (!name) return false;
  const Item* entry = listFindIndex_T(index);
  if (!entry) return false;
  *name = entry->Name;
  return true;
}

bool TListsPropPages::GetItemByName(std::string_view name, IUserPropPageItem** item) const {
  if (!item) return false;
  const ListItemPropPages* data = listFindData_T(name);
  *item = data ? data->Item : nullptr;
  return data != nullptr;
}

bool TListsPropPages::GetIndexByName(std::string_view name, uint32_t* index) const {
  if (!index) return false;
  const Item* entry = listFind_T(name);
  if (!entry) return false;
  *index = entry->Index;
  return true;
}

bool TListsPropPages::UseItemByName(std::string_view name, IUserPropPageItem** page) {
  if (!page) return false;
  ListItemPropPages* data = listFindData_T(name);
  if (!data || !data->Item) {
    *page = nullptr;
    return false;
  }
  // The caller owes two things for a use: a Release of the reference and a Delete of the name,
  // which drops only the count.
  ++data->UseCount;
  data->Item->AddRef();
  *page = data->Item;
  return true;
}
