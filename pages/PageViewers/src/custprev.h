// The report preview window of the pages (a report's pages shown inside a page's control, with
// zoom, page buttons and the page counter) and the inspection report's preview class, which keeps
// the one preview window of its module.
#pragma once

#include <QPointer>

#include "qxfwui/forms.h"
#include "qxreport/preview.h"

struct IObjectContainer;

namespace pageviewers {

// Texts of the preview window from the resource library: "Page", "of" and the button hints.
inline constexpr UINT IDS_PREVIEW_PAGE = 16010;
inline constexpr UINT IDS_PREVIEW_OF = 16011;
inline constexpr UINT IDS_PREVIEW_FIRST_HINT = 16016;  // 16016 ... 16022: the seven button hints
qx::report::PreviewTexts previewTexts();

// The preview window: a viewer form whose client area is the engine's preview panel. It fills
// its parent and follows the parent's size; Esc closes it, and a closed window is deleted.
class TCustPreview : public TBaseViewerForm {
 public:
  // `container` only decides whether the form takes the user-interface scale; `host` is the module
  // state that shows the window: it forgets the window as soon as it closes.
  TCustPreview(QWidget* owner, IObjectContainer* container, qx::report::ReportPrinter* printer,
               qx::report::PreviewHost& host);
  ~TCustPreview() override;

  qx::report::PreviewPanel* panel() const { return panel_; }
  qx::report::PreviewControl* QRPreview1() const { return panel_->control(); }
  // Writes "<Page> n <of> m" into the status bar's second panel.
  void UpdatePageStatus() { panel_->updatePageStatus(); }
  QString pageStatus() const { return panel_->pageStatus(); }
  // True once the window has closed (it is deleted as the event loop turns).
  bool isClosed() const { return closed_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void fillParent();

  qx::report::PreviewPanel* panel_;
  QPointer<QWidget> watched_;
  qx::report::PreviewHost& host_;
  bool closed_ = false;
};

// A preview class of the pages: it shows TCustPreview windows through its module's state (`host`,
// the parent and the current window). Constructing one makes its owner the parent of the module's
// next preview windows.
class TPreviewInterface {
 public:
  // A modeless preview: the window made, counted and shown; it becomes the module's current one.
  QWidget* Show(qx::report::ReportPrinter& printer);
  // The same, shown modally: returns when the window closes (then null, the window is gone) or
  // is hidden (the window, still the current one).
  QWidget* ShowModal(qx::report::ReportPrinter& printer);
  // A preview factory for the report engine that shows through the module's window.
  qx::report::PreviewFactory factory() const;

 protected:
  TPreviewInterface(qx::report::PreviewHost& host, QObject* owner, IObjectContainer* container);

 private:
  qx::report::PreviewHost* host_;  // the module's, static
  IObjectContainer* container_;    // not owned
};

// The inspection report's preview class. Constructing one also deletes the window shown before.
class TQRCustomPreviewInterface : public TPreviewInterface {
 public:
  TQRCustomPreviewInterface(QObject* owner, IObjectContainer* container);

  // The module's preview state: the parent and the current window.
  static qx::report::PreviewHost& host();
};

}  // namespace pageviewers
