// Id-to-name lists that fill the combo boxes and labels of the viewer pages: unit names from the
// container's reference data and the kinds of portable collectors from the default resource library.
#pragma once

#include "qxfw/containers.h"
#include "qxfw/strings.h"

struct tagNameTable {
  LONG id;
  wstrclass::wstring name;
};

namespace qx::fw {
// How a name becomes the text type of a list control (QString for the Qt widgets); defined beside
// the forms that fill controls.
template <class Control>
struct ControlText;
}  // namespace qx::fw

class TNameList : public tovik_container::TIVector<tagNameTable*> {
 public:
  TNameList() : TIVector(1, 1, true) {}

  // Appends an entry; its index, -1 when it cannot be added.
  int Add(LONG id, const wstrclass::wstring& name);

  // Units of the container's unit-type table (container: any interface of a container object).
  // Any failure, or a table without rows, leaves the list as it was. S_OK when loaded.
  HRESULT LoadUnits101to103(IUnknown* container);
  HRESULT LoadUnits101to104(IUnknown* container);
  HRESULT LoadUnits104and201(IUnknown* container);
  // The wanted codes in order (codes the table lacks are skipped), or every row when codes is null.
  HRESULT LoadUnits(IUnknown* container, const LONG* codes, size_t count);
  // Kinds of portable collectors with their names in the loader's language (the PCX kinds only
  // for languages other than English).
  void LoadDeviceKinds();

  int IndexOf(LONG id) const;
  LONG IdAt(int index) const;
  // The entry of the id, or the shared entry {-1, "<ERROR>"}.
  const tagNameTable& Find(LONG id) const;
  static const tagNameTable& ErrorEntry();

  // Fills a list control (clear(), addItem(text), update()); an empty list leaves it untouched
  // and returns 0, otherwise the count.
  template <class Control>
  int FillItems(Control* control) const {
    if (Count() == 0 || !control) return 0;
    control->clear();
    for (const tagNameTable* e : *this) control->addItem(qx::fw::ControlText<Control>::make(e->name));
    control->update();
    return static_cast<int>(Count());
  }
  // "<ERROR>", then the name of the first entry with the id when there is one.
  template <class Control>
  void SetControlText(Control* control, LONG id) const {
    if (!control) return;
    control->setText(qx::fw::ControlText<Control>::make(ErrorEntry().name));
    int i = IndexOf(id);
    if (i >= 0) control->setText(qx::fw::ControlText<Control>::make((*this)[static_cast<ULONG>(i)]->name));
  }
};

// The list of the library the framework is compiled into.
TNameList& ModuleNameList();
