// The record pages of the viewer and their tab host: the page contract IBBoxPage, the common page
// base (the 30-pixel band with the selectors, the chart host, the message label), the tab strip
// that is locked while the viewer is busy, and the host that switches pages, decides what a page
// shows when it becomes visible and remembers the tag selection of every point.
//
// Every call into the pages and the host runs on the control's thread (the control hands its
// notifications over to that thread).
#pragma once

#include <QTabBar>
#include <QWidget>

#include <array>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "bboxmanager.h"
#include "qxfwui/olecontainer.h"

class QComboBox;
class QLabel;

namespace bbox {

// A resource string with its "%s" replaced by the arguments in turn; nothing else of the text is
// read as a format (a translated string can hold any character).
QString FillStringArgs(QString format, std::initializer_list<QString> args);

// The point a page shows.
struct BBoxPoint {
  BYTE logicNum = 0;
  ULONG directionId = 0;
  std::u16string suffix;  // at most 3 characters
};

// The contract of a record page.
class IBBoxPage {
 public:
  virtual void OpenPoint(const BBoxPoint& point, const BBoxRecordConfig& config) = 0;
  virtual void ShowPageMessage(std::string text) = 0;  // UTF-8
  virtual void AddFileData(ULONG fileId, BBoxTagData& data) = 0;
  virtual void RebuildView() = 0;
  virtual int AddTagData(USHORT tag, BBoxTagData& data, ULONG fileId) = 0;
  virtual int RemoveFileData(ULONG fileId) = 0;
  virtual void ShowView(bool show) = 0;
  virtual void SetBusy(bool busy) = 0;

 protected:
  ~IBBoxPage() = default;
};

// The index of the first item whose data is tag; -1 for an empty selector or no match.
int FindSelectorItem(const QComboBox* selector, int tag);
// Whether the selector holds an item whose data is not -1 (the "No data" placeholder).
bool HasRealItem(const QComboBox* selector);

// The pages, in tab order.
enum BBoxPageKind : int { BBoxPage_Time = 0, BBoxPage_Speed = 1, BBoxPage_Phase = 2 };

// The common base of the three pages (bboxpages.h): the band with the label and the selectors,
// the chart host and the message label. The base's own OpenPoint offers nothing and shows
// string 116.
class CBBoxPage : public QWidget, public IBBoxPage {
 public:
  CBBoxPage(BBoxPageKind kind, CBBoxViewManager* manager, QWidget* parent = nullptr);
  ~CBBoxPage() override;

  void OpenPoint(const BBoxPoint& point, const BBoxRecordConfig& config) override;
  void ShowPageMessage(std::string text) override;
  void AddFileData(ULONG, BBoxTagData&) override {}
  void RebuildView() override {}
  int AddTagData(USHORT, BBoxTagData&, ULONG) override { return 0; }
  int RemoveFileData(ULONG) override { return 0; }
  void ShowView(bool show) override;
  void SetBusy(bool busy) override;

  BBoxPageKind Kind() const { return kind_; }
  QLabel* MessageLabel() const { return message_; }
  // The host of the page's chart control.
  qx::fwui::TOleContainer* ChartHost() const { return chartHost_; }
  QComboBox* ParameterSelector() const { return parameter_; }
  QComboBox* ShaftSelector() const { return shaft_; }
  bool Updating() const { return updating_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Empties the chart (the pages' own content).
  virtual void ClearChart() {}
  LANGID Language() const;
  QString Text(UINT id) const;

  CBBoxViewManager* manager_;
  bool updating_ = false;

 private:
  void Layout();

  const BBoxPageKind kind_;
  qx::fwui::TOleContainer* chartHost_ = nullptr;
  QLabel* message_ = nullptr;
  QLabel* parameterLabel_ = nullptr;
  QLabel* shaftLabel_ = nullptr;  // the speed page's only
  QComboBox* parameter_ = nullptr;
  QComboBox* shaft_ = nullptr;  // hidden on the time page, none on the phase page
};

// The tab strip: while busy, neither the mouse nor the keyboard changes the tab.
class CBBoxTabCtrl final : public QTabBar {
 public:
  explicit CBBoxTabCtrl(QWidget* parent = nullptr) : QTabBar(parent) {}
  void SetBusy(bool busy) { busy_ = busy; }
  bool Busy() const { return busy_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  bool busy_ = false;
};

// The tag selections remembered per point for the life of the control. A point is keyed by all
// of LogicNum, DirectionID and Suffix.
class CBBoxSelectionMemory {
 public:
  using Key = std::tuple<BYTE, ULONG, std::u16string>;
  static Key KeyOf(const BBoxPoint& p) { return {p.logicNum, p.directionId, p.suffix}; }
  // The four selections packed first to last from the most significant 16 bits down.
  static uint64_t Pack(const std::array<USHORT, 4>& t);
  static std::array<USHORT, 4> Unpack(uint64_t v);

  bool HasLastKey() const { return hasLast_; }
  // Stores the manager's selection under the last key and clears it.
  void Remember(CBBoxViewManager& manager);
  // Gives the manager the selection of point (0xFFFF four times when none is remembered) when
  // it differs from the last key; the point's key becomes the last key.
  void Restore(CBBoxViewManager& manager, const BBoxPoint& point);
  size_t Size() const { return values_.size(); }

 private:
  std::map<Key, uint64_t> values_;
  Key last_;
  bool hasLast_ = false;
};

// Makes the page of a kind (the pages are the tab host's children).
using BBoxPageFactory = std::function<CBBoxPage*(BBoxPageKind, CBBoxViewManager*, QWidget* parent)>;

class CBBoxTabHost final : public QWidget {
 public:
  // memory outlives the host (the control keeps it); factory null: the viewer's pages.
  CBBoxTabHost(CBBoxViewManager* manager, CBBoxSelectionMemory* memory, QWidget* parent = nullptr,
               const BBoxPageFactory& factory = nullptr);
  ~CBBoxTabHost() override;

  void ShowMessageAll(const std::string& text);
  void ShowPoint(const BBoxPoint& point, const BBoxRecordConfig& config);
  void SetBusy(bool busy);
  void AddFileData(ULONG fileId, BBoxTagData& data);
  void RemoveFileData(ULONG fileId);
  // Switches to tab i (what a selection change of the strip does).
  void SwitchTo(int i);

  int CurrentTab() const { return current_; }
  CBBoxPage* Page(int i) const { return i >= 0 && i < 3 ? pages_[static_cast<size_t>(i)] : nullptr; }
  CBBoxTabCtrl* TabCtrl() const { return tabs_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ActivateCurrent();
  void FitPages();
  std::string Text(UINT id) const;

  CBBoxViewManager* manager_;
  CBBoxSelectionMemory* memory_;
  CBBoxTabCtrl* tabs_ = nullptr;
  std::array<CBBoxPage*, 3> pages_{};
  int current_ = -1;
  BBoxPoint point_;
};

}  // namespace bbox
