/*
 * Holds the display options of the signal view and moves their records between memory and storage.
 * Setters store a value and report whether it changed; they redraw nothing, so the caller acts on
 * the answer. Ranges are kept in the present system of units, and both a change of system and a
 * load go through the same rescaling. A bound signal array is handed pointers to the spectrum and
 * waveform records and is told to apply them when they are loaded. SetStorages starts the loads,
 * the user records before the view records.
 */
#include "uioptions.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "module.h"
#include "qx/resource.h"
#include "signalarray.h"
#include "signaldata.h"

namespace svo {

// An index out of range gives a null pixmap, so a strip that failed to load, with its empty list,
// needs no check by the caller.
QPixmap SV_ImageList::at(int index) const {
  if (index < 0 || index >= count()) return {};
  return images[static_cast<size_t>(index)];
}

// Cuts a horizontal bitmap strip into square images. On any failure the list comes back empty but
// with its size set.
SV_ImageList LoadImageStrip(int number, int size, bool masked) {
  SV_ImageList list;
  list.size = size;
  const std::u16string name = u"BITMAP" + std::u16string(QString::number(number).toStdU16String());
  const std::vector<uint8_t> bytes = qx::loadResourceImage(svoResourceModule(), name);
  // A size of zero or less must stop here, because the cutting loop below advances by size and
  // would not end.
  if (bytes.empty() || size <= 0) return list;
  QImage strip = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()));
  if (strip.isNull() || strip.height() < size) return list;
  // The loop below reads each scan line as 32-bit QRgb values, which holds only after this
  // conversion.
  strip = strip.convertToFormat(QImage::Format_ARGB32);
  if (masked) {
    // Pixels of exactly this grey become fully transparent; a nearby shade stays opaque.
    const QRgb mask = qRgb(192, 192, 192);
    for (int y = 0; y < strip.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
      for (int x = 0; x < strip.width(); ++x)
        if ((line[x] & 0xFFFFFF) == (mask & 0xFFFFFF)) line[x] = 0;
    }
  }
  // Only whole images are taken: a strip 50 pixels wide with size 16 gives three, and the last 2
  // columns are dropped.
  for (int x = 0; x + size <= strip.width(); x += size)
    list.images.push_back(QPixmap::fromImage(strip.copy(x, 0, size, size)));
  return list;
}

CSV_UIOptions::CSV_UIOptions()
    : listImages_(LoadImageStrip(206, 16, true)),
      toolSmall_(LoadImageStrip(225, 16, true)),
      toolHotSmall_(LoadImageStrip(226, 16, true)),
      toolLarge_(LoadImageStrip(214, 24, true)),
      toolHotLarge_(LoadImageStrip(228, 24, true)),
      menuSmall_(LoadImageStrip(211, 16, true)),
      menuLarge_(LoadImageStrip(216, 24, true)),
      overflow_(LoadImageStrip(213, 20, false)) {
  // The records start with their defaults (the manual ranges of each unit), as a load without
  // streams leaves them.
  spectrumAttr_.SetDefaults();
  envSpectrumAttr_.SetDefaults();
  waveAttr_.SetDefaults();
  cepstrumAttr_.SetDefaults();
}

CSV_UIOptions::~CSV_UIOptions() {
  viewStorage_.reset();
  userStorage_.reset();
}

qx::chart::LabelOptions* CSV_UIOptions::GetLabelOptions() {
  return signalType_ == 1 || signalType_ == 2 ? &userAttr_.spectrumLabels : &userAttr_.waveLabels;
}

qx::chart::IPictAttr* CSV_UIOptions::GetPictAttr() {
  return GetOutputMode() == 0 ? &viewProps_.Screen() : &viewProps_.Printer();
}

namespace {

// Answers 1 for an unchanged value and 0 for a stored one, the same numbers as S_FALSE and S_OK.
template <class T>
int store(T& field, T value) {
  if (field == value) return 1;
  field = value;
  return 0;
}

}  // namespace

int CSV_UIOptions::SetActions(uint32_t actions) { return store(actions_, actions); }
int CSV_UIOptions::SetPanels(uint32_t panels) { return store(panels_, panels); }
int CSV_UIOptions::SetBtnTextStyle(uint32_t style) { return store(textStyle_, style); }
int CSV_UIOptions::SetLargeImages(bool large) { return store(large_, large); }
int CSV_UIOptions::SetPopupMenus(bool on) { return store(popupMenus_, on); }
int CSV_UIOptions::SetAllowAdd(bool on) { return store(allowAdd_, on); }
int CSV_UIOptions::SetAllowDelete(bool on) { return store(allowDelete_, on); }
int CSV_UIOptions::SetRunSpeedInHz(bool hz) { return store(runSpeedHz_, hz); }

