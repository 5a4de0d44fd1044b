// UserProperties: the object creation rules of the tree variants, read from the structures file
// named by the module's CREATE_FILE setting and served to the trees through the frame.
//
// The file is text settings with three levels of sub-headers, each class named by its GUID
// without braces: a sub-header per tree class, inside it one per object class, inside that the
// sub-headers CHILDREN and EXCEPTIONS whose values are named by the classes of the lists (the
// values' texts are not read). Each level is read by position and ends at the first entry of
// another kind; comments are not entries.
#pragma once

#include <string>
#include <vector>

#include "TreeDesk/TreeDesk.h"
#include "qxfw/supporterrorinfo.h"

struct ITextDecoder;

namespace treedesk {

// The rules of one tree class.
struct tagStructForCurrentClass {
  GUID treeClass;
  TCreateStructList classStruct;
};

class UserProperties : public TUnknownT<TUnknownSupportErrorInfo, IUserPropertiesExchange> {
 public:
  explicit UserProperties(IUnknown* pUnkOuter = nullptr) : TUnknownT(pUnkOuter) {}
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Reads the structures file; every later successful reading replaces all rules. A file that
  // cannot be opened changes nothing and shows nothing; a file whose text cannot be decoded
  // changes nothing and is reported with the internal-error box, its path in the details.
  void FormStruct(const std::string& path);

  // ---- IUserPropertiesExchange ----
  HRESULT GetClassStruct(const GUID* pTreeClass, DWORD dwReserved, const TCreateStructList** ppList) override;

  const std::vector<tagStructForCurrentClass>& AllClasses() const { return m_AllClassesProp; }

 private:
  std::vector<tagStructForCurrentClass> m_AllClassesProp;
};

// A class named by a GUID without braces; false for a name that is not one.
bool ClassFromName(const std::u16string& name, GUID& out);

}  // namespace treedesk
