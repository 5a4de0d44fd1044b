// Where a dragged tool bar panel snaps and lands: pure functions of the main form's geometry
// and the drag rectangle or drop point, all in screen coordinates.
#pragma once

#include <string_view>

namespace qx::shell {

// Edges as the drag machinery gives them: right and bottom lie one past the last pixel.
struct DockRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const DockRect&, const DockRect&) = default;
};

inline constexpr int kDockBand = 50;       // width of the band a dragged panel snaps to
inline constexpr int kDropSideZone = 60;   // drop zones along the left and right edges
inline constexpr int kDropEndZone = 70;    // drop zones along the top and bottom edges

// The rectangle shown while a panel is dragged: snapped to a 50-pixel band along the edge it
// crosses (left, right, top, bottom, in that order), else unchanged. (ox, oy): the client
// area's origin; w, h: its size.
constexpr DockRect SnapDockRect(int ox, int oy, int w, int h, DockRect r) {
  if (r.left <= ox) return {ox, oy, ox + kDockBand, oy + h};
  if (ox + w <= r.right) return {ox + w - kDockBand, oy, ox + w, oy + h};
  if (r.top <= oy) return {ox, oy, ox + w, oy + kDockBand};
  if (oy + h <= r.bottom) return {ox, oy + h - kDockBand, ox + w, oy + h};
  return r;
}

// The alignment text of a panel dropped at (x, y): the first matching zone of left, right,
// top, bottom; elsewhere it floats ("alClient"). left, top, width: the form's frame;
// clientWidth, clientHeight: its client area.
constexpr std::u16string_view DropZoneAlign(int x, int y, int left, int top, int width, int clientWidth,
                                            int clientHeight) {
  if (left <= x && x <= left + kDropSideZone) return u"alLeft";
  if (left + clientWidth - kDropSideZone <= x && x <= left + width) return u"alRight";
  if (top <= y && y <= top + kDropEndZone) return u"alTop";
  if (top + clientHeight - kDropEndZone <= y && y <= top + clientHeight) return u"alBottom";
  return u"alClient";
}

}  // namespace qx::shell