// Keeps the default height from falling below the minimum by lowering the minimum: with a minimum
// of 100, a default of 80 makes both 80.
HRESULT CSV_UIOptions::SetListDefaultHeight(int32_t h) {
  if (h <= 0) return E_INVALIDARG;
  if (store(listDefault_, h) == 1) return S_FALSE;
  if (h < listMin_) listMin_ = h;
  return S_OK;
}

// The counterpart of SetListDefaultHeight: here the default gives way and is raised to the new
// minimum.
HRESULT CSV_UIOptions::SetListMinHeight(int32_t h) {
  if (h <= 0) return E_INVALIDARG;
  if (store(listMin_, h) == 1) return S_FALSE;
  if (listDefault_ < h) listDefault_ = h;
  return S_OK;
}

HRESULT CSV_UIOptions::SetGraphMinHeight(int32_t h) {
  if (h <= 0) return E_INVALIDARG;
  return store(graphMin_, h) == 1 ? S_FALSE : S_OK;
}

int CSV_UIOptions::SetOrder(bool byRunSpeed, bool dateAscending, bool runSpeedAscending) {
  if (sortKey_.byRunSpeed == byRunSpeed && sortKey_.dateAscending == dateAscending &&
      sortKey_.runSpeedAscending == runSpeedAscending)
    return 1;
  sortKey_.byRunSpeed = byRunSpeed;
  sortKey_.dateAscending = dateAscending;
  sortKey_.runSpeedAscending = runSpeedAscending;
  return 0;
}

namespace {

// The factors that turn ranges of the other system into the given one.
void factorsInto(int32_t system, double factors[4]) {
  // Entries 0 to 2 belong to range units 1 to 3, and entry 3 to the fourth cepstrum unit, which is
  // the same in both systems.
  const bool si = system == 1;
  factors[0] = si ? 25.4 : 1.0 / 25.4;
  factors[1] = si ? 25.4 : 1.0 / 25.4;
  factors[2] = si ? 9.8 : 1.0 / 9.8;
  factors[3] = 1.0;
}

}  // namespace

void CSV_UIOptions::rescale(const double factors[4], std::array<bool, 4> records) {
  // Both spectrum records follow the system, whichever kind is shown.
  const std::array<CSV_DataAttr*, 3> scaled = {&spectrumAttr_, &envSpectrumAttr_, &waveAttr_};
  // The order of this array must match the flags in records: spectrum, envelope spectrum,
  // waveform, with the cepstrum as the fourth.
  for (size_t k = 0; k < scaled.size(); ++k) {
    if (!records[k]) continue;
    for (int unit = 0; unit < 3; ++unit) {
      RangeRecord& r = scaled[k]->Range(unit + 1);
      r.manualMin *= factors[unit];
      r.manualMax *= factors[unit];
      r.viewMin *= factors[unit];
      r.viewMax *= factors[unit];
    }
  }
  if (!records[3]) return;
  for (int unit = 0; unit < 4; ++unit) {
    // Cepstrum ranges are shifted, not multiplied, since scaling a value by a factor adds the
    // factor's log10 to its logarithm. For 25.4 the shift is about 1.405, and for factor 1 it is
    // 0.
    const double shift = std::log10(factors[unit]);
    RangeRecord& r = cepstrumAttr_.Range(unit + 1);
    r.manualMin += shift;
    r.manualMax += shift;
    r.viewMin += shift;
    r.viewMax += shift;
  }
}

int CSV_UIOptions::SetSystemOfUnits(int32_t system) {
  // This test also protects the ranges: repeating the present system must not multiply them a
  // second time.
  if (system == system_) return 1;
  double factors[4];
  factorsInto(system, factors);
  rescale(factors);
  system_ = system;
  return 0;
}

bool CSV_UIOptions::IsCommandAllowed(int command) const {
  if (command == 0 || (command >= kCmdWave && command <= kCmdAcceleration)) return true;
  // Each command in this range has its own action bit, counted up from 4: kCmdAuto tests 4, the
  // next command 8, then 16.
  if (command >= kCmdAuto && command <= kCmdSave) return (actions_ & (4u << (command - kCmdAuto))) != 0;
  return false;
}

// The array works with this object's own records, so the spectrum record passed is the one current
// at the time of binding. Null just clears the pointer.
void CSV_UIOptions::BindSignalArray(CSV_DOSignalArray* array) {
  array_ = array;
  if (!array_) return;
  array_->UseSpectrumAttr(&CurrentSpectrumAttr().Block().fourier);
  array_->SetWaveAttr(&waveAttr_);
}

