// The editor site and the small interfaces through which the parts of the formula editor
// control reach the model and each other: the control implements the site and hands it to the
// grid (and the tool bar, the hint panel and the dialogs); the grid answers IFormulaGridControl.
// Plain abstract classes, not COM interfaces. Everything runs on the control's GUI thread.
#pragma once

#include <QString>

#include "StoreObjectPickerDO/selectortree.h"
#include "qx/module.h"
#include "qx/unknown.h"

namespace formulas {

class CFormulaEditModel;

// The editor's commands (tool bar, context menu, keys).
enum FormulaCommand : int {
  ID_ADD_FORMULA_OBJECT = 32771,
  ID_DUPLICATE_FORMULA_OBJECT = 32772,
  ID_EDIT_FORMULA = 32773,
  ID_ADD_VARIABLE = 32774,
  ID_SELECT_SOURCE = 32775,
  ID_COPY = 32776,
  ID_PASTE = 32777,
  ID_DELETE = 32778,
  ID_CHECK = 32779,
  ID_MOVE_ROW_UP = 32780,
  ID_MOVE_ROW_DOWN = 32781,
};

// Receives the enabled state of the commands (the tool bar).
class ICommandStateSink {
 public:
  virtual void EnableCommand(int command, bool enabled) = 0;

 protected:
  ~ICommandStateSink() = default;
};

// Receives the description of the current cell (the hint panel).
class IHintSink {
 public:
  virtual void SetText(const QString& text) = 0;

 protected:
  ~IHintSink() = default;
};

class IFormulaGridControl;

class IFormulaEditorSite {
 public:
  virtual CFormulaEditModel& GetModel() = 0;
  virtual IFormulaGridControl* GetParamGrid() = 0;
  // Null while there is none (read-only mode has no tool bar).
  virtual ICommandStateSink* GetCommandSink() = 0;
  virtual IHintSink* GetHintSink() = 0;
  // Shows the formula text dialog modally with the text.
  virtual bool EditFormulaText(const QString& text) = 0;
  // Shows the data-source dialog modally.
  virtual bool ChooseDataSource() = 0;
  // Kind 1: the message dialog (a validation message); any other kind: the control's error
  // display in place of the editor.
  virtual bool ShowMessage(int kind, const QString& text) = 0;
  // The system's text of an HRESULT; false when there is none.
  virtual bool GetErrorText(HRESULT hr, QString& text) = 0;

 protected:
  ~IFormulaEditorSite() = default;
};

class IFormulaGridControl {
 public:
  virtual void Attach(IFormulaEditorSite* site) = 0;
  // Builds and fills the grid; E_INVALIDARG without unit type groups.
  virtual HRESULT Initialize(IUnknown* unitTypeGroups, bool editing, HMODULE icons) = 0;
  virtual void Reset() = 0;
  // Commits the text into the current cell's field as a cell commit; false after showing why.
  virtual bool CommitCellText(const QString& text) = 0;
  // Binds the variable of the current row to the node; false after showing why.
  virtual bool SetDataSource(ISelectorTreeNode* node) = 0;

 protected:
  ~IFormulaGridControl() = default;
};

}  // namespace formulas
