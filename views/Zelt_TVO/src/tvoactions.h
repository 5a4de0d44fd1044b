// The leaf objects of the user properties (CTVO_Prop_Scale, CTVO_Prop_Cursor, CTVO_Prop_Labels,
// CTVO_Prop_AddingLines) and of the actions (CTVO_Action_Scale, CTVO_Action_Chart,
// CTVO_Action_Labels, CTVO_Action_Print, CTVO_Action_ToFile, CTVO_Action_About). Each drives the
// user-interface controller: an action runs the command its menu item or tool bar button sends
// (the same checks, e.g. that the chart can act), a property reads and writes the controller's
// state. Without a controller every method answers S_FALSE and does nothing.
#pragma once

#include "Zelt_TVO/Zelt_TVO.h"
#include "dispobject.h"

namespace tvo {

// The pages of the view options dialog that the property objects open.
inline constexpr ULONG kViewOptionsAxesPage = 1;
inline constexpr ULONG kViewOptionsLinesPage = 2;

#define TVO_LEAF_CLASS(C, I)                     \
 public:                                         \
  static qx::DispTable<C> dispTable();           \
                                                 \
 private:                                        \
  friend class CTV_DispObject<C, I>;             \
  C() = default;                                 \
  ~C() override = default;                       \
                                                 \
 public:

class CTVO_Prop_Scale final : public CTV_DispObject<CTVO_Prop_Scale, ITVO_Prop_Scale> {
  TVO_LEAF_CLASS(CTVO_Prop_Scale, ITVO_Prop_Scale)
  HRESULT SetRangeAmp(FLOAT fMin, FLOAT fMax) override;
  HRESULT SetRangeDeg(FLOAT fMin, FLOAT fMax) override;
  HRESULT SetRangeFreq(FLOAT fMin, FLOAT fMax) override;
  HRESULT ShowDialogY() override;
  HRESULT ShowDialogX() override;
};

class CTVO_Prop_Cursor final : public CTV_DispObject<CTVO_Prop_Cursor, ITVO_Prop_Cursor> {
  TVO_LEAF_CLASS(CTVO_Prop_Cursor, ITVO_Prop_Cursor)
  HRESULT get_Show(VARIANT_BOOL* pVal) override;
  HRESULT put_Show(VARIANT_BOOL newVal) override;
  HRESULT get_Fixed(VARIANT_BOOL* pVal) override;
  HRESULT put_Fixed(VARIANT_BOOL newVal) override;
  HRESULT get_type(ULONG* pVal) override;
  HRESULT put_type(ULONG newVal) override;

 private:
  // The state read (0 shown, 1 fixed, 2 type), as 1 or 0.
  HRESULT read(int which, LONG* out);
  // Nothing when the flag is the one held; else the controller gets all three.
  HRESULT write(int which, bool on);
};

class CTVO_Prop_Labels final : public CTV_DispObject<CTVO_Prop_Labels, ITVO_Prop_Labels> {
  TVO_LEAF_CLASS(CTVO_Prop_Labels, ITVO_Prop_Labels)
  HRESULT get_type(ULONG* pVal) override;
  HRESULT put_type(ULONG newVal) override;
  HRESULT get_Direction(SHORT* pVal) override;
  HRESULT put_Direction(SHORT newVal) override;
  HRESULT get_Composition(ULONG* pVal) override;
  HRESULT put_Composition(ULONG newVal) override;
};

class CTVO_Prop_AddingLines final : public CTV_DispObject<CTVO_Prop_AddingLines, ITVO_Prop_AddingLines> {
  TVO_LEAF_CLASS(CTVO_Prop_AddingLines, ITVO_Prop_AddingLines)
  HRESULT get_BaseChart(LONG* pVal) override;
  HRESULT put_BaseChart(LONG newVal) override;
  HRESULT CancelBaseChart() override;
  HRESULT EnableBaseVector(VARIANT_BOOL fEnable) override;
  HRESULT EnableDispersionCircle(VARIANT_BOOL fEnable) override;
  HRESULT EnableDifferentialVector(VARIANT_BOOL fEnable) override;
  HRESULT EnableReferenceLevels(VARIANT_BOOL fEnable) override;
  HRESULT EnableAutoLabels(VARIANT_BOOL fEnable) override;
  HRESULT ShowDialog() override;
};

class CTVO_Action_Scale final : public CTV_DispObject<CTVO_Action_Scale, ITVO_Action_Scale> {
  TVO_LEAF_CLASS(CTVO_Action_Scale, ITVO_Action_Scale)
  HRESULT AutoScale() override;
  HRESULT X_Full() override;
  HRESULT X_Plus() override;
  HRESULT X_Minus() override;
  HRESULT Y_Full() override;
  HRESULT Y_Plus() override;
  HRESULT Y_Minus() override;
  HRESULT Y_Insert() override;
};

class CTVO_Action_Chart final : public CTV_DispObject<CTVO_Action_Chart, ITVO_Action_Chart> {
  TVO_LEAF_CLASS(CTVO_Action_Chart, ITVO_Action_Chart)
  HRESULT Select(LONG lId) override;
  HRESULT SetPoint(FLOAT fFrequency) override;
  HRESULT NextPoint() override;
  HRESULT PrevPoint() override;
};

class CTVO_Action_Labels final : public CTV_DispObject<CTVO_Action_Labels, ITVO_Action_Labels> {
  TVO_LEAF_CLASS(CTVO_Action_Labels, ITVO_Action_Labels)
  HRESULT Add() override;
  HRESULT Delete() override;
  HRESULT DeleteAll() override;
};

class CTVO_Action_Print final : public CTV_DispObject<CTVO_Action_Print, ITVO_Action_Print> {
  TVO_LEAF_CLASS(CTVO_Action_Print, ITVO_Action_Print)
  HRESULT Print() override;
  HRESULT ShowDialogPageSetup() override;
  HRESULT ShowDialogPrintPreview() override;
  HRESULT ShowDialogPrint() override;
};

class CTVO_Action_ToFile final : public CTV_DispObject<CTVO_Action_ToFile, ITVO_Action_ToFile> {
  TVO_LEAF_CLASS(CTVO_Action_ToFile, ITVO_Action_ToFile)
  HRESULT Bmp(IDispatch** ppDev) override;
  HRESULT Excel(IDispatch** ppDev) override;
  HRESULT Csv(IDispatch** ppDev) override;
};

class CTVO_Action_About final : public CTV_DispObject<CTVO_Action_About, ITVO_Action_About> {
  TVO_LEAF_CLASS(CTVO_Action_About, ITVO_Action_About)
  HRESULT GetInfo(BSTR* pbstrInfo) override;
  HRESULT ShowDialog() override;
};

#undef TVO_LEAF_CLASS

}  // namespace tvo
