// The print preview: a dialog with a tool bar (zoom menu, print, close) over a scrolling page
// window that shows the page as it will print, the printable rectangle placed by the same rule as
// the print job (physical page less margins).
#pragma once

#include <QAbstractScrollArea>
#include <QDialog>
#include <QImage>
#include <QToolBar>

#include <vector>

#include "qxchart/uioptions.h"

class QMenu;
class QToolButton;

namespace qx::chart {

inline constexpr int kZoomFitPage = 2048;
inline constexpr int kZoomFitWidth = 2049;
inline constexpr int kZoom200 = 2050;
inline constexpr int kZoom25 = 2055;
inline constexpr int kCmdScale = 1024;
inline constexpr int kCmdPrint = 1025;
inline constexpr int kCmdClose = 2;

// The page in screen pixels: margins (left, top, right, bottom), the physical page size.
struct PreviewPage {
  RECT margins = {0, 0, 0, 0};
  SIZE physical = {0, 0};
};

struct PreviewPlacement {
  RECT page = {0, 0, 0, 0};
  RECT printable = {0, 0, 0, 0};
  SIZE scroll = {0, 0};
};

// The placement for a zoom command in a page window of client size cw x ch, with the vertical
// scroll bar's width + 1 (sv) and the horizontal one's height + 1 (sh).
PreviewPlacement PlacePreviewPage(int zoom, int cw, int ch, int sv, int sh, const PreviewPage& page);

class CPreviewToolBar : public QToolBar {
 public:
  explicit CPreviewToolBar(QWidget* parent = nullptr) : QToolBar(parent) {}
};

class CPreviewWnd : public QAbstractScrollArea {
 public:
  explicit CPreviewWnd(CUIController* controller, QWidget* parent = nullptr);
  void SetPlacement(const PreviewPlacement& placement);
  const PreviewPlacement& Placement() const { return placement_; }
  // Scroll sizes in the order they were set (20 x 20 comes first on every placement).
  const std::vector<SIZE>& ScrollSizesSet() const { return scrollSizes_; }
  // The page bitmap of the whole scroll size, rendered once per placement.
  const QImage& PageImage();
  int Renders() const { return renders_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setScrollSize(SIZE s);
  void updateBars();

  CUIController* controller_;
  PreviewPlacement placement_;
  SIZE scroll_ = {20, 20};
  std::vector<SIZE> scrollSizes_;
  QImage page_;
  bool pageValid_ = false;
  int renders_ = 0;
};

class CPreviewDlg : public QDialog {
 public:
  explicit CPreviewDlg(CUIController* controller, QWidget* parent = nullptr);
  // IDCANCEL at once when the preview cannot start (no options, language 0, no printer).
  int DoModal();
  bool Init();
  void OnCommand(int id);
  int Zoom() const { return zoom_; }
  CPreviewWnd* PageWindow() const { return wnd_; }
  CPreviewToolBar* ToolBar() const { return bar_; }
  QToolButton* ScaleButton() const { return scaleButton_; }
  QMenu* ZoomMenu() const { return menu_; }
  const PreviewPage& Page() const { return page_; }
  // Lays out the tool bar and page window and places the page.
  void Layout();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placePage();

  CUIController* controller_;
  CUIOptions* options_ = nullptr;
  CPreviewToolBar* bar_ = nullptr;
  CPreviewWnd* wnd_ = nullptr;
  QMenu* menu_ = nullptr;
  QToolButton* scaleButton_ = nullptr;
  int zoom_ = kZoomFitWidth;
  bool layoutDone_ = false;
  PreviewPage page_;
};

// The preview of a controller: without a printer the box "You need to install a printer" under
// "Print Preview", else the dialog.
int RunPreview(CUIController& controller, QWidget* owner);

}  // namespace qx::chart
