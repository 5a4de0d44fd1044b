#include "qx/ui/color.h"

#include <QGuiApplication>
#include <QPalette>

#include "qx/hresult.h"

namespace {

struct SysColourRole {
  QPalette::ColorGroup group;
  QPalette::ColorRole role;
};

constexpr QPalette::ColorGroup A = QPalette::Active;
constexpr QPalette::ColorGroup D = QPalette::Disabled;

// The palette colour of each system colour index (index 25 has none).
constexpr SysColourRole kRoles[31] = {
    {A, QPalette::Button},           // scroll bar
    {A, QPalette::Window},           // desktop
    {A, QPalette::Highlight},        // active caption
    {A, QPalette::Mid},              // inactive caption
    {A, QPalette::Window},           // menu
    {A, QPalette::Base},             // window
    {A, QPalette::Shadow},           // window frame
    {A, QPalette::WindowText},       // menu text
    {A, QPalette::Text},             // window text
    {A, QPalette::HighlightedText},  // caption text
    {A, QPalette::Button},           // active border
    {A, QPalette::Button},           // inactive border
    {A, QPalette::Dark},             // application work space
    {A, QPalette::Highlight},        // highlight
    {A, QPalette::HighlightedText},  // highlighted text
    {A, QPalette::Button},           // button face
    {A, QPalette::Dark},             // button shadow
    {D, QPalette::Text},             // grey text
    {A, QPalette::ButtonText},       // button text
    {D, QPalette::WindowText},       // inactive caption text
    {A, QPalette::Light},            // button highlight
    {A, QPalette::Shadow},           // 3-D dark shadow
    {A, QPalette::Midlight},         // 3-D light
    {A, QPalette::ToolTipText},      // tool tip text
    {A, QPalette::ToolTipBase},      // tool tip background
    {A, QPalette::NoRole},           // none
    {A, QPalette::Link},             // hot-tracked item
    {A, QPalette::Highlight},        // gradient of the active caption
    {A, QPalette::Mid},              // gradient of the inactive caption
    {A, QPalette::Highlight},        // menu highlight
    {A, QPalette::Window},           // menu bar
};

constexpr int kMaxSysColour = 30;

}  // namespace

COLORREF GetSysColor(int index) {
  if (index < 0 || index > kMaxSysColour || kRoles[index].role == QPalette::NoRole) return 0;
  const QPalette palette = qGuiApp ? QGuiApplication::palette() : QPalette(QColor(240, 240, 240));
  const QColor c = palette.color(kRoles[index].group, kRoles[index].role);
  return static_cast<COLORREF>(c.red() | c.green() << 8 | c.blue() << 16);
}

HRESULT OleTranslateColor(OLE_COLOR colour, HPALETTE palette, COLORREF* out) {
  if (palette) return E_INVALIDARG;
  COLORREF result = 0;
  switch (colour >> 24) {
    case 0x00:
    case 0x02:
      result = colour;
      break;
    case 0x80: {
      const DWORD index = colour & 0x00FFFFFF;
      if (index > kMaxSysColour) return E_INVALIDARG;
      result = GetSysColor(static_cast<int>(index));
      break;
    }
    default:
      return E_INVALIDARG;
  }
  if (out) *out = result;
  return S_OK;
}
