/*
 * Keeps the settings of an orbit view and answers by return code whether a call changed anything.
 * Most host setters go through setValue, which stores a new value and raises a flag that stays up
 * until ClearModified. SetStorages takes the two storages and loads from them: wave and user
 * settings from the first, printer and screen attributes from the second. The wave settings are
 * shared with the data controller's pair, so SetDataController and LoadUserProps both hand them
 * over. Vibration ranges inside them are held in the present unit system and rescaled when it
 * changes.
 */
#include "uioptions.h"

#include <QImage>

#include <algorithm>
#include <string>

#include "data.h"
#include "module.h"
#include "qx/resource.h"
#include "qx/ui/window.h"

namespace ovo {

namespace {

// The smaller of two results; 0 only when both are 0.
HRESULT merged(HRESULT a, HRESULT b) { return a == 0 && b == 0 ? 0 : std::min(a, b); }

void scaleRange(RangeRecord& r, double factor) {
  r.manualMin *= factor;
  r.manualMax *= factor;
  r.viewMin *= factor;
  r.viewMax *= factor;
}

// The vibration ranges of a block, given in the other system of units, in the given one.
void scaleInto(DataBlock& b, LONG system) {
  // A displacement limit of 10 becomes 254 on the way to system 1 and 10 again on the way back.
  // The factors are reciprocal, so calling this twice with the same target scales twice.
  const bool toSi = system == 1;
  const double length = toSi ? 25.4 : 1.0 / 25.4;
  const double acceleration = toSi ? 9.8 : 1.0 / 9.8;
  scaleRange(b.y[kUnitDisplacement], length);
  scaleRange(b.y[kUnitVelocity], length);
  scaleRange(b.y[kUnitAcceleration], acceleration);
}

}  // namespace

// Every failure returns a list that has its size set but no images, so callers test empty() and
// not size.
OV_ImageList LoadImageStrip(int number, int size) {
  OV_ImageList list;
  list.size = size;
  const std::u16string name = u"BITMAP" + QString::number(number).toStdU16String();
  const std::vector<uint8_t> bytes = qx::loadResourceImage(ovoResourceModule(), name);
  if (bytes.empty() || size <= 0) return list;
  QImage strip = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()));
  if (strip.isNull() || strip.height() < size) return list;
  // The loop below reads each pixel as a 32-bit QRgb, which holds only after this conversion. The
  // comparison ignores alpha, and a match becomes 0, which is fully transparent.
  strip = strip.convertToFormat(QImage::Format_ARGB32);
  const QRgb mask = qRgb(192, 192, 192) & 0xFFFFFF;
  for (int y = 0; y < strip.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
    for (int x = 0; x < strip.width(); ++x)
      if ((line[x] & 0xFFFFFF) == mask) line[x] = 0;
  }
  // Only whole squares are cut: a strip 70 wide with size 16 gives 4 images and drops the last 6
  // columns.
  for (int x = 0; x + size <= strip.width(); x += size)
    list.images.push_back(QPixmap::fromImage(strip.copy(x, 0, size, size)));
  return list;
}

COV_UIOptions::COV_UIOptions()
    : images_{LoadImageStrip(208, 16), LoadImageStrip(209, 16), LoadImageStrip(201, 24), LoadImageStrip(202, 24),
              LoadImageStrip(210, 16), LoadImageStrip(203, 24), LoadImageStrip(204, 20)} {
  // The orbit view's print parameters have a header above the comment.
  SetPrintHeader(true);
}

COV_UIOptions::~COV_UIOptions() {
  viewStorage_.reset();
  userStorage_.reset();
}

// kModCount means "no flag": modified_ has exactly that many elements, so using it as an index
// would write past the end.
template <class T>
int COV_UIOptions::setValue(T& member, T value, Modified flag) {
  if (member == value) return 1;
  member = value;
  if (flag != kModCount) modified_[flag] = 1;
  return 0;
}

int COV_UIOptions::SetPanels(ULONG panels) { return setValue(panels_, panels, kModPanels); }
int COV_UIOptions::SetAllowedActions(ULONG actions) { return setValue(actions_, actions, kModActions); }
int COV_UIOptions::SetLargeImages(bool large) { return setValue(largeImages_, uint8_t{large}, kModLargeImages); }
int COV_UIOptions::SetButtonTextStyle(ULONG style) { return setValue(buttonTextStyle_, style, kModTextStyle); }
int COV_UIOptions::SetPopupMenu(bool on) { return setValue(popupMenu_, uint8_t{on}, kModPopup); }
int COV_UIOptions::SetDragDropAdd(bool on) { return setValue(dragDropAdd_, uint8_t{on}, kModDragAdd); }
int COV_UIOptions::SetDragDropDelete(bool on) { return setValue(dragDropDelete_, uint8_t{on}, kModDragDelete); }
int COV_UIOptions::SetMinWaveWidth(LONG width) { return setValue(minWaveWidth_, width, kModMinWave); }
int COV_UIOptions::SetMinOrbitWidth(LONG width) { return setValue(minOrbitWidth_, width, kModMinOrbit); }
int COV_UIOptions::SetFrequencyInHz(bool hz) { return setValue(frequencyInHz_, uint8_t{hz}, kModCount); }

