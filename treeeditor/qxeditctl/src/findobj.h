// The object search page: finds the objects below a start object by class, name pattern and two
// object flags, lists them with their paths, renames and deletes them, and sends the selected
// ones to the controls named in the record's event-source text. Its settings live in the
// placement record's user text.
#pragma once

#include <QComboBox>
#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QRect>
#include <QTreeWidget>
#include <QWidget>

#include <functional>

#include <memory>
#include <unordered_set>
#include <string>
#include <vector>

#include "qxfwui/editobject.h"

class QCheckBox;
class QFontMetrics;
class QPainter;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QToolButton;
struct IDragOBJIDInit;
struct ITextDecoder;
struct ITextEncoder;

// One hit of a search: its class, identity, image index, flags and path; the name is the part
// of the path after its last backslash. The row shows them through data(), so adding thousands
// of rows copies nothing into per-column item values.
class TFindObjRow final : public QTreeWidgetItem {
 public:
  static constexpr int kType = QTreeWidgetItem::UserType + 1;
  TFindObjRow(const GUID& clsid, const OBJID& id, LONG image, DWORD flags, QString path);

  QVariant data(int column, int role) const override;
  // Column 0 takes the caption typed in place, column 1 a new path.
  void setData(int column, int role, const QVariant& value) override;

  // The name the path gives (the caption before any edit).
  QString storedName() const;
  // After a rename the container accepted: the path ends in the new name.
  void renamed(const QString& name);
  // After a refused rename: the caption shows the stored name again.
  void restore();

  GUID clsid;
  OBJID id;
  LONG image;
  DWORD objectFlags;
  QString path;

 private:
  qsizetype m_nameAt;
  QString m_edited;  // the caption typed in place until the rename is answered; null otherwise
};

// The result list: a drag carries the rows' objects through the drag-and-drop slot. Between a
// mouse-down and the next mouse-up on the list the rows' selection does not change (a drag
// keeps what was selected when the button went down); the row under the pointer at mouse-down,
// and afterwards any row whose state was about to change, is remembered as the row pressed
// until the button is released.
class TFindObjListView : public QTreeWidget {
 public:
  explicit TFindObjListView(QWidget* parent = nullptr) : QTreeWidget(parent) {}
  std::function<void()> onDragStart;
  std::function<void()> onDragEnd;
  mutable QTreeWidgetItem* pressed = nullptr;
  bool held = false;  // the mouse button is held on the list
  // The class information service's 16-pixel images by index, made once per index.
  QHash<LONG, QIcon> icons;

 protected:
  void startDrag(Qt::DropActions actions) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event = nullptr) const override;
};

// The class box draws its items itself: an item with a class shows the class's 16-pixel image
// one "i" width from the left edge and the text two "i" widths plus the image width from it,
// both centred vertically; "any class" items show no image.
class TFindClassCombo : public QComboBox {
 public:
  explicit TFindClassCombo(QWidget* parent = nullptr);
  static constexpr int kImageSize = 16;
  static constexpr int kItemHeight = 18;
  struct ItemGeometry {
    QRect image;
    int textLeft;
  };
  // Where an item's image and text go inside its rectangle.
  static ItemGeometry itemGeometry(const QRect& item, const QFontMetrics& metrics);
  // Paints one item (image and text) into its rectangle; the rectangle is filled first.
  static void paintItem(QPainter* painter, const QRect& rect, const QIcon& image, const QString& text,
                        const QPalette& palette, bool selected);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class TFindObjForm : public QWidget {
 public:
  explicit TFindObjForm(QWidget* parent = nullptr);
  QWidget* Panel = nullptr;  // the search panel
  TFindClassCombo* Class = nullptr;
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
  // Adds a row for every hit not listed yet.
  void addRows(const OBJINFO_tag& info);
  void FillClasses();
  void setLayout(Layout layout);
  void flagsChanged();
  ITextDecoder* decoder();
  ITextEncoder* encoder();

  QPointer<TFindObjForm> m_form;
  OBJID m_root = INVALID_OBJID;
  std::vector<std::unique_ptr<tagClassData>> m_classes;
  std::unordered_set<OBJID, qx::ObjidHash> m_listed;  // the identities of the rows
  IDragOBJIDInit* m_pList = nullptr;
  ITextDecoder* m_pDecoder = nullptr;
  ITextEncoder* m_pEncoder = nullptr;
  Layout m_layout = Layout::SearchOnly;
  int m_searchHeight = 153;
};
