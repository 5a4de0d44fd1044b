// The signal list: one row per signal object of the control's signal array (date and time, the
// active run speed, point code, point, machine, shop), a view over a model of the array. Rows
// that the current signal type cannot show are grey and can be neither selected by the keyboard
// nor activated. The first two headers change the order; a row dragged out with a move is
// deleted by the control.
#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QTreeView>

#include <array>
#include <functional>
#include <vector>

#include "qx/oledrag.h"
#include "qx/types.h"
#include "sigcompare.h"

namespace svo {

class CSV_DOSignal;
class CSV_DOSignalArray;
class CSV_UIOptions;
class CSVSignalList;

inline constexpr int kSignalListColumns = 6;
inline constexpr std::array<int, kSignalListColumns> kSignalListWidths = {140, 150, 50, 130, 120, 120};

// The date cell: empty for a null date (not a finite number), "Invalid DateTime" for a date
// outside the calendar, else the date and the time in the forms of the user's default locale
// (the date alone at midnight, the time alone on day 0).
QString SignalDateText(DATE date);
// The run-speed cell: "%6.2f" of rpm, or "%.2f" of rpm / 60 in Hz.
QString RunSpeedText(float rpm, bool inHz);

// The rows of the list: the signals in the list's order.
class CSVSignalModel : public QAbstractTableModel {
 public:
  explicit CSVSignalModel(CSVSignalList* list) : list_(list) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // All rows replaced in one reset.
  void Reset(std::vector<CSV_DOSignal*> rows);
  CSV_DOSignal* Signal(int row) const;
  const std::vector<CSV_DOSignal*>& rows() const { return rows_; }
  std::array<QString, kSignalListColumns>& titles() { return titles_; }
  std::array<int, 2>& headerImages() { return headerImages_; }
  void HeaderChanged() { emit headerDataChanged(Qt::Horizontal, 0, kSignalListColumns - 1); }

 private:
  CSVSignalList* list_;
  std::vector<CSV_DOSignal*> rows_;
  std::array<QString, kSignalListColumns> titles_;
  std::array<int, 2> headerImages_{2, 4};
};

// The view: its own key and mouse handling.
class SV_SignalListView : public QTreeView {
 public:
  SV_SignalListView(CSVSignalList* list, QWidget* parent);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  CSVSignalList* list_;
};

class CSVSignalList {
 public:
  // The drag of a row: the data object and drop source, the allowed effects, the effect given.
  using DragFunction = std::function<HRESULT(IDataObject*, IDropSource*, DWORD, DWORD*)>;

  CSVSignalList();
  ~CSVSignalList();
  CSVSignalList(const CSVSignalList&) = delete;
  CSVSignalList& operator=(const CSVSignalList&) = delete;

  bool Create(CSV_DOSignalArray* array, QWidget* parent, CSV_UIOptions* options);
  bool SetColumnTitles();
  bool SetRunSpeedColumnTitle();
  void Fill(int viewSignalType);
  void SetViewSignalType(int type);
  void SortByColumn(int column);
  void SelectSignal(const CSV_DOSignal* signal);
  void SelectItem(int index);
  void FitColumnsToWidth();
  void RestoreColumnWidths();
  int FindEnabledItem(int start, bool forward) const;
  void ActivateItem(int index);
  bool IsItemEnabled(int index) const;
  // The header image of a column (2..5), -1 for columns other than 0 and 1.
  int GetSortImage(int column) const;

  // The keyboard and the mouse (the view's own handling is suppressed).
  void OnKeyDown(int key);
  // -1 when the drag could not be started.
  int OnLButtonDown(QPoint point);

  // The drag loop; tests put another in place of the platform's.
  void SetDragFunction(DragFunction drag) { drag_ = std::move(drag); }

  QTreeView* window() const { return view_; }
  CSVSignalModel* model() const { return model_; }
  int selectedIndex() const;
  const QString& noDataText() const { return noData_; }
  CSV_UIOptions* options() const { return options_; }
  CSV_DOSignalArray* signalArray() const { return array_; }
  int viewSignalType() const { return signalType_; }

 private:
  void sortRows();
  void scrollToSelected();

  QPointer<SV_SignalListView> view_;
  CSVSignalModel* model_ = nullptr;
  CSV_UIOptions* options_ = nullptr;
  CSV_DOSignalArray* array_ = nullptr;
  QString noData_;
  int signalType_ = 1;
  std::array<int, kSignalListColumns> widths_{};
  DragFunction drag_;
};

}  // namespace svo
