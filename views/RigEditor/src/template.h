// The machine template (device template): the channel counts a point may have, one signal
// template per signal type, the signal-type list the grid offers, the default point and one
// default band per band-range type, with the services the grid takes from it.
#pragma once

#include <string>

#include "machine.h"
#include "values.h"

namespace rigeditor {

DEFINE_GUID(IID_CMachineTemplate, 0xD214CDF7, 0xEC8C, 0x4D1A, 0xB9, 0x7D, 0x2B, 0x80, 0x0F, 0x3A, 0xBD, 0x43);

class CMachineTemplate final : public MeObject<CMachineTemplate, IMachineTemplateME> {
 public:
  using Interface = IMachineTemplateME;
  static const IID& privateId() { return IID_CMachineTemplate; }
  static qx::DispTable<CMachineTemplate> dispTable();

  HRESULT get_Name(BSTR* p) override;
  HRESULT put_Name(BSTR v) override;
  HRESULT get_Description(BSTR* p) override;
  HRESULT put_Description(BSTR v) override;
  HRESULT Channels(IDWordArray** pp) override;
  HRESULT AddSignalType(ULONG type, ISignalTemplate** pp) override;
  HRESULT GetDefaultPnt(IPoint** pp) override;
  HRESULT GetDefaultBand(ULONG rangeType, IParameter** pp) override;

  // Services of the grid.
  ULONG channelCount() const noexcept;
  bool channelCountAllowed(ULONG n) const noexcept;
  // Signal type 1 to 4: its template, created when missing; null for other types.
  CSignalTemplate* signalTemplate(ULONG type);
  CSignalTemplate* existingSignalTemplate(ULONG type) const noexcept;
  ULONG cellsNotUsed(ULONG type);
  bool cellApplies(ULONG type, ULONG cells);
  const NameIdList* choiceList(ULONG type, int kind) const noexcept;
  const NameIdList& signalTypeList() const noexcept { return signalTypes_; }
  // Gives a new point every setting of the default point but its channel count.
  void applyDefaultPoint(CPoint& point) const;
  // Gives the parameter the default band of its range type (copy marking what differs).
  void applyDefaultBand(CParameter& parameter) const;
  // Rebuilds the signal-type list (names of the grid's signal types, kind 2) and the signal
  // templates' choice lists; the parameter template's units gain the ids of unitTypes (the
  // grid's unit list, null when it has none) that they lack.
  void prepareLists(NameLookup& lookup, const CNameIDArray* unitTypes);

 private:
  std::string name_;
  std::string description_;
  qx::ComPtr<CDWordArray> channels_;
  qx::ComPtr<CSignalTemplate> signals_[5];
  NameIdList signalTypes_;
  qx::ComPtr<CPoint> defaultPoint_;
  qx::ComPtr<CParameter> defaultBands_[5];
};

}  // namespace rigeditor
