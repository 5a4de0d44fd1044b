// The forms of viewer pages: the child-window form base, the container form a viewer hands to
// the frame as its control, the page form base with its cross-thread commands and font scaling,
// the wait-message window, the operation objects a page form runs on the GUI thread, the two
// list controls whose header panels follow horizontal scrolling, and the comparison page layout.
//
// Other threads reach a page form only through window messages (PostMessageW to the form):
// WM_USER+1 and WM_USER+2 click its two hidden command items, WM_USER+3 sets the screen
// cursor, WM_USER+15 runs a TBaseViewerFormOp on the GUI thread.
#pragma once

#include <QDialog>
#include <QList>
#include <QIcon>
#include <QPointer>
#include <QTableWidget>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "qx/ui/window.h"
#include "qxfwui/controls.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QSplitter;
class QToolButton;

// Messages of page forms and of the wait-message window.
inline constexpr UINT WM_VIEWERFORM_COMMAND1 = WM_USER + 1;   // 0x401
inline constexpr UINT WM_VIEWERFORM_COMMAND2 = WM_USER + 2;   // 0x402
inline constexpr UINT WM_VIEWERFORM_SETCURSOR = WM_USER + 3;  // 0x403
inline constexpr UINT WM_VIEWERFORM_EXECUTE = WM_USER + 15;   // 0x40F
inline constexpr UINT WM_FORMMESSAGE_CALLBACK = WM_USER + 1;  // 0x401 of TFormMessage

// A form that lives inside a parent widget (a child window with clipped children), never as a
// top-level window of its own. Design size 696 x 480.
class TWS_CHILD_Form : public qx::fwui::TFrameBase {
 public:
  explicit TWS_CHILD_Form(QWidget* parent = nullptr);
};

// The container form: borderless, button-face coloured, with one client-aligned scroll box that
// holds the page form. A viewer creates it with no owner; the page form dies with it.
class TContForm : public qx::fwui::TFrameBase {
 public:
  explicit TContForm(QWidget* parent = nullptr);
  QScrollArea* scrollBox() const noexcept { return scrollBox1_; }
  // Places the page form into the scroll box, which then owns it and keeps it sized to its
  // client area. The previous page form, if any, is deleted.
  void setPageForm(QWidget* form);
  QWidget* pageForm() const;

 private:
  QScrollArea* scrollBox1_;
};

class TBaseViewerForm;

// An operation a page form runs on the GUI thread (WM_USER+15, wParam = the operation). Its
// result becomes the message's result.
class TBaseViewerFormOp {
 public:
  explicit TBaseViewerFormOp(bool deleteAfterRun = true) : m_bDeleteAfterRun(deleteAfterRun) {}
  virtual ~TBaseViewerFormOp() = default;
  virtual LONG Execute(TBaseViewerForm* form, LONG argument) = 0;
  bool m_bDeleteAfterRun;
};

// The base of every page form: client-aligned in its parent, with a client-aligned scroll box
// for the page's controls and a popup menu with two hidden command items whose handlers the
// derived form connects. Design 508 x 477, font size 8.
class TBaseViewerForm : public TWS_CHILD_Form, public qx::ui::MessageTarget {
 public:
  static constexpr int kDesignFontSize = 8;

  // With `scale`, the user-interface scale (ScalePercent) decides the form's font size at once;
  // the controls are scaled by scaled/8 when the form is first shown (a derived form builds its
  // controls after this constructor) or earlier through applyPendingScale().
  explicit TBaseViewerForm(QWidget* owner = nullptr, bool scale = false);
  ~TBaseViewerForm() override;

  int designFontSize() const noexcept { return designFontSize_; }
  int fontSize() const noexcept { return fontSize_; }
  // Scales the form to the font size: nothing when it is the current one; otherwise by
  // new/current, then Realign, repaint, and the size is kept.
  virtual void SetScaleSize(int fontSize);
  // Applies the scale the constructor read, once.
  void applyPendingScale();

  QScrollArea* scrollBox() const noexcept { return scrollBox1_; }
  // The widget inside the scroll box that holds the page's controls.
  QWidget* scrollContent() const noexcept { return content_; }
  QMenu* popupMenuCommand() const noexcept { return popup_; }
  QAction* miCommand1() const noexcept { return miCommand1_; }
  QAction* miCommand2() const noexcept { return miCommand2_; }

  // The cursor value last set through WM_USER+3 (a signed 16-bit cursor id: 0 default,
  // -11 hourglass, -2 arrow ...).
  static int screenCursor();

  LRESULT onWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;

 protected:
  // Lays the form's aligned controls out again.
  virtual void Realign();
  void showEvent(QShowEvent* e) override;

 private:
  int designFontSize_ = kDesignFontSize;
  int fontSize_ = kDesignFontSize;
  int pendingFrom_ = 0;  // non-zero: the controls still wait to be scaled from this size
  [[maybe_unused]] unsigned char flags_ = 0;
  QScrollArea* scrollBox1_;
  QWidget* content_;
  QMenu* popup_;
  QAction* miCommand1_;
  QAction* miCommand2_;
};

// The callback object of TFormMessage's WM_USER+1 (lParam): run once on the GUI thread with the
// window, then deleted.
class TFormMessageCallback {
 public:
  virtual void Run(class TFormMessage* form) = 0;
  virtual ~TFormMessageCallback() = default;
};

// The wait-message window: borderless, hourglass cursor, a warning icon beside a text that the
// window fits itself to.
class TFormMessage : public QDialog, public qx::ui::MessageTarget {
 public:
  explicit TFormMessage(QWidget* parent = nullptr);
  // Fits the window to the text (UTF-8, lines split at "\n").
  void SetMessageText(const std::string& text);
  void Button1Click();

