/*
 * Three kinds of user settings follow one pattern here: a config object keeps its values in plain
 * members, loads and stores them in the registry or an object container, and edits them through a
 * form. MakePage, or CreateDialog for the device, must come before Show, which copies the members
 * to the form. TakeFromForm copies them back, and Store writes the members without looking at the
 * form. Size and interval values also follow the form while the user edits; the device choice
 * waits for TakeFromForm. The pages module given to Attach is told of changes through SetState.
 */
#include "settings.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QAbstractButton>
#include <QLabel>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "qx/text.h"
#include "qxbasecf/userprop.h"
#include "qxclass/classids.h"
#include "qxcont/objcont.h"
#include "qxdatcls/qxdatcls.h"
#include "qxfw/conthelper.h"
#include "qxfw/namelist.h"
#include "qxfw/registry.h"
#include "settingsforms.h"
#include "sizesetupform.h"
#include "qxfwui/viewerreport.h"

namespace treedesk {

namespace {

// Makes the page's control the parent of the form and gives it the caption.
HRESULT placeOnPage(IUserPropPageItem* page, QWidget* form, UINT captionId) {
  if (!page || !form) return E_POINTER;
  void* control = nullptr;
  HRESULT hr = page->GetControl(&control);
  if (FAILED(hr)) return hr;
  // A page that reports no control still gives S_OK. The form then stays without a parent and is
  // deleted by the config object that made it.
  if (auto* parent = static_cast<QWidget*>(control)) {
    parent->setWindowTitle(ResString(captionId));
    form->setParent(parent);
    // Qt refuses a second layout on the same widget, so a layout already on the control is used
    // again when a page is made twice.
    if (!parent->layout()) {
      auto* layout = new QVBoxLayout(parent);
      layout->setContentsMargins(0, 0, 0, 0);
    }
    parent->layout()->addWidget(form);
  }
  return S_OK;
}

// The reference is counted by hand because attach adopts the pointer as it is. The result 1 for
// null is a success code, so FAILED does not catch it.
HRESULT attachPages(qx::ComPtr<IUserPropPages>& slot, IUserPropPages* pages) {
  slot.reset();
  if (!pages) return 1;
  pages->AddRef();
  slot = qx::ComPtr<IUserPropPages>::attach(pages);
  slot->SetState(1, 0);
  return S_OK;
}

}  // namespace

// ---- Size ----

SizeChoice SizeChoiceFor(int32_t percent, int dpi) {
  // Tested from the top: 130 gives Big, 110 gives Normal, and anything above 75 already counts as
  // Normal. Small needs both at most 75 percent and more than 96 dots per inch, so 75 gives Small
  // at 120 dpi but Normal at 96.
  if (percent >= 150) return SizeChoice::Biggest;
  if (percent >= 125) return SizeChoice::Big;
  if (percent > 75 || dpi <= 96) return SizeChoice::Normal;
  return SizeChoice::Small;
}

// Not a full inverse of SizeChoiceFor: 110 is shown as Normal and comes back as 100.
int32_t PercentOf(SizeChoice choice) {
  switch (choice) {
    case SizeChoice::Small: return 75;
    case SizeChoice::Normal: return 100;
    case SizeChoice::Big: return 125;
    case SizeChoice::Biggest: return 150;
  }
  return 100;
}

TSizeConfigPro::TSizeConfigPro() = default;
// The QPointer is null when the page's control has already deleted the form as its child, and the
// delete then does nothing. Otherwise the form goes here, together with its handler that captures
// this.
TSizeConfigPro::~TSizeConfigPro() { delete m_pForm.data(); }

HRESULT TSizeConfigPro::Attach(IUserPropPages* pages) { return attachPages(m_pPages, pages); }

HRESULT TSizeConfigPro::MakePage(IUserPropPageItem* page) {
  delete m_pForm.data();
  m_pForm = new TSizeSetupForm();
  m_pForm->onChoice = [this] {
    // TakeFromForm goes first because the sample size is worked out from the percentage it sets. A
    // form font of 10 points with Biggest gives a sample of 10 * 150 / 100 = 15 points.
    TakeFromForm();
    m_pForm->SetSampleFontSize(m_pForm->font().pointSize() * m_nPercent / 100);
    MarkChanged();
  };
  return placeOnPage(page, m_pForm.data(), 10875);
}

void TSizeConfigPro::SetPercent(int32_t percent) {
  m_nPercent = percent;
  // Integer division drops the fraction: a base of 8 at 125 percent gives 10, a base of 9 gives
  // 11.
  m_nFontSize = m_nBaseFontSize * percent / 100;
}

HRESULT TSizeConfigPro::Load() {
  tagUIScale scale{100, 8, 8};
  HRESULT hr = ReadUIScale(scale);
  // Compared with S_OK, so another success code such as S_FALSE also leaves the members alone. The
  // scaled font size is taken as read, not worked out from the percentage.
  if (hr == S_OK) {
    m_nPercent = scale.nPercent;
    m_nFontSize = scale.nScaledFontSize;
    m_nBaseFontSize = scale.nDesignFontSize;
  }
  return hr;
}

int TSizeConfigPro::Dpi() const {
  // A value from SetDpi wins over the screen. Without a screen the result is 96, which rules out
  // the small size.
  if (m_nDpi > 0) return m_nDpi;
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? static_cast<int>(screen->logicalDotsPerInch()) : 96;
}

void TSizeConfigPro::Show() {
  if (!m_pForm) return;
  const int dpi = Dpi();
  m_pForm->lblFontSize->setText(ResString(10869) + ResString(dpi > 96 ? 10862 : 10867));
  QScreen* screen = QGuiApplication::primaryScreen();
  const QSize size = screen ? screen->size() : QSize();
  m_pForm->lblResolution->setText(ResString(10868) + QString::number(size.width()) + "*" + QString::number(size.height()));
  m_pForm->Check(SizeChoiceFor(m_nPercent, dpi));
  // The limit is the one SizeChoiceFor uses, so the button checked just above is never the one
  // disabled here.
  m_pForm->rbSizeSmall->setEnabled(SmallSizeAllowed(dpi));
  m_pForm->SetSampleFontSize(m_pForm->font().pointSize() * m_nPercent / 100);
}

void TSizeConfigPro::TakeFromForm() {
  if (!m_pForm) return;
  const struct {
    QRadioButton* button;
    SizeChoice choice;
  } order[] = {{m_pForm->rbSizeSmall, SizeChoice::Small},
               {m_pForm->rbSizeNormal, SizeChoice::Normal},
               {m_pForm->rbSizeBig, SizeChoice::Big},
               {m_pForm->rbSizeBiggest, SizeChoice::Biggest}};
  // Without a checked button the percentage stays. Otherwise it takes the button's exact value: a
  // loaded 75 that a 96 dpi screen shows as Normal becomes 100.
  for (const auto& o : order) {
    if (o.button->isChecked()) {
      m_nPercent = PercentOf(o.choice);
      break;
    }
  }
  m_nFontSize = m_nBaseFontSize * m_nPercent / 100;
}

HRESULT TSizeConfigPro::Store() {
  const std::u16string path = qx::fw::WorkKeyName() + u"\\UserInterface";
  // The key is under HKEY_LOCAL_MACHINE: the scale applies to the whole machine, and opening fails
  // for a user who may not write there. The font sizes are not written.
  tovik_win32::TRegKey key(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WRITE, true);
  if (!key.IsOpen()) return key.ResultAsHResult();
  key.SetDword(u"ScalePercent", static_cast<DWORD>(m_nPercent));
  return key.ResultAsHResult();
}

void TSizeConfigPro::MarkChanged() {
  if (m_pPages) m_pPages->SetState(1, 1);
}

// ---- View interval ----

DWORD IntervUnitMask(DWORD mode) {
  switch (mode) {
    // Bits 6, 9 and 11: 64 + 512 + 2048. Without bit 6 this is the 2560 of the other two modes.
    case kIntervModeLast: return 2624;  // day, month, year
    case kIntervModeCurrent:
    case kIntervModePrevious: return 2560;  // month, year
    default: return 0;
  }
}

UINT IntervUnitFirstString(DWORD mode) {
  switch (mode) {
    // Each mode has its own run of texts, indexed by the unit's bit: bit 9 is string 14210 for
    // previous, 14224 for current and 14252 for last.
    case kIntervModePrevious: return 14201;
    case kIntervModeCurrent: return 14215;
    case kIntervModeLast: return 14243;
    default: return 0;
  }
}

// Starting from the default record gives Show something to display even before a Load.
TIntervConfigPro::TIntervConfigPro() { SetDefaultIntervProfile(&m_Record); }

HRESULT TIntervConfigPro::Attach(IUserPropPages* pages) { return attachPages(m_pPages, pages); }

TIntervConfigPro::~TIntervConfigPro() { delete m_pForm.data(); }

TIntervConfigForm* TIntervConfigPro::Form() const { return m_pForm.data(); }

HRESULT TIntervConfigPro::MakePage(IUserPropPageItem* page) {
  delete m_pForm.data();
  // The new form has no change handler yet; edits reach m_Record once Show has installed it.
  m_pForm = new TIntervConfigForm();
  return placeOnPage(page, m_pForm.data(), 10410);
}

void TIntervConfigPro::Show() {
  if (!m_pForm) return;
  // The handler is off during the load, so filling the controls can neither mark the page nor
  // write into m_Record while the form is still reading it.
  m_pForm->onChange = nullptr;
  m_pForm->Show(m_Record);
  m_pForm->onChange = [this](const tagIntervProfile& r) { FormChanged(r); };
}

void TIntervConfigPro::TakeFromForm() {
  if (m_pForm) m_pForm->Take(m_Record);
}

void TIntervConfigPro::FormChanged(const tagIntervProfile& r) {
  const auto same = [](FILETIME a, FILETIME b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
  };
  // An edit that ends in the same five values leaves the page unmarked. FILETIME has no comparison
  // operator, hence the helper that compares both halves.
  if (r.mode == m_Record.mode && same(r.from, m_Record.from) && same(r.to, m_Record.to) && r.unit == m_Record.unit &&
      r.count == m_Record.count)
    return;
  m_Record.mode = r.mode;
  m_Record.from = r.from;
  m_Record.to = r.to;
  m_Record.unit = r.unit;
  m_Record.count = r.count;
  if (m_pPages) m_pPages->SetState(1, 1);
}

HRESULT TIntervConfigPro::Load(IObjectContainer* container) { return ReadIntervProfile(&m_Record, container); }

HRESULT TIntervConfigPro::Store(IObjectContainer* container) {
  if (!container) return E_INVALIDARG;
  OBJID root{};
  HRESULT hr = container->GetRootObject(&root);
  if (FAILED(hr)) return hr;
  mconthelper::TObjectInfo children;
  hr = container->EnumChildren(&root, F_OBJINFO_OBJID | F_OBJINFO_CLSID, &children);
  if (FAILED(hr)) return hr;
  const OBJID* plants = nullptr;
  // The plants root is looked for by class among the direct children of the root object, and the
  // first match wins. Missing arrays end the loop at once, with the same result as no match.
  for (DWORD i = 0; children.aObjectId && children.aClassId && i < children.nCount; ++i) {
    if (children.aClassId[i] == CLSID_PlantRootNode) {
      // Points into the array held by children, which must therefore outlive the OpenObject call
      // below.
      plants = &children.aObjectId[i];
      break;
    }
  }
  if (!plants) return E_INTERV_NO_PLANTS_ROOT;
  qx::ComPtr<IUserPropStorage> props;
  hr = container->OpenObject(plants, nullptr, IID_IUserPropStorage, props.put_void(), 0);
  if (FAILED(hr)) return hr;
  if (!props) return E_NOINTERFACE;
  qx::ComPtr<IIntervConfigProfile> profile;
  hr = CoCreateInstance(CLSID_IntervConfigProfile, nullptr, CLSCTX_INPROC_SERVER, IID_IIntervConfigProfile,
                        profile.put_void());
  if (FAILED(hr)) return hr;
  if (!profile || !profile->GetPtr()) return E_FAIL;
  m_Record.size = kIntervProfileSize;
  // The record is encoded into a buffer of the fixed stored size and copied into the profile
  // object's memory. This has to happen before SetUserProp, which is handed that object.
  uint8_t bytes[kIntervProfileSize];
  qx::fw::encodeIntervProfile(m_Record, bytes);
  std::memcpy(profile->GetPtr(), bytes, sizeof bytes);
  return props->SetUserProp(0, 0, CLSID_IntervConfigProfile, profile.get());
}

// ---- Default device ----

namespace {
// One list serves all instances, and m_nSelected is an index into it. Each constructor clears and
// reloads it, so an index held by another instance then refers to the reloaded list.
TNameList& deviceKinds() {
  static TNameList list;
  return list;
}
}  // namespace

TDefDeviceConfig::TDefDeviceConfig(bool embedded) : m_bEmbedded(embedded) {
  deviceKinds().Clear();
  deviceKinds().LoadDeviceKinds();
}

HRESULT TDefDeviceConfig::Attach(IUserPropPages* pages) { return attachPages(m_pPages, pages); }

TDefDeviceConfig::~TDefDeviceConfig() { delete m_pForm.data(); }

TDialogDevicesForm* TDefDeviceConfig::Form() const { return m_pForm.data(); }

HRESULT TDefDeviceConfig::MakePage(IUserPropPageItem* page) {
  delete m_pForm.data();
  m_pForm = new TDialogDevicesForm(nullptr, true);
  // The activated signal comes from a choice by the user, not from setCurrentIndex, so Show cannot
  // mark the page. With the form as context, the connection ends when the form is deleted.
  QObject::connect(m_pForm->CB1, &QComboBox::activated, m_pForm.data(), [this] {
    if (m_pPages) m_pPages->SetState(1, 1);
  });
  return placeOnPage(page, m_pForm.data(), 12319);
}

TDialogDevicesForm* TDefDeviceConfig::CreateDialog(QWidget* owner) {
  delete m_pForm.data();
  // The dialog has neither texts nor devices until Show is called, and a choice in it does not
  // reach the pages module.
  m_pForm = new TDialogDevicesForm(owner, false);
  return m_pForm.data();
}

void TDefDeviceConfig::Show() {
  if (!m_pForm) return;
  m_pForm->setWindowTitle(ResString(12307));
  m_pForm->Label1->setText(ResString(12308));
  m_pForm->Label2->setText(ResString(12309));
  if (auto* ok = qobject_cast<QAbstractButton*>(m_pForm->btnOK)) ok->setText(ResString(10001));
  // Clearing and refilling the box changes its current index; the blocker keeps those signals from
  // listeners.
  const QSignalBlocker block(m_pForm->CB1);
  m_pForm->CB1->clear();
  for (ULONG i = 0; i < deviceKinds().Count(); ++i)
    if (const tagNameTable* e = deviceKinds()[i]) m_pForm->CB1->addItem(QString::fromUtf16(e->name.c_str()));
  const int count = m_pForm->CB1->count();
  // An index outside the rows falls back to the first row, or to -1 for an empty box. m_nSelected
  // itself changes only when TakeFromForm reads the row back.
  m_pForm->CB1->setCurrentIndex(m_nSelected >= 0 && m_nSelected < count ? m_nSelected : (count > 0 ? 0 : -1));
}

void TDefDeviceConfig::TakeFromForm() {
  if (m_pForm) m_nSelected = m_pForm->CB1->currentIndex();
}

HRESULT TDefDeviceConfig::Load() { return MustAsk() ? S_FALSE : S_OK; }

// Also sets the selection, but just when it returns false; on true an earlier selection stays. A
// stored 0xFFFFFFFF is treated like a missing value, before the list is searched.
bool TDefDeviceConfig::MustAsk() {
  tovik_win32::TRegKey key;
  DWORD code = 0;
  if (!OpenDevicesRegistry(KEY_READ, key) || !key.GetDword(u"DefaultDevice", code)) return true;
  if (code == 0xFFFFFFFFu) return true;
  const int index = deviceKinds().IndexOf(static_cast<LONG>(code));
  if (index < 0) return true;
  m_nSelected = index;
  return false;
}

HRESULT TDefDeviceConfig::Store() {
  TNameList& kinds = deviceKinds();
  // Without a selection nothing is written and the result 1 is still a success code; an index past
  // the end of the list is an error.
  if (kinds.Count() == 0 || m_nSelected < 0) return 1;
  if (m_nSelected >= static_cast<int>(kinds.Count())) return E_FAIL;
  const std::u16string path = qx::fw::WorkKeyName() + u"\\Devices";
  tovik_win32::TRegKey key(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WRITE, true);
  if (!key.IsOpen()) return key.ResultAsHResult();
  // The kind's code is stored rather than its index, so the setting does not depend on the order
  // of the list. MustAsk turns the code back into an index.
  key.SetDword(u"DefaultDevice", static_cast<DWORD>(kinds.IdAt(m_nSelected)));
  return key.ResultAsHResult();
}

}  // namespace treedesk