// The switch lives in the pair, so without a data controller there is nothing to store and the
// answer is 1.
int COV_UIOptions::SetWavesCentering(bool on) {
  if (!data_) return 1;
  if (data_->Pair().RemoveDcOffset() == on) return 1;
  data_->Pair().SetRemoveDcOffset(on);
  return 0;
}

// Only the low 16 bits of the id count. 0x800A tests bit 0 and 0x8011 bit 7. Smaller ids wrap
// around in the unsigned arithmetic: 0x8009 tests bit 31, which is clear in kAllActions.
bool COV_UIOptions::IsCommandAllowed(UINT id) const {
  const auto command = static_cast<uint16_t>(id);
  if (command == 0) return true;
  if (command > 0x8011) return false;
  const unsigned bit = static_cast<unsigned>(command - 0x800A) % 32u;
  return (actions_ >> bit) & 1u;
}

void COV_UIOptions::SetDataController(COV_DOControllerBase* controller) {
  data_ = controller;
  if (data_) data_->Pair().SetFilterSettings(&wave_);
}

LONG COV_UIOptions::DataUnit() const {
  if (!data_) return 0;
  const LONG unit = data_->Pair().unit;
  return IsVibrationUnit(unit) ? 0 : unit;
}

// The ranges are scaled before the new system is stored, and an equal system returns early, so
// each switch scales them once.
int COV_UIOptions::SetUnitSystem(LONG system) {
  // Only the two known systems convert: any other would be taken for the second one.
  if (system == unitSystem_ || (system != 1 && system != 2)) return 1;
  scaleInto(wave_.Block(), system);
  unitSystem_ = system;
  return 0;
}

HRESULT COV_UIOptions::LoadUserProps(IStorage* storage) {
  const HRESULT waves = wave_.Load(storage);
  if (waves == 0 && data_) {
    data_->Pair().SetFilterSettings(&wave_);
    data_->Pair().SyncFilters();
  }
  const HRESULT user = user_.Load(storage);
  // The loaded ranges are in the stored system of units. Applying the settings switches the
  // options to that system and rescales the ranges from the present one, so until then they are
  // held in the present one: they come out as stored, not converted twice.
  const LONG stored = user_.valueA;
  // With system 1 present and 2 stored, a loaded displacement of 10 is held as 254;
  // SetUnitSystem(2) later divides it by 25.4 and gives 10 again.
  if (waves == 0 && user == 0 && (stored == 1 || stored == 2) && stored != unitSystem_)
    scaleInto(wave_.Block(), unitSystem_);
  return merged(waves, user);
}

HRESULT COV_UIOptions::SaveUserProps(IStorage* storage) {
  const HRESULT waves = wave_.Save(storage);
  const HRESULT user = user_.Save(storage);
  return merged(waves, user);
}

// The owner window is told to refresh even when a load failed. SendMessageW returns after the
// message is handled, so the handler runs before this method answers.
HRESULT COV_UIOptions::LoadViewProps(IStorage* storage) {
  const HRESULT printer = printer_.Load(storage);
  const HRESULT screen = screen_.Load(storage);
  if (QWidget* owner = GetOwnerWindow()) SendMessageW(owner, ovoMessages().refreshView, 0, 0);
  return merged(printer, screen);
}

HRESULT COV_UIOptions::SaveViewProps(IStorage* storage) {
  const HRESULT printer = printer_.Save(storage);
  const HRESULT screen = screen_.Save(storage);
  return merged(printer, screen);
}

// Storages are compared by pointer, and one already held is not loaded again. A null storage
// replaces the held one and counts as 1, so the total cannot be 0. If both loads fail, the
// numerically smaller code is answered.
HRESULT COV_UIOptions::SetStorages(IStorage* user, IStorage* view) {
  if (user == userStorage_.get() && view == viewStorage_.get()) return 1;
  HRESULT userResult = 1;
  if (user != userStorage_.get()) {
    userStorage_ = qx::ComPtr<IStorage>(user);
    if (user) userResult = LoadUserProps(user);
  }
  // A failed load of the user settings is answered, not hidden behind "nothing new".
  if (view == viewStorage_.get()) return FAILED(userResult) ? userResult : 1;
  viewStorage_ = qx::ComPtr<IStorage>(view);
  const HRESULT viewResult = view ? LoadViewProps(view) : 1;
  if (FAILED(userResult) || FAILED(viewResult)) return std::min(userResult, viewResult);
  return userResult == 0 && viewResult == 0 ? 0 : 1;
}

}  // namespace ovo
