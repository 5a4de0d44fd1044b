// The orbit pane: the child window beside the wave pane that shows the orbit path picture, paints
// it without flicker once an orbit is shown, draws the orbit cursor cross, keeps the hand labels
// of its one graph and lets the shown wave pair be dragged out of the view.
#pragma once

#include <functional>
#include <memory>

#include "orbitpath.h"
#include "qx/oledrag.h"
#include "qx/ui/window.h"
#include "qxchart/graphbox.h"

struct IOrbitVO_DataSource;

namespace ovo {

class COV_UIOptions;

class COrbitPane : public qx::chart::PassiveGraphBox, public qx::ui::MessageTarget {
 public:
  using DragFunction = std::function<HRESULT(IDataObject*, IDropSource*, DWORD, DWORD*)>;
  using SourceFactory = std::function<HRESULT(IOrbitVO_DataSource**)>;

  COrbitPane();
  ~COrbitPane() override;

  // False without parent or options. Makes the axis set (no scales, no second axes) and the
  // picture on it.
  bool Create(QWidget* parent, COV_UIOptions* options);

  qx::chart::IScaleSetController* GetScaleController() override { return axes_.get(); }
  qx::chart::CUIOptions* GetOptions() override;
  qx::chart::CPict* GetPict() override { return pict_.get(); }
  // The orbit shows its own cursor cross instead of the box cursor.
  qx::chart::CCursor* GetCursor() override { return nullptr; }
  void InvalidatePicture() override;
  void ResetPicture() override;
  // Directly onto the screen before an orbit is shown; else through a memory image with the
  // cursor cross erased first and drawn again after.
  int OnPaint() override;
  LRESULT onWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;

  // The cursor's data values, drawn at the next show.
  void SetCursor(double x, double y) {
    cursorX_ = x;
    cursorY_ = y;
  }
  void ShowCursor(bool show);
  // With exactly one graph and a drawn picture: the label at the data point with its time, or the
  // label at the index of the picture's list removed; the cursor is hidden meanwhile.
  qx::chart::CLabel* AddHandLabel(double x, double y, double time);
  void DeleteHandLabel(int index);
  // The drag out of the left button: 0 done (or nothing to drag), -1 when the source cannot be
  // made.
  int OnLButtonDown();

  COV_PathAxeSet* GetAxeSet() const { return axes_.get(); }
  CPathPict* GetPathPict() const { return pict_.get(); }
  qx::chart::CGraph* GetActiveGraph() { return pict_ ? pict_->GetActiveGraph() : nullptr; }
  bool IsOrbitShown() const { return orbitShown_; }
  void SetOrbitShown(bool shown) { orbitShown_ = shown; }
  void SetDragFunction(DragFunction drag) { drag_ = std::move(drag); }
  void SetSourceFactory(SourceFactory factory) { factory_ = std::move(factory); }

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  bool HasOneDrawnGraph() const;

  COV_UIOptions* options_ = nullptr;
  std::unique_ptr<COV_PathAxeSet> axes_;
  std::unique_ptr<CPathPict> pict_;
  double cursorX_ = 0.0;
  double cursorY_ = 0.0;
  bool orbitShown_ = false;
  DragFunction drag_;
  SourceFactory factory_;
};

}  // namespace ovo
