// Name lists of units and collector kinds.
#include "qxfw/namelist.h"

#include "qx/comptr.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxdatcls/refdata.h"
#include "qxdbobj/dbservices.h"
#include "qxfw/registry.h"

// The list owns the entry once TIVector::Add has taken it; until then it must be deleted here.
// Returns the index, or a negative number on failure.
int TNameList::Add(LONG id, const wstrclass::wstring& name) {
  auto* e = new (std::nothrow) tagNameTable{id, name};
  if (!e) return -1;
  int i = TIVector::Add(e);
  if (i < 0) delete e;
  return i;
}

// Replaces the list with units from the reference data: those named in codes, in that order, or
// the whole table when codes is null.
HRESULT TNameList::LoadUnits(IUnknown* container, const LONG* codes, size_t count) {
  if (!container) return E_POINTER;
  qx::ComPtr<IObjectContainerGlobals> globals;
  HRESULT hr = container->QueryInterface(IID_PPV_ARGS(&globals));
  if (FAILED(hr)) return hr;
  qx::ComPtr<IQueryRefData> refData;
  hr = globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, reinterpret_cast<void**>(refData.put()));
  if (FAILED(hr)) return hr;
  if (!refData) return E_POINTER;
  // The unit-type table is the id / description / short name / symbol table; the list shows
  // each unit by its short name (mV, mm/s).
  qx::ComPtr<IODRefDataDescShortSymbol> units;
  hr = refData->QueryRefData(TResLoader().Language(), 1, nullptr, REFDATA_UNIT_TYPES,
                             reinterpret_cast<void**>(units.put()));
  if (FAILED(hr)) return hr;
  if (!units) return E_POINTER;
  const ULONG rows = units->GetCount();
  if (rows == 0) return S_FALSE;
  // The old names are dropped only now, so a failed query or an empty table leaves the list as it
  // was.
  Clear(true);
  auto addRow = [&](ULONG row) {
    const char16_t* name = units->GetShort(row);
    Add(units->GetId(row), wstrclass::wstring(name ? name : u""));
  };
  if (codes) {
    for (size_t i = 0; i < count; ++i) {
      const ULONG row = units->FindId(codes[i]);
      // A code that the table lacks yields a row outside the table and is passed over without an
      // error.
      if (row < rows) addRow(row);
    }
  } else {
    for (ULONG row = 0; row < rows; ++row) addRow(row);
  }
  return S_OK;
}

HRESULT TNameList::LoadUnits101to103(IUnknown* container) {
  static const LONG codes[] = {101, 102, 103};
  return LoadUnits(container, codes, std::size(codes));
}
HRESULT TNameList::LoadUnits101to104(IUnknown* container) {
  static const LONG codes[] = {101, 102, 103, 104};
  return LoadUnits(container, codes, std::size(codes));
}
HRESULT TNameList::LoadUnits104and201(IUnknown* container) {
  static const LONG codes[] = {104, 201};
  return LoadUnits(container, codes, std::size(codes));
}

void TNameList::LoadDeviceKinds() {
  Clear(true);
  TResLoader loader;
  const bool english = loader.Language() == 1033;
  struct Kind {
    LONG kind;
    UINT stringId;
    bool notInEnglish;
  };
  // The table's order is the order of the list. Kinds 3 and 4 are left out when the interface
  // language is 1033, so an index is not a fixed kind: use IdAt to translate it.
  static const Kind kinds[] = {{9, 3673, false}, {10, 3674, false}, {11, 3826, false},
                               {3, 2161, true},  {4, 2160, true},   {8, 3672, false},
                               {7, 3671, false}, {6, 3670, false},  {5, 2162, false}};
  for (const Kind& k : kinds) {
    if (k.notInEnglish && english) continue;
    Add(k.kind, loader.w(k.stringId));
  }
}

// A linear search that skips null entries; with duplicate ids the first one wins.
int TNameList::IndexOf(LONG id) const {
  for (ULONG i = 0; i < Count(); ++i)
    if ((*this)[i] && (*this)[i]->id == id) return static_cast<int>(i);
  return -1;
}

LONG TNameList::IdAt(int index) const {
  if (index < 0 || static_cast<ULONG>(index) >= Count() || !(*this)[static_cast<ULONG>(index)]) return -1;
  return (*this)[static_cast<ULONG>(index)]->id;
}

// Gives a usable entry even for an unknown id, namely the shared one with id -1. A found entry
// still belongs to the list, so the reference ends when the list is cleared.
const tagNameTable& TNameList::Find(LONG id) const {
  int i = IndexOf(id);
  return i >= 0 ? *(*this)[static_cast<ULONG>(i)] : ErrorEntry();
}

const tagNameTable& TNameList::ErrorEntry() {
  static const tagNameTable entry{-1, wstrclass::wstring(u"<ERROR>")};
  return entry;
}

// Built on first use and shared by its callers, so loading it again replaces the names for all of
// them.
TNameList& ModuleNameList() {
  static TNameList list;
  return list;
}
