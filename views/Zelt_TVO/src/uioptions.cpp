/*
 * Cuts the image strips into lists on construction, keeps the configured values consistent with
 * one another, and moves the settings to and from storages. The work mode limits the view types
 * and these limit the diagram type, so set them in that order. InitStorage loads from a newly
 * given storage at once, and loading view properties ends with a refresh message to the control
 * window.
 */
#include "uioptions.h"

#include <QImage>

#include <algorithm>

#include "data.h"
#include "module.h"
#include "qx/resource.h"
#include "qx/ui/color.h"
#include "qx/ui/window.h"

namespace tvo {

namespace {

// The image widths of the lists in the order of kImageListBitmaps.
constexpr std::array<int, 9> kImageWidths = {38, 16, 16, 24, 24, 16, 24, 20, 16};

// 0 when both answered 0, else the smaller answer.
HRESULT smaller(HRESULT a, HRESULT b) { return (a == S_OK && b == S_OK) ? S_OK : std::min(a, b); }

}  // namespace

// Cuts whole cells only: a strip 100 pixels wide at width 16 gives 6 images and drops the last 4
// columns. An unreadable strip or a width of 0 or below gives an empty list that still carries the
// width.
TV_ImageList LoadImageStrip(int number, int width, const QColor* background) {
  TV_ImageList list;
  list.width = width;
  const std::u16string name = u"BITMAP" + QString::number(number).toStdU16String();
  const std::vector<uint8_t> bytes = qx::loadResourceImage(tvoResourceModule(), name);
  if (bytes.empty() || width <= 0) return list;
  QImage strip = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()));
  if (strip.isNull()) return list;
  // The loop below reads each pixel as a 32-bit QRgb, which holds only in this format.
  strip = strip.convertToFormat(QImage::Format_ARGB32);
  const QRgb mask = qRgb(192, 192, 192) & 0xFFFFFF;
  // 0 has zero alpha as well, so without a background the masked pixels become fully transparent.
  const QRgb fill = background ? background->rgba() : 0;
  for (int y = 0; y < strip.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
    for (int x = 0; x < strip.width(); ++x)
      if ((line[x] & 0xFFFFFF) == mask) line[x] = fill;
  }
  for (int x = 0; x + width <= strip.width(); x += width)
    list.images.push_back(QPixmap::fromImage(strip.copy(x, 0, width, strip.height())));
  return list;
}

// Bitmap numbers and widths pair by index, and the image accessors use fixed indexes, so all must
// be reordered together. Bitmap 213, at index 7, is painted on the button face colour.
CTV_UIOptions::CTV_UIOptions() {
  for (size_t i = 0; i < images_.size(); ++i) {
    if (kImageListBitmaps[i] == 213) {
      const COLORREF face = GetSysColor(COLOR_BTNFACE);
      // A COLORREF holds red in its lowest byte, then green, then blue.
      const QColor c(static_cast<int>(face & 0xFF), static_cast<int>((face >> 8) & 0xFF),
                     static_cast<int>((face >> 16) & 0xFF));
      images_[i] = LoadImageStrip(kImageListBitmaps[i], kImageWidths[i], &c);
    } else {
      images_[i] = LoadImageStrip(kImageListBitmaps[i], kImageWidths[i]);
    }
  }
  viewProp_.Bind(&screen_, &printer_);
  viewProp_.SetRefreshHook([this] { refreshView(); });
}

CTV_UIOptions::~CTV_UIOptions() = default;

qx::chart::LabelOptions* CTV_UIOptions::GetLabelOptions() {
  return diagramType_ == 1 ? &user_.bodeLabels.options : &user_.nyquistLabels.options;
}

qx::chart::IPictAttr* CTV_UIOptions::GetPictAttr() {
  if (GetOutputMode() != 0) return &printer_;
  return &screen_;
}

const TV_ImageList* CTV_UIOptions::ImageListOf(int bitmap) const {
  for (size_t i = 0; i < kImageListBitmaps.size(); ++i)
    if (kImageListBitmaps[i] == bitmap) return &images_[i];
  return nullptr;
}