  QLabel* label1() const noexcept { return label1_; }
  qx::fwui::TPanel* panel1() const noexcept { return panel1_; }
  qx::fwui::TPanel* panel2() const noexcept { return panel2_; }
  QLabel* image1() const noexcept { return image1_; }
  QPushButton* button1() const noexcept { return button1_; }
  QPushButton* buttonRefresh() const noexcept { return buttonRefresh_; }

  LRESULT onWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;

 private:
  void FormCreate();
  qx::fwui::TPanel* panel1_;
  QLabel* label1_;
  qx::fwui::TPanel* panel2_;
  QLabel* image1_;
  QPushButton* button1_;
  QPushButton* buttonRefresh_;
};

namespace qx::fwui {

// The point size of a font, also of one set by its pixel height (the frame scales the page
// forms' fonts so; QFont::pointSize is then -1): pixels x 72 / the screen's logical resolution,
// rounded.
int pointSizeOf(const QFont& font);

// Where a list's header panel goes when the list scrolls horizontally to `position`.
struct ListHeaderFollow {
  int headerLeft;
  int headerWidth;
  int secondWidth;  // -1: the second panel keeps its width
};
ListHeaderFollow followListScroll(int position, int listWidth, int headerWidth, bool sized);

// Where a grid's header panel goes when its left column is `leftCol`; columns are separated by a
// one-pixel grid line.
struct GridHeaderFollow {
  int offset;  // the header panel's left is -offset
  int headerWidth;
};
GridHeaderFollow followGridScroll(const std::vector<int>& columnWidths, int leftCol, int gridWidth);

}  // namespace qx::fwui

// A report-style list view whose attached header panel (and second panel) follow its horizontal
// scrolling.
class TUserListView : public QTreeWidget {
 public:
  explicit TUserListView(QWidget* parent = nullptr);
  void attachPanels(QWidget* header, QWidget* second = nullptr);
  int lastScrollPosition() const noexcept { return lastPos_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void follow(bool sized);
  QPointer<QWidget> header_;
  QPointer<QWidget> second_;
  int lastPos_ = 0;
};

// A string grid whose attached header panel (and second panel) follow its left column.
class TUserStringGrid : public QTableWidget {
 public:
  explicit TUserStringGrid(QWidget* parent = nullptr);
  // secondTopAligned: the second panel spans the header's width (a top-aligned panel).
  void attachPanels(QWidget* header, QWidget* second = nullptr, bool secondTopAligned = true);
  int lastLeftColumn() const noexcept { return lastLeft_; }
  // The first column shown at the left edge.
  int leftColumn() const;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void follow();
  QPointer<QWidget> header_;
  QPointer<QWidget> second_;
  bool secondTopAligned_ = true;
  int lastLeft_ = 0;
};

// The page form of the comparison viewers: a preview list with add and remove buttons and a
// preview panel on the left, the comparison panel on the right.
class TBaseCompViewerForm : public TBaseViewerForm {
 public:
  explicit TBaseCompViewerForm(QWidget* owner = nullptr, bool scale = false);

  qx::fwui::TPanel* pnlPreviewAll() const noexcept { return pnlPreviewAll_; }
  qx::fwui::TPanel* pnlPreviewList() const noexcept { return pnlPreviewList_; }
  qx::fwui::TPanel* pnlPreviewButtons() const noexcept { return pnlPreviewButtons_; }
  qx::fwui::TPanel* pnlPreviewX() const noexcept { return pnlPreviewX_; }
  qx::fwui::TPanel* pnlCompareX() const noexcept { return pnlCompareX_; }
  QLabel* lblNoData() const noexcept { return lblNoData_; }
  QTreeWidget* lvPreviewList() const noexcept { return lvPreviewList_; }
  QToolButton* sbtnAdd() const noexcept { return sbtnAdd_; }
  QToolButton* sbtnRemove() const noexcept { return sbtnRemove_; }
  QSplitter* splitter1() const noexcept { return splitter1_; }
  QSplitter* splitter2() const noexcept { return splitter2_; }
  // The small images of the preview list's items.
  QList<QIcon>& ilDataIcon() noexcept { return ilDataIcon_; }

  // The text in place of the list and the buttons.
  void ShowMessageText(const QString& text);
  // The list and the buttons again (the list fitted to its items); the text emptied.
  void HideMessageText();
  // The panel's width fitted to the widest item; nothing with an empty list.
  void FitPreviewListWidth();
  // The buttons' panel around the buttons, the panels' minimum heights below them (at least 150).
  void LayoutButtons();
  void SetScaleSize(int fontSize) override;
  // Set while the form selects an item of its own accord: viewers ignore the selection then.
  bool SuppressSelection() const noexcept { return suppressSelection_; }

 protected:
  // A mouse button was released over the preview list: a click into empty space leaves the
  // focused item selected (without a reload).
  virtual void lvPreviewListMouseUp(Qt::MouseButton button, const QPoint& pos);

 private:
  class MouseUpFilter;
  qx::fwui::TPanel* pnlPreviewAll_;
  qx::fwui::TPanel* pnlPreviewList_;
  qx::fwui::TPanel* pnlPreviewButtons_;
  qx::fwui::TPanel* pnlPreviewX_;
  qx::fwui::TPanel* pnlCompareX_;
  QLabel* lblNoData_;
  QTreeWidget* lvPreviewList_;
  QToolButton* sbtnAdd_;
  QToolButton* sbtnRemove_;
  QSplitter* splitter1_;
  QSplitter* splitter2_;
  QList<QIcon> ilDataIcon_;
  bool suppressSelection_ = false;
};
