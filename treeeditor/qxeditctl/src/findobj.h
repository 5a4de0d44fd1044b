// The object search page: finds the objects below a start object by class, name pattern and two
// object flags, lists them with their paths, renames and deletes them, and sends the selected
// ones to the controls named in the record's event-source text. Its settings live in the
// placement record's user text.
#pragma once

#include <QPointer>
#include <QTreeWidget>
#include <QWidget>

#include <functional>

#include <memory>
#include <unordered_set>
#include <string>
#include <vector>

#include "qxfwui/editobject.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QToolButton;
struct IDragOBJIDInit;
struct ITextDecoder;
struct ITextEncoder;

// The result list: a drag carries the rows' objects through the drag-and-drop slot; the row
// pressed with the mouse is remembered until the button is released.
class TFindObjListView : public QTreeWidget {
 public:
  explicit TFindObjListView(QWidget* parent = nullptr) : QTreeWidget(parent) {}
  std::function<void()> onDragStart;
  std::function<void()> onDragEnd;
  QTreeWidgetItem* pressed = nullptr;

 protected:
  void startDrag(Qt::DropActions actions) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class TFindObjForm : public QWidget {
 public:
  explicit TFindObjForm(QWidget* parent = nullptr);
  QWidget* Panel = nullptr;  // the search panel
  QComboBox* Class = nullptr;
  QLineEdit* Name = nullptr;
  QPushButton* Find = nullptr;
  QPushButton* Clear = nullptr;
  QGroupBox* Additional = nullptr;
  QCheckBox* AllFlags = nullptr;
  QCheckBox* Runobj = nullptr;
  QCheckBox* Trendstg = nullptr;
  QWidget* Splitter = nullptr;
  QToolButton* Up = nullptr;
  QToolButton* Down = nullptr;
  TFindObjListView* Objects = nullptr;  // column 0 the name, column 1 the path
};

class TFindObj : public TBaseEditObject {
 public:
  enum class Layout { Both, ResultsOnly, SearchOnly };
  static constexpr DWORD kRunnable = 0x20000;
  static constexpr DWORD kTrendable = 0x4000000;
  static constexpr DWORD kFindInfoMask = 0x14B;  // identity, class, path, flags, icon location

  explicit TFindObj(IUnknown* pUnkOuter = nullptr);
  ~TFindObj() override;

  HRESULT Init() override;
  void FinalRelease() override;
  void DestroyControl() override;
  // Reads the settings from the user text.
  HRESULT UpdateControl() override;
  // Writes the settings into the user text.
  HRESULT ApplyControl() override;
  // Cancel and Update refresh the search root and the class list; nothing is stored.
  HRESULT Command(DWORD dwCode) override;
  HRESULT GetControl(QWidget** ppControl, DWORD dwFlag) override;

  TFindObjForm* form() const;
  Layout layout() const { return m_layout; }
  // The search flags the check boxes give (0: no flag filter).
  DWORD searchFlags() const;
  // The registered name of the selected class, empty for "any class".
  std::u16string selectedClassName() const;
  static OBJID rowObjid(const QTreeWidgetItem* row);

  // The user's actions, callable from tests.
  HRESULT FindObjects();
  void ClearObjects();
  void MoveUp();
  void MoveDown();
  // Asks, then deletes the selected rows' objects; the rows that failed are named in one message.
  void DeleteSelected();
  void Rename(QTreeWidgetItem* row);
  void SelectionChanged();
  // A drag from the result list: the pressed row, or every selected row when none was pressed,
  // goes into the drag-and-drop slot; the end of the drag empties the slot.
  void StartDrag();
  void EndDrag();

 private:
  struct tagClassData {
    GUID clsid;
    LONG image;
    std::u16string name;
  };
  void Refresh();
  void FillClasses();
  void setLayout(Layout layout);
  void flagsChanged();
  ITextDecoder* decoder();
  ITextEncoder* encoder();

  QPointer<TFindObjForm> m_form;
  OBJID m_root = INVALID_OBJID;
  std::vector<std::unique_ptr<tagClassData>> m_classes;
  std::unordered_set<std::string> m_listed;  // the identities of the rows, as bytes
  IDragOBJIDInit* m_pList = nullptr;
  ITextDecoder* m_pDecoder = nullptr;
  ITextEncoder* m_pEncoder = nullptr;
  Layout m_layout = Layout::SearchOnly;
  int m_searchHeight = 153;
};
