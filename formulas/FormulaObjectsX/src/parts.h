// The smaller windows of the formula editor control: the tool bar in its chevron band, the hint
// panel and the formula text dialog.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolBar>
#include <QWidget>

#include <QPointer>

#include <functional>
#include <map>

#include "editorsite.h"
#include "qx/module.h"
#include "qx/comptr.h"
#include "qxfwui/olecontainer.h"
#include "qxgridkit/chevron.h"

namespace formulas {

// The nine buttons of the editor's commands in a chevron band; every button is disabled until
// the grid sends the command states.
class CFormulaToolBar final : public ICommandStateSink {
 public:
  // Builds the band under parent; the buttons' commands go to sink. False (and nothing built)
  // without the button images.
  bool Create(QWidget* parent, std::function<void(int)> command, HMODULE resources, LANGID language);
  void Destroy();
  // Places the band at the top-left corner over the width; its height (0 without a band).
  int Resize(int width);
  void Show(bool show);
  void EnableCommand(int command, bool enabled) override;
  qx::grid::CChevronReBar* ReBar() const { return rebar_.data(); }
  QToolBar* Bar() const { return bar_.data(); }
  QAction* Action(int command) const;

 private:
  QPointer<qx::grid::CChevronReBar> rebar_;
  QPointer<QToolBar> bar_;
  std::map<int, QPointer<QAction>> actions_;
};

// The description of the current cell under an etched line.
class CFormulaHintPanel final : public QFrame, public IHintSink {
 public:
  explicit CFormulaHintPanel(QWidget* parent);
  void SetText(const QString& text) override;
  QString Text() const { return text_->text(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QFrame* line_;
  QLabel* text_;
};

// The dialog in which a calculation formula is read or edited. OK commits through the grid's
// CommitCellText and stays open on a refusal.
class CFormulaTextDialog final : public QDialog {
 public:
  CFormulaTextDialog(QWidget* parent, IFormulaGridControl* committer, bool editable, const QString& text,
                     LANGID language);
  QPlainTextEdit* Edit() const { return edit_; }
  QPushButton* Ok() const { return ok_; }
  QPushButton* Cancel() const { return cancel_; }
  void accept() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void layout();
  IFormulaGridControl* committer_;
  bool editable_;
  QPlainTextEdit* edit_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

// The dialog in which the user picks the data source of the current variable: the container
// object selector (made by its ProgID) over the editor's selector tree fills it. OK binds the
// chosen node through the grid's SetDataSource and stays open on a refusal; OK with nothing
// chosen closes and changes nothing. A selector that cannot be made puts the editor into its
// error display and closes the dialog.
class CDataSourceDlg final : public QDialog {
 public:
  CDataSourceDlg(QWidget* parent, IFormulaEditorSite* site, IUnknown* treeRoot, HMODULE module, LANGID language);
  ~CDataSourceDlg() override;
  // Makes the selector; false after the error was shown (the dialog is then not to be run).
  bool Open();
  qx::fwui::TOleContainer* Host() const { return host_; }
  QPushButton* Ok() const { return ok_; }
  QPushButton* Cancel() const { return cancel_; }
  void accept() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layout();
  IFormulaEditorSite* site_;
  qx::ComPtr<IUnknown> root_;
  HMODULE module_;
  LANGID language_;
  qx::fwui::TOleContainer* host_;
  QPushButton* ok_;
  QPushButton* cancel_;
};
CDataSourceDlg* openDataSourceDialog();

// Runs the dialog modally; while it runs openFormulaDialog answers it (the seam of the tests).
int runFormulaDialog(CFormulaTextDialog& dialog);
CFormulaTextDialog* openFormulaDialog();

}  // namespace formulas
