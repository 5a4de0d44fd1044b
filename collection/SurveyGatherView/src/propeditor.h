// The property page of an online monitor object: the device's name, model, picture and serial
// number, its link settings (address, port, baud rate) and three grids that give the device's
// vibration, tacho and parameter channels the measurement points of the machine it serves. The
// editor class edits; the viewer class shows the same page read-only.
#pragma once

#include <QAbstractScrollArea>
#include <QModelIndex>
#include <QPixmap>
#include <QPointer>

#include <functional>
#include <vector>

#include "SurveyGather/SurveyGather.h"
#include "channelmap.h"
#include "qx/comptr.h"
#include "qxfwui/viewer.h"

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QScrollBar;
struct IEnumArray;

namespace surveygatherview {

// A grid whose cells the page draws: three columns, the first row the header, rows of one height,
// the keys, the mouse-up and the current cell handed to the page. It draws every cell through
// onDrawCell and keeps no items, so it is a scroll area of its own rather than an item view (an
// item view's model binding costs a page of three grids more than reading a machine's points).
class TChannelGrid : public QAbstractScrollArea {
 public:
  explicit TChannelGrid(QWidget* parent = nullptr);

  int tag = 0;  // the kind of point the grid takes
  std::function<void(QPainter&, int col, int row, const QRect&)> onDrawCell;
  // True when the key was taken.
  std::function<bool(int key, Qt::KeyboardModifiers)> onKeyDown;
  std::function<void(const QPoint&)> onMouseUp;
  std::function<void()> onSelectCell;
  std::function<void(const QPoint&)> onPopup;

  static constexpr int kColumns = 3;
  int rowCount() const { return rows_; }
  void setRowCount(int rows);
  int columnCount() const { return kColumns; }
  int rowHeight(int row) const { return row >= 0 && row < rows_ ? rowHeight_ : 0; }
  void setDefaultRowHeight(int height);
  int columnWidth(int column) const;
  void setColumnWidth(int column, int width);
  int currentRow() const { return currentRow_; }
  int currentColumn() const { return currentColumn_; }
  // As a click: the cell becomes current and shows; onSelectCell when it changed.
  void setCurrentCell(int row, int column);
  // The cells by index of model(), a table of rowCount() x 3 without data.
  QAbstractItemModel* model() const;
  QModelIndex indexAt(const QPoint& viewportPos) const;
  QRect visualRect(const QModelIndex& index) const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  class Model;
  int columnX(int column) const;
  QRect cellRect(int row, int column) const;
  void layOut();
  void updateScrollBar();
  void ensureVisible(int row);

  Model* model_;
  int rows_ = 0;
  int rowHeight_ = 30;
  int widths_[kColumns] = {100, 100, 100};
  int currentRow_ = -1;
  int currentColumn_ = -1;
};

// An up-down associated with an edit: its arrows step the edit's number within the range, and
// the edit's number moves its position.
class TUpDown : public QWidget {
 public:
  TUpDown(QLineEdit* associate, int minimum, int maximum, QWidget* parent = nullptr);
  int position() const { return position_; }
  void setPosition(int position);  // clamped to the range, the edit left as it is
  void step(int delta);            // as an arrow click: the position moves and the edit shows it
  int minimum() const { return minimum_; }
  int maximum() const { return maximum_; }

 private:
  QLineEdit* associate_;
  int minimum_;
  int maximum_;
  int position_;
};

class TOnLineDevicePropEditorForm : public TBaseViewerForm {
 public:
  explicit TOnLineDevicePropEditorForm(QWidget* owner = nullptr);

  // The form's OnResize and OnPaint as the page sets them (a font change refits the grids).
  std::function<void()> onRefit;

