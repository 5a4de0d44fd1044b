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

// A preview window: zoom buttons (one exclusive group, zoom to width at the start), page buttons,
// the page counter in the status bar's second panel, keys (Esc closes; Page Up / Page Down the
// previous / next page, with Ctrl the first / last; Home first; End last). Inside a parent it
// fills the parent and follows its size. It deletes itself when it closes.
class PreviewWindow : public QWidget {
 public:
  PreviewWindow(ReportPrinter* printer, const PreviewTexts& texts, QWidget* parent = nullptr);
  ~PreviewWindow() override;

  PreviewControl* control() const { return control_; }
  // Buttons by name: ZoomFit, Zoom100, ZoomToWidth, FirstPage, PreviousPage, NextPage, LastPage.
  QToolButton* button(const QString& name) const;
  QString pageStatus() const;
  // Writes "<page> n <of> m" into the second panel.
  void updatePageStatus();

  // Called once when the window closes (before it is deleted).
  std::function<void()> onClosed;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void goToPage(int n);
  void fillParent();

  ReportPrinter* printer_;
  PreviewTexts texts_;
  QToolBar* toolBar_;
  QStatusBar* statusBar_;
  QLabel* panel1_;
  QLabel* panel2_;
  PreviewControl* control_;
  bool closed_ = false;
};

// The one preview window of a module: the parent its windows go into, and the window shown now.
// Each show deletes the window shown before; a window that closes itself is forgotten at once.
class PreviewHost {
 public:
  explicit PreviewHost(PreviewTexts texts = {});
  ~PreviewHost();
  PreviewHost(const PreviewHost&) = delete;
  PreviewHost& operator=(const PreviewHost&) = delete;

  // The parent the next windows go into; one that is not a widget gives windows without parent.
  void setParent(QObject* parent) { parent_ = parent; }
  QObject* parent() const { return parent_.data(); }
  void setTexts(const PreviewTexts& t) { texts_ = t; }

  // Deletes the current window, makes one for printer, writes its counter and shows it.
  PreviewWindow* show(ReportPrinter& printer);
  PreviewWindow* current() const { return current_.data(); }
  void deleteCurrent();
  // A preview factory that shows through this host.
  PreviewFactory factory();

 private:
  PreviewTexts texts_;
  QPointer<QObject> parent_;
  QPointer<PreviewWindow> current_;
};

// The host of previews shown without a registered factory (top-level windows).
PreviewHost& defaultPreviewHost();

}  // namespace qx::report