int CTV_UIOptions::SetWorkMode(uint16_t mode) {
  const int r = setValue(workMode_, mode);
  return r;
}

int CTV_UIOptions::SetViewTypes(ULONG types) {
  if (types == 0 || types > 3) return 1;
  return setValue(viewTypes_, workMode_ == kWorkModeStatic ? ULONG{2} : types);
}

HRESULT CTV_UIOptions::SetDefListHeight(LONG height) {
  if (height <= 0) return E_INVALIDARG;
  // Keeps minimum <= default: from 75 and 50, a default of 40 also lowers the minimum to 40.
  if (minListHeight_ > height) minListHeight_ = height;
  return setValue(defListHeight_, height);
}

HRESULT CTV_UIOptions::SetMinListHeight(LONG height) {
  if (height <= 0) return E_INVALIDARG;
  if (defListHeight_ < height) defListHeight_ = height;
  return setValue(minListHeight_, height);
}

HRESULT CTV_UIOptions::SetMinGraphHeight(LONG height) {
  if (height <= 0) return E_INVALIDARG;
  return setValue(minGraphHeight_, height);
}

ULONG CTV_UIOptions::SetDiagramType(ULONG asked) {
  const bool bode = (viewTypes_ & 1) != 0;
  const bool nyquist = (viewTypes_ & 2) != 0;
  if (bode && nyquist) {
    if (asked == 1 || asked == 2) diagramType_ = asked;
  } else if (bode) {
    diagramType_ = 1;
  } else if (nyquist) {
    diagramType_ = 2;
  }
  return diagramType_;
}

void CTV_UIOptions::SetDataController(CTV_DOControllerBase* controller) {
  dataController_ = controller;
  if (controller) controller->SetDataAttrs(&bode_, &nyquist_);
}

void CTV_UIOptions::refreshView() {
  if (controlWindow_) SendMessageW(controlWindow_, tvoMessages().refreshView, 0, 0);
}

// Both sets are loaded even if one fails, and the refresh waits until both are done.
HRESULT CTV_UIOptions::LoadViewProp(IStorage* storage) {
  const HRESULT printer = printer_.Load(storage);
  const HRESULT screen = screen_.Load(storage);
  refreshView();
  // Failure codes are negative, so the smaller answer lets a failure win over S_OK and S_FALSE.
  return smaller(printer, screen);
}

HRESULT CTV_UIOptions::SaveViewProp(IStorage* storage) {
  const HRESULT printer = printer_.Save(storage);
  const HRESULT screen = screen_.Save(storage);
  return smaller(printer, screen);
}

HRESULT CTV_UIOptions::LoadUserProp(IStorage* storage) {
  const HRESULT bode = bode_.Load(storage);
  const HRESULT nyquist = nyquist_.Load(storage);
  HRESULT user = user_.Load(storage);
  if (user == S_FALSE) user = S_OK;
  return std::min({bode, nyquist, user});
}

HRESULT CTV_UIOptions::SaveUserProp(IStorage* storage) {
  const HRESULT bode = bode_.Save(storage);
  const HRESULT nyquist = nyquist_.Save(storage);
  HRESULT user = user_.Save(storage);
  if (user == S_FALSE) user = S_OK;
  return std::min({bode, nyquist, user});
}

HRESULT CTV_UIOptions::InitStorage(IStorage* user, IStorage* view) {
  bool allNew = true;
  bool allLoaded = true;
  if (user != userStorage_.get()) {
    userStorage_ = qx::ComPtr<IStorage>(user);
    // The load stands left of && so that it runs whatever the flag holds; the view load below
    // relies on this after a failed user load.
    if (user) allLoaded = LoadUserProp(user) == S_OK && allLoaded;
  } else {
    allNew = false;
  }
  if (view != viewStorage_.get()) {
    viewStorage_ = qx::ComPtr<IStorage>(view);
    if (view) allLoaded = LoadViewProp(view) == S_OK && allLoaded;
  } else {
    allNew = false;
  }
  // A failed load also ends as S_FALSE, as does passing a storage already held, which is not
  // loaded again.
  return allNew && allLoaded && user && view ? S_OK : S_FALSE;
}

}  // namespace tvo