  QLabel* PictImage;
  QLabel* Label5;
  QLabel* NameLabel;
  QLabel* Label;
  QLabel* TypeLabel1;
  QLabel* SerNumLabel;
  QLineEdit* SerNumEdit;
  QLabel* AddressLabel;
  QLineEdit* AddressEdit;
  TUpDown* AddressUpDown;
  QLabel* PortLabel;
  QLineEdit* PortEdit;
  TUpDown* PortUpDown;
  QLabel* SpeedLabel;
  QComboBox* SpeedComboBox;
  QLabel* VibroLabel;
  TChannelGrid* VibroGrid;
  QLabel* TachoLabel;
  TChannelGrid* TachoGrid;
  QLabel* ParamsLabel;
  TChannelGrid* ParamsGrid;
  QFrame* Bevel1;
  QFrame* Bevel2;
  QMenu* mnPoints;

  // The absolute height of the form's font.
  int FontHeight() const;
  // The default row height of the three grids: the font height + 8.
  void SetGridRowHeights();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void changeEvent(QEvent* e) override;
};

class TOnLineDevicePropEditor : public TBaseViewer {
 public:
  TOnLineDevicePropEditor(IUnknown* outer, REFCLSID clsid);
  ~TOnLineDevicePropEditor() override;

  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT UnbindFromObject() override;
  HRESULT LoadData() override;
  HRESULT SaveData() override;
  void OnObjectChanged() override;

  // ---- the form's handlers ----
  void DrawChannelCell(TChannelGrid* grid, QPainter& painter, int col, int row, const QRect& rect);
  bool ChannelKeyDown(TChannelGrid* grid, int key, Qt::KeyboardModifiers shift);
  void ChannelMouseUp(TChannelGrid* grid, const QPoint& pos);
  void ChannelSelectCell(TChannelGrid* grid);
  // Before the points menu shows for the grid: the items of its kind, enabled when unused.
  void PointsMenuPopup(TChannelGrid* grid);
  void PointsMenuClick(QAction* item);
  void ClampPortAddressEdit(QLineEdit* edit);
  void RefitOnFontChange();

  // ---- for the tests and the bench ----
  const GUID& ClassId() const { return clsid_; }
  bool IsReadOnly() const { return readOnly_; }
  bool IsLink() const { return link_; }
  bool IsOutsideMachine() const { return outsideMachine_; }
  TOnLineDevicePropEditorForm* Form() const { return form_; }
  IOnLineDeviceTemplate* Template() const { return template_.get(); }
  const std::vector<PointInfo>& Points() const { return points_; }
  // The point's code text, read when first asked for.
  const std::u16string& CodeText(size_t index);
  const ChannelMap& Map(int kind) const { return *maps_[kind]; }
  TChannelGrid* PopupGrid() const { return popupGrid_; }
  void SetPopupGrid(TChannelGrid* grid) { popupGrid_ = grid; }
  const QPixmap& Picture() const { return picture_; }

 private:
  HRESULT FillDeviceInfo();
  void FillChannels();
  void FitChannelGrid(ChannelMap& map, const OBJID* stored, TChannelGrid* grid, ULONG count, LONG kind, int height);
  void PlaceTachoRow();
  void FitAllGrids();
  void InstallHandlers();
  ChannelMap& MapOf(const TChannelGrid* grid);

  GUID clsid_;
  QPixmap picture_;
  int lastFontHeight_ = 0;
  bool readOnly_ = false;
  bool link_ = false;
  bool outsideMachine_ = false;
  OBJID source_ = INVALID_OBJID;
  qx::ComPtr<IOnLineDeviceTemplate> template_;
  std::vector<PointInfo> points_;
  ChannelMap vibroMap_, tachoMap_, paramsMap_;
  ChannelMap* maps_[3] = {&vibroMap_, &tachoMap_, &paramsMap_};
  qx::ComPtr<IEnumArray> baudRates_;  // of the bound monitor, fetched once per binding
  bool baudRatesFetched_ = false;
  qx::ComPtr<IODRefDataDescShortSymbol> frequencyUnits_;
  qx::ComPtr<IODRefDataDescShortSymbol> directions_;  // read with the first code text of a load
  bool directionsRead_ = false;
  QPointer<TOnLineDevicePropEditorForm> form_;
  QPointer<TChannelGrid> popupGrid_;
  QPointer<TOnLineDevicePropEditorForm> handlersForm_;  // the form whose widgets have the handlers
};

}  // namespace surveygatherview
