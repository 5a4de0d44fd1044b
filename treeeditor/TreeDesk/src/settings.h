// The editor's settings behind its property pages: the interface scale ("Size"), the view
// interval of the data ("Interv") and the default portable device ("Device").
#pragma once

#include <cstdint>
#include <memory>

#include <QPointer>

#include "qx/comptr.h"
#include "qxfw/intervprofile.h"
#include "qxmodules/qxmodules.h"

class QWidget;
class QRadioButton;
class QLabel;
struct IObjectContainer;

namespace treedesk {

// The radio buttons of the size form, from top to bottom.
enum class SizeChoice { Biggest, Big, Normal, Small };

// The button shown for a percentage on a screen of that many dots per inch.
SizeChoice SizeChoiceFor(int32_t percent, int dpi);
// The percentage of a button.
int32_t PercentOf(SizeChoice choice);
// Whether the small size may be chosen on that screen.
inline bool SmallSizeAllowed(int dpi) { return dpi > 96; }

class TSizeSetupForm;
class TIntervConfigForm;
class TDialogDevicesForm;

class TSizeConfigPro {
 public:
  TSizeConfigPro();
  ~TSizeConfigPro();

  // Keeps the pages module (one reference) and disables its Apply button; null detaches. 1 for
  // a null module, else S_OK.
  HRESULT Attach(IUserPropPages* pages);
  // Makes the form on the page's control.
  HRESULT MakePage(IUserPropPageItem* page);
  // ScalePercent of the registry; the values stay when it is missing.
  HRESULT Load();
  void Show();
  void TakeFromForm();
  // Writes ScalePercent.
  HRESULT Store();

  int32_t Percent() const { return m_nPercent; }
  int32_t FontSize() const { return m_nFontSize; }
  void SetPercent(int32_t percent);
  TSizeSetupForm* Form() const { return m_pForm.data(); }
  // The screen's dots per inch used by Show (tests set it; 0: the screen's own).
  void SetDpi(int dpi) { m_nDpi = dpi; }

 private:
  int Dpi() const;
  void MarkChanged();

  int32_t m_nPercent = 100;
  int32_t m_nFontSize = 8;
  int32_t m_nBaseFontSize = 8;
  int m_nDpi = 0;
  // The form lives on the page's control and goes with it.
  QPointer<TSizeSetupForm> m_pForm;
  qx::ComPtr<IUserPropPages> m_pPages;
};

class TIntervConfigPro {
 public:
  TIntervConfigPro();
  HRESULT Attach(IUserPropPages* pages);
  HRESULT MakePage(IUserPropPageItem* page);
  // The stored record of the container's plants root; the defaults when there is none or it
  // has another size.
  HRESULT Load(IObjectContainer* container);
  void Show();
  void TakeFromForm();
  // Stores the record (size 32) as the plants root's interval profile.
  HRESULT Store(IObjectContainer* container);

  tagIntervProfile& Record() { return m_Record; }
  TIntervConfigForm* Form() const;
  ~TIntervConfigPro();

 private:
  // The form's record while the user edits: the five fields follow it, the page is marked.
  void FormChanged(const tagIntervProfile& form);

  tagIntervProfile m_Record;
  qx::ComPtr<IUserPropPages> m_pPages;
  QPointer<TIntervConfigForm> m_pForm;
};

// The units a mode offers (a mask of unit codes) and the first string id of its unit texts
// (string id + bit index); 0 for modes without units.
DWORD IntervUnitMask(DWORD mode);
UINT IntervUnitFirstString(DWORD mode);

class TDefDeviceConfig {
 public:
  explicit TDefDeviceConfig(bool embedded);
  HRESULT Attach(IUserPropPages* pages);
  HRESULT MakePage(IUserPropPageItem* page);
  // DefaultDevice of the registry as an index into the device-kind list (-1 when missing or
  // unknown).
  HRESULT Load();
  // The start-up dialog with the owner (the caller shows it modally).
  TDialogDevicesForm* CreateDialog(QWidget* owner);
  void Show();
  void TakeFromForm();
  // Writes the device kind code of the selected index (nothing without a selection).
  HRESULT Store();
  // The user must be asked: no stored value names a kind of the list.
  bool MustAsk();

  int SelectedIndex() const { return m_nSelected; }
  void SetSelectedIndex(int index) { m_nSelected = index; }
  bool Embedded() const { return m_bEmbedded; }
  TDialogDevicesForm* Form() const;
  ~TDefDeviceConfig();

 private:
  bool m_bEmbedded;
  QPointer<TDialogDevicesForm> m_pForm;
  int m_nSelected = -1;
  qx::ComPtr<IUserPropPages> m_pPages;
};

}  // namespace treedesk
