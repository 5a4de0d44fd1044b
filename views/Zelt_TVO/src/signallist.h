// The measure list beside the chart: one row per measure, titled by its date and time, with the
// icon of its shown and base state and, while the chart has a cursor, its values at the cursor.
//
// CTVSignalList is a list view over CTVSignalListModel (the measures in date order) drawn by
// CTVSignalListDelegate. It selects the active measure, hides and shows measures, offers the base
// commands in its menu and deletes measures, telling the controller's window through the
// registered messages "SET_ACTIVE_MEASURE", "REFRESH_VIEW" and "DELETE_MEASURE".
#pragma once

#include <QAbstractListModel>
#include <QFont>
#include <QListView>
#include <QMimeData>
#include <QStyledItemDelegate>

#include <functional>
#include <vector>

#include "graphs.h"
#include "qx/types.h"
#include "qx/ui/window.h"

namespace tvo {

class CTV_Measure;
class CTV_SignalArray;
class CTV_UIController;
class CTVMenuManager;

// A stable sort of the measures by CompareMeasureDates (graphs.h): measures of equal dates keep their order
// in both directions.
void SortMeasuresByDate(std::vector<CTV_Measure*>& measures, bool ascending);

// The icon of a measure in the list images (bitmap 206): 2 x base + hidden.
int MeasureIconIndex(const CTV_Measure& measure);

// The name of the private drag format and its payload: the drag source's operation type, 4 bytes
// little-endian.
inline constexpr const char* kTvDragFormat = "ZadudAR_Data";
QByteArray TvDragPayload(ULONG operationType);

// The payload of a measure dragged out of the list; it notes whether a target read it.
class CTVDragData : public QMimeData {
 public:
  explicit CTVDragData(ULONG operationType);
  bool WasRead() const { return read_; }

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

 private:
  mutable bool read_ = false;
};

// Tests run the drag loop in place of the user: the hook gets the drag and answers its ending
// action; an empty hook runs QDrag::exec again.
void setSignalListDragHook(std::function<Qt::DropAction(QDrag* drag)> hook);

class CTVSignalListModel : public QAbstractListModel {
 public:
  explicit CTVSignalListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
  int rowCount(const QModelIndex& parent = {}) const override;
  // Display: the date text; decoration: the icon index; user role: the measure.
  QVariant data(const QModelIndex& index, int role) const override;
  void SetMeasures(std::vector<CTV_Measure*> measures);
  // Counts the fillings: a list filled anew holds other measure objects.
  unsigned Generation() const { return generation_; }
  const std::vector<CTV_Measure*>& Measures() const { return rows_; }
  CTV_Measure* At(int row) const;
  int RowOf(const CTV_Measure* measure) const;
  void RemoveRow(int row);
  void RowChanged(int row);

 private:
  unsigned generation_ = 0;
  std::vector<CTV_Measure*> rows_;
};

class CTVSignalList;

class CTVSignalListDelegate : public QStyledItemDelegate {
 public:
  explicit CTVSignalListDelegate(CTVSignalList* list);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  CTVSignalList* list_;
};

class CTVSignalList : public QListView {
 public:
  CTVSignalList();
  ~CTVSignalList() override;

  // False when an argument is missing; the list is made a child of the parent and filled.
  bool Create(QWidget* parent, CTV_UIController* owner, CTVMenuManager* menus, CTV_SignalArray* measures);
  void Fill(ULONG diagramKind);
  void Sort();
  // Stores the cursor argument (-1 none), the active and the base values and the two unit texts.
  void SetCursorValues(double argument, double activeAmplitude, double activePhase, double baseAmplitude,
                       double basePhase, const QString& unit1, const QString& unit2);
  void SelectMeasure(const CTV_Measure* measure);
  void MarkSelected(const CTV_Measure* measure);
  void SetDiagramKind(ULONG kind);
  void SetLayout(int layout);
  void SetAlignment(int alignment);
  void SetItemFont(const QFont& font);
  void SetValueFont(const QFont& font);
  // The measure's row deleted through the controller's window, then the last row selected and
  // reported.
  void DeleteMeasure(int row);

  // The amplitude and phase a row shows at the cursor; false when it shows none.
  bool CursorValues(int row, double* amplitude, double* phase) const { return valuesOf(row, amplitude, phase); }
  // The values text of a row ("" when nothing is shown at the cursor).
  QString ValueText(int row) const;
  // The tooltip of a row: the date, then the active measure's values.
  QString TipText(int row) const;
  int ItemHeight() const;
  int IconWidth() const;
  // The height of the list images (21 without them).
  int IconHeight() const;
  int SelectedRow() const;
  CTVSignalListModel& Model() { return model_; }
  CTV_UIController* Owner() const { return owner_; }
  ULONG DiagramKind() const { return diagramKind_; }
  int Layout() const { return layout_; }
  int Alignment() const { return alignment_; }
  const QFont& ItemFont() const { return itemFont_; }
  const QFont& ValueFont() const { return valueFont_; }
  double CursorArgument() const { return cursor_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void selectRow(int row, bool report);
  // Drags the row's measure out; deleted only when a target read the payload and ended the drop
  // as a move. False when the drag did not start.
  bool dragOut(int row);
  void report(int row);
  void toggleShown(int row);
  // The amplitude and phase shown for a row; false when nothing is shown.
  bool valuesOf(int row, double* amplitude, double* phase) const;
  bool withinHysteresis(double argument) const;
  // The record of a row's measure at an argument (FindRecord); the rows' records are found
  // together once per argument and filling, kept with the measure's records they were found in.
  LONG recordAt(int row, double argument) const;
  QString composeValues(double amplitude, double phase) const;
  HWND window() const;

  CTVSignalListModel model_;
  CTV_UIController* owner_ = nullptr;
  CTVMenuManager* menus_ = nullptr;
  CTV_SignalArray* measures_ = nullptr;
  ULONG diagramKind_ = 1;
  int layout_ = 0;
  int alignment_ = 2;
  double cursor_ = -1, activeAmplitude_ = -1, activePhase_ = -1, baseAmplitude_ = -1, basePhase_ = -1;
  QString unit1_, unit2_;
  QFont itemFont_;
  QFont valueFont_;
  struct CursorRecord {
    const CTV_Measure* measure;
    const TrackRecord_tag* records;
    LONG count;
    LONG index;
  };
  mutable std::vector<CursorRecord> cursorRecords_;
  mutable double cursorRecordsArgument_ = -1;
  mutable unsigned cursorRecordsGeneration_ = 0;
};

}  // namespace tvo
