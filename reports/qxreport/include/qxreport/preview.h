// Showing rendered report pages: the preview control (one page, zoom, page number), the preview
// window around it (tool bar, page counter, keys) and the host that keeps the one window a module
// shows at a time.
#pragma once

#include "qxreport/report.h"

#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <array>

class QLabel;
class QStatusBar;
class QToolBar;
class QToolButton;

namespace qx::report {

// Shows one page of a printer object.
class PreviewControl : public QScrollArea {
 public:
  enum class ZoomMode { Percent, Fit, Width };

  explicit PreviewControl(QWidget* parent = nullptr);
  ~PreviewControl() override;

  void setPrinter(ReportPrinter* printer);
  ReportPrinter* printer() const { return printer_; }
  int pageCount() const { return printer_ ? printer_->pageCount() : 0; }

  // 1 … page count; any other number is clamped to that range (0 while there is no page).
  int pageNumber() const { return page_; }
  void setPageNumber(int n);

  int zoom() const { return zoom_; }  // percent
  ZoomMode zoomMode() const { return mode_; }
  void setZoom(int percent);
  void zoomToFit();
  void zoomToWidth();
  // Applies the chosen fit or width mode to the control's present size.
  void updateZoom();

  // Called after the printer object rendered another page (the count grows while it renders).
  std::function<void(int pageCount)> onPageAvailable;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void pageAvailable(int count);
  void relayout();

  class PageView;
  PageView* view_;
  ReportPrinter* printer_ = nullptr;
  int listener_ = 0;
  int page_ = 0;
  int zoom_ = 100;
  ZoomMode mode_ = ZoomMode::Percent;
};

// The texts of a preview window: "Page", "of" and the seven button hints (zoom to fit, 100 %,
// zoom to width, first, previous, next, last page).
struct PreviewTexts {
  QString page = QStringLiteral("Page");
  QString of = QStringLiteral("of");
  std::array<QString, 7> hints{QStringLiteral("Zoom to fit"), QStringLiteral("100 %"), QStringLiteral("Zoom to width"),
                               QStringLiteral("First page"), QStringLiteral("Previous page"),
                               QStringLiteral("Next page"), QStringLiteral("Last page")};
};

// What a preview window shows: zoom buttons (one exclusive group, zoom to width at the start),
// page buttons, the preview control, and the page counter in the status bar's second panel; the
// keys (Page Up / Page Down the previous / next page, with Ctrl the first / last; Home first; End
// last; Esc calls onEscape). A window class embeds it in its client area.
class PreviewPanel : public QWidget {
 public:
  PreviewPanel(ReportPrinter* printer, const PreviewTexts& texts, QWidget* parent = nullptr);

  PreviewControl* control() const { return control_; }
  // Buttons by name: ZoomFit, Zoom100, ZoomToWidth, FirstPage, PreviousPage, NextPage, LastPage.
  QToolButton* button(const QString& name) const;
  QString pageStatus() const;
  // Writes "<page> n <of> m" into the second panel.
  void updatePageStatus();
  // The page keys and Esc; false for other keys.
  bool handleKey(QKeyEvent* e);

  std::function<void()> onEscape;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void goToPage(int n);

  PreviewTexts texts_;
  QToolBar* toolBar_;
  QStatusBar* statusBar_;
  QLabel* panel1_;
  QLabel* panel2_;
  PreviewControl* control_;
};

// The engine's preview window: a PreviewPanel that fills its parent (and follows its size), or a
// maximised window without one. Esc closes it; closing tells the printer object and onClosed, and
// deletes the window.
class PreviewWindow : public QWidget {
 public:
  PreviewWindow(ReportPrinter* printer, const PreviewTexts& texts, QWidget* parent = nullptr);
  ~PreviewWindow() override;

  PreviewPanel* panel() const { return panel_; }
  PreviewControl* control() const { return panel_->control(); }
  QToolButton* button(const QString& name) const { return panel_->button(name); }
  QString pageStatus() const { return panel_->pageStatus(); }
  void updatePageStatus() { panel_->updatePageStatus(); }

  // Called once when the window closes (before it is deleted).
  std::function<void()> onClosed;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void fillParent();

  PreviewPanel* panel_;
  bool closed_ = false;
};

// The one preview window of a module: the parent its windows go into, and the window shown now.
// Each show deletes the window shown before; a window that closes itself is forgotten at once
// (a PreviewWindow through onClosed; a window of another class calls forget as it closes).
class PreviewHost {
 public:
  // Makes a window for printer in parent (null: a window without parent); the window writes its
  // counter and is shown by the host.
  using WindowMaker = std::function<QWidget*(ReportPrinter& printer, const PreviewTexts& texts, QWidget* parent)>;

  explicit PreviewHost(PreviewTexts texts = {});
  ~PreviewHost();
  PreviewHost(const PreviewHost&) = delete;
  PreviewHost& operator=(const PreviewHost&) = delete;

  // The parent the next windows go into; one that is not a widget gives windows without parent.
  void setParent(QObject* parent) { parent_ = parent; }
  QObject* parent() const { return parent_.data(); }
  void setTexts(const PreviewTexts& t) { texts_ = t; }
  // The window class (default: PreviewWindow).
  void setWindowMaker(WindowMaker m) { maker_ = std::move(m); }

  // Deletes the current window, makes one for printer and shows it.
  QWidget* show(ReportPrinter& printer);
  QWidget* current() const { return current_.data(); }
  // The current window when it is a PreviewWindow.
  PreviewWindow* currentWindow() const;
  void deleteCurrent();
  // Drops the reference to w when it is the current window (w closes itself).
  void forget(const QWidget* w);
  // A preview factory that shows through this host.
  PreviewFactory factory();

 private:
  PreviewTexts texts_;
  WindowMaker maker_;
  QPointer<QObject> parent_;
  QPointer<QWidget> current_;
};

// The host of previews shown without a registered factory (top-level windows).
PreviewHost& defaultPreviewHost();

}  // namespace qx::report
