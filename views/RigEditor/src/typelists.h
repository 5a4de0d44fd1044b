// The type lists of the machine grid: the six lists the host fills (directions, units, averaging
// and synchronisation types, spectrum windows, filter types), the two the grid fills from its
// texts (signal types, band range types), the central frequencies and the machine template,
// each created empty on the first request; the name lookup by kind, the readiness check and the
// list preparation that Present runs.
#pragma once

#include <string>

#include "template.h"
#include "values.h"

namespace rigeditor {

// Kinds of the name lookup.
enum ListKind : ULONG {
  kDirectionTypes = 1,
  kSignalTypes = 2,
  kUnitTypes = 3,
  kAverageTypes = 4,
  kSyncTypes = 5,
  kSpectrumWindows = 6,
  kFilterTypes = 7,
  kBandRangeTypes = 8,
};

class CGridTypeLists final : public NameLookup {
 public:
  // The getters of the grid interface: the list with a reference for the caller, created on the
  // first call; null out-pointer E_INVALIDARG, a failed creation E_FAIL.
  HRESULT getList(ULONG kind, INameIDArray** pp);
  HRESULT getCentralFrequencies(IDWordArray** pp);
  HRESULT getTemplate(IMachineTemplateME** pp);

  // The list of a kind as it is (null when not created yet or for another kind).
  CNameIDArray* existing(ULONG kind) const noexcept;
  // The list of a kind, created when absent (null for another kind or when it cannot be made).
  CNameIDArray* list(ULONG kind);
  // The synchronisation types, created when absent; when the list changed, ids 1 and 2 take the
  // texts "Internal" and "External" of the control's language.
  CNameIDArray* syncTypes();
  CMachineTemplate* machineTemplate();  // created when absent
  CMachineTemplate* existingTemplate() const noexcept { return template_.get(); }

  // The name of an id in the list of a kind (kind 5 through syncTypes()); empty when the list or
  // the id is missing; the comment is set only when the id is found.
  std::string nameOf(ULONG kind, ULONG id, std::string* comment = nullptr) override;

  // Whether the unit and direction lists and the template let Present go on.
  bool ready();
  // Fills the band-range and signal-type lists from the texts (add or replace).
  void fillOwnLists();
  // The list steps of Present: the check, the own lists and the template's lists; E_FAIL with
  // nothing changed when the check fails.
  HRESULT prepare();

 private:
  qx::ComPtr<CNameIDArray> lists_[9];  // by kind; 0 unused
  qx::ComPtr<CDWordArray> centralFrequencies_;
  qx::ComPtr<CMachineTemplate> template_;
};

}  // namespace rigeditor
