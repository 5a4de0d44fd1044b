// The collector control's texts and modal dialogs. Texts come from the library's resource library
// (FieldUnitsX.qxres) in the language the control was given, with no fallback.
//
// CReadModeDlg asks which points of a route to read; CWriteConfirmDlg lists the points whose data
// cannot be written as they are; CManualInputDlg takes parameter values typed by hand; and
// COutOfRouteDlg ties points measured outside any route to machines. Each object lives as long as
// its connection page and opens a fresh window on every run. Child widgets are named by their
// control ids.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

#include "cellgrid.h"
#include "qx/comptr.h"
#include "qx/types.h"
#include "qx/unknown.h"

class QLabel;
class QTreeWidget;
struct IQXPLPortableCheckResults;
struct IZeltCommon_ObjectRefArray;
struct IZeltDict_Parameter;

namespace fieldunitsx {

// The string in exactly that language; empty when missing there.
QString LoadText(LANGID language, UINT id);
// Icons 202-204 and the tool box picture 102; a null pixmap when missing.
QPixmap LoadIcon(UINT id);
// printf-style texts of the table: "%s" takes the string, "%d"/"%x" forms the numbers.
QString FormatText(const QString& format, const QString& s, ULONG n);
QString FormatText(const QString& format, ULONG n);

// A BSTR as text (null: empty).
QString FromBstr(BSTR b);

// Runs a dialog modally. Tests set a hook that sees every dialog just before it runs (null: none).
using ModalHook = std::function<void(QDialog*)>;
void SetModalHook(ModalHook hook);
int RunModal(QDialog* dialog);

// Dialog units of "MS Shell Dlg" 8 in pixels.
inline int dluX(int x) { return x * 3 / 2; }
inline int dluY(int y) { return y * 13 / 8; }

// ---- Read mode (template 203) ----
class CReadModeDlg {
 public:
  static constexpr int kAllId = 231, kNotOverloadedId = 232, kReadId = 227, kCancelId = 226;
  void SetLanguage(LANGID language) { language_ = language; }
  // 0 cancelled (also the window's close box), 1 all measured points, 2 points with
  // non-overloaded channels.
  int DoModal(QWidget* parent);

 private:
  LANGID language_ = 0;
};

// ---- Write confirmation (template 202) ----
class CWriteConfirmDlg {
 public:
  static constexpr int kListId = 227, kCommentId = 247, kSaveId = 233, kCancelId = 234, kTextId = 246;
  void SetLanguage(LANGID language) { language_ = language; }
  // E_INVALIDARG for null; S_OK without a window when no record has status 1 or 2; else 0 for
  // Save, 1 for Cancel or the close box, or the failure that ended the filling.
  HRESULT Run(QWidget* parent, IUnknown* results);
  // The records shown by the last run (statuses 1 and 2, in report order).
  IQXPLPortableCheckResults* Filtered() const { return filtered_.get(); }

 private:
  LANGID language_ = 0;
  qx::ComPtr<IQXPLPortableCheckResults> filtered_;
};

// ---- Manual parameter input (template 206) ----
class CManualInputDlg final : public IGridListener {
 public:
  static constexpr int kOkId = 233, kDiscardId = 248, kSkipId = 234, kRouteId = 249, kTextId = 246;
  static constexpr int kValueColumn = 2;
  void SetLanguage(LANGID language) { language_ = language; }
  // S_FALSE without a window when both collections are null or empty; the end code when it is
  // not 0 (1: skipped or closed; a failure of the filling); after OK the failure of the first value
  // write that fails, else S_OK.
  HRESULT Run(QWidget* parent, BSTR route, IUnknown* rotations, IUnknown* params);
  // The grid of the open window (null when none).
  CCellGrid* Grid() const { return grid_.data(); }
  // The parameters in row order of the last run.
  const std::vector<qx::ComPtr<IZeltDict_Parameter>>& Parameters() const { return params_; }

  void OnCellChanged(int id, const QString& column, VARIANT value) override;
  COLORREF GetCellColor(int id, int row, const QString& column) override;

 private:
  HRESULT fill();
  void fail(HRESULT hr);
  LANGID language_ = 0;
  std::vector<qx::ComPtr<IZeltDict_Parameter>> params_;
  QPointer<QDialog> window_;
  QPointer<CCellGrid> grid_;
};

// ---- Out-of-route matching (template 204) ----
class COutOfRouteDlg final : public IGridListener {
 public:
  static constexpr int kSaveId = 233, kDiscardId = 248, kCancelId = 234, kRouteId = 249, kTextId = 246;
  static constexpr int kNameColumn = 1, kMachineColumn = 3;
  // E_INVALIDARG for null; else the result of asking it for the object array.
  HRESULT SetMachines(LANGID language, IUnknown* machines);
  // E_INVALIDARG for null points or out pointer, and (with error text 165) for no machines; the
  // edited copy through *edited and the end code: 0 Save to DB, 1 Cancel or the close box, or a
  // failure of the filling or of a listener call.
  HRESULT Run(QWidget* parent, BSTR route, IUnknown* points, IUnknown** edited);
  CCellGrid* Grid() const { return grid_.data(); }
  IZeltCommon_ObjectRefArray* Copy() const { return copy_.get(); }

  void OnBeginEdit(int /*id*/, int row) override { editRow_ = row; }
  void OnCellChanged(int id, const QString& column, VARIANT value) override;
  COLORREF GetCellColor(int id, int row, const QString& column) override;

  // Makes the thread's error information: string id, or id used as a "%s" format with string
  // arg, in the language.
  static void SetErrorInfoFromString(LANGID language, UINT id, UINT arg = 0);

 private:
  HRESULT makeCopy();
  HRESULT fill();
  // Puts a name (column 1) or a machine index (column 3, "Skip" at or beyond the count) into
  // the copy's point of the row.
  HRESULT apply(ULONG row, int column, const VARIANT& value);
  // Puts every row's shown name and machine into the copy.
  HRESULT takeRows();
  void fail(HRESULT hr);
  LANGID language_ = 0;
  qx::ComPtr<IZeltCommon_ObjectRefArray> machines_, points_, copy_;
  int editRow_ = -1;
  QPointer<QDialog> window_;
  QPointer<CCellGrid> grid_;
};

}  // namespace fieldunitsx
