// The window of the event log view (widgets; included by the view and its tests only).
#pragma once

#include <QTreeWidget>

#include "eventlogview.h"
#include "qxfwui/forms.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
struct ITimeScalar;

class TEventLogViewForm : public TWS_CHILD_Form {
 public:
  explicit TEventLogViewForm(QWidget* parent = nullptr);
  ~TEventLogViewForm() override;

  // Inserts the event after the last row not later than it, keeps at most 32 rows (the oldest
  // goes) and scrolls it into view.
  void AddEventRow(const qx::editctl::EventLogRow& row);
  void clearRows();
  int rowCount() const;
  const qx::editctl::EventLogRow* rowData(int index) const;
  const qx::editctl::EventLogRow* selectedRowData() const;
  // The local time text of an event time (format 40 of the time scalar); empty without one.
  std::u16string timeText(uint64_t time);
  // The detail memo follows the selected row; Help is enabled for a row with a help topic.
  void updateDetail();

  QLabel* LabelProtocol;
  QComboBox* SelectProtocol;
  QPushButton* Clear;
  QPushButton* Help;
  QTreeWidget* ListView;
  QSplitter* Splitter;
  QPlainTextEdit* Description;

  bool destroying = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ITimeScalar* m_pTime = nullptr;
};
