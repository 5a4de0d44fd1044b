// The named list of the property pages module: one entry per page name, with the number of
// users that share it. The list holds one reference on each page; the last Delete of a name
// removes the entry, has the page taken off the dialog (PageRemoved) and releases the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "namedlist.h"
#include "qxmodules/qxmodules.h"

struct ListItemPropPages {
  LONG UseCount = 0;
  IUserPropPageItem* Item = nullptr;  // one reference, held by the list
};

class TListsPropPages : public TListBase<ListItemPropPages> {
 public:
  TListsPropPages() = default;
  // Releases the pages still listed.
  ~TListsPropPages() override;

  // A new entry (use count 1) at the end of the chain with position number `index`; the list
  // takes a reference on the page. False for a null page, a full list or no memory.
  bool ListInsert(uint32_t index, std::string_view name, IUserPropPageItem* item);
  // Drops one use of the named entry; the last use removes it (see above). False when the name
  // is not listed or the removal failed (reported in the internal-error box).
  bool Delete(std::string_view name);
  bool GetNameByIndex(uint32_t index, std::string* name) const;
  // The page of the named entry, without a reference; the use count is unchanged.
  bool GetItemByName(std::string_view name, IUserPropPageItem** item) const;
  bool GetIndexByName(std::string_view name, uint32_t* index) const;
  // One more use of the named entry and its page, with a reference for the caller.
  bool UseItemByName(std::string_view name, IUserPropPageItem** page);

 protected:
  // Called when the last use of a page is gone, before the list releases it: the module takes
  // the page's tab off the dialog here.
  virtual void PageRemoved(IUserPropPageItem* /*page*/) {}
};