// Repairs the stored index as it reads it, since the filter list can shrink or empty: index 5 with
// three filters becomes 0, and no filters gives -1. Once filters exist again, -1 becomes 0.
int32_t CSV_UIOptions::GetEnvelopeIndex() {
  const auto count = static_cast<int32_t>(waveAttr_.Envelopes().size());
  if (count == 0) {
    envelopeIndex_ = -1;
    return -1;
  }
  if (envelopeIndex_ < 0 || envelopeIndex_ >= count) envelopeIndex_ = 0;
  return envelopeIndex_;
}

GUID CSV_UIOptions::GetSelectedEnvelope() {
  const int32_t index = GetEnvelopeIndex();
  if (index < 0) return GUID{};
  return waveAttr_.Envelopes()[static_cast<size_t>(index)].guid;
}

int CSV_UIOptions::GetNonVibrationUnit() const {
  if (!array_) return 0;
  return IsOtherUnit(array_->arrayUnit()) ? array_->arrayUnit() : 0;
}

// Loads every record even if an earlier one fails. Failure codes are negative, so the minimum of
// the results keeps a failure over S_OK.
HRESULT CSV_UIOptions::LoadUserProp(IStorage* storage) {
  std::array<bool, 4> loaded{};  // spectrum, envelope spectrum, waveform, cepstrum
  HRESULT hr = spectrumAttr_.Load(storage);
  HRESULT least = hr;
  loaded[0] = hr == S_OK;
  // Only the spectrum record of the shown signal type is applied to the array; the envelope record
  // has the matching test for type 2.
  if (hr == S_OK && signalType_ == 1 && array_) array_->ApplySpectrumParameters();
  hr = waveAttr_.Load(storage);
  least = std::min(least, hr);
  loaded[2] = hr == S_OK;
  if (hr == S_OK && array_) array_->ApplyWaveFilterChanges();
  hr = cepstrumAttr_.Load(storage);
  least = std::min(least, hr);
  loaded[3] = hr == S_OK;
  hr = envSpectrumAttr_.Load(storage);
  least = std::min(least, hr);
  loaded[1] = hr == S_OK;
  if (hr == S_OK && signalType_ == 2 && array_) array_->ApplySpectrumParameters();
  hr = userAttr_.Load(storage);
  // The loaded ranges are in the stored system of units. Applying the settings switches the
  // options to that system and rescales the ranges from the options' present one, so until then
  // they are held in the present one: they come out as stored, not converted twice.
  const int32_t stored = userAttr_.systemOfUnits;
  // For example, a stored maximum of 25.4 in system 1, loaded while system 2 is present, is held
  // as 1.0; the later SetSystemOfUnits(1) brings back 25.4. Records that did not load with S_OK
  // are left out of the conversion.
  if (hr == S_OK && (stored == 1 || stored == 2) && stored != system_) {
    double factors[4];
    factorsInto(system_, factors);
    rescale(factors, loaded);
  }
  return std::min(least, hr);
}

// Every record is saved whatever the earlier results were, and the lowest result is returned.
HRESULT CSV_UIOptions::SaveUserProp(IStorage* storage) {
  HRESULT least = spectrumAttr_.Save(storage);
  least = std::min(least, waveAttr_.Save(storage));
  least = std::min(least, userAttr_.Save(storage));
  least = std::min(least, cepstrumAttr_.Save(storage));
  return std::min(least, envSpectrumAttr_.Save(storage));
}

HRESULT CSV_UIOptions::LoadViewProp(IStorage* storage) {
  const HRESULT printer = viewProps_.Printer().Load(storage);
  const HRESULT screen = viewProps_.Screen().Load(storage);
  // The control is refreshed even when a load fails.
  if (control_) control_->OnRefreshView();
  return std::min(printer, screen);
}

HRESULT CSV_UIOptions::SaveViewProp(IStorage* storage) {
  const HRESULT printer = viewProps_.Printer().Save(storage);
  return std::min(printer, viewProps_.Screen().Save(storage));
}

// S_OK needs both storages to be new, non-null and loaded with S_OK in the same call. Any other
// outcome, load errors included, is S_FALSE, so callers cannot tell a failure from an unchanged
// storage.
HRESULT CSV_UIOptions::SetStorages(IStorage* user, IStorage* view) {
  if (user == userStorage_.get() && view == viewStorage_.get()) return S_FALSE;
  HRESULT userResult = S_FALSE;
  if (user != userStorage_.get()) {
    userStorage_ = qx::ComPtr<IStorage>(user);
    if (user) userResult = LoadUserProp(user);
  }
  if (view == viewStorage_.get()) return S_FALSE;
  viewStorage_ = qx::ComPtr<IStorage>(view);
  if (view && LoadViewProp(view) == S_OK && userResult == S_OK) return S_OK;
  return S_FALSE;
}

}  // namespace svo
