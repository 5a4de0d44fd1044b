// The view options dialog CTV_ViewOptDlg (template 110) on the option dialog frame: the drawing
// set of one device (the screen, or the printer while the options' printer flag is set) edited in
// a working copy on four pages: "Pane" (CTV_PaneParamsPage, 107), "Axes" (CTV_AxisParamsPage,
// 111), "View" (CTV_LineParamsPage, 217: one line sample per chart line, opening the line
// parameters dialog) and "Labels" (CTV_LabelParamsPage, 218: the hand or the automatic labels).
// The pages report their changes with "VIEW_PARAMS_MODIFIED"; Apply is shown and enabled while a
// page holds changes.
//
// Apply and OK (when a page changed or something was applied) copy the working set into the
// options' set of the device and save it into the view-property storage when the options hold
// one; Apply then sends "REFRESH_VIEW" (0, 0) to the control window. Results as the frame's: 0
// when something was applied, 4 when nothing was.
//
// A sample click opens the colour chooser on the colour: its OK takes the chosen colour, its
// Cancel keeps the old one; either way the page counts as modified. Text heights are whole numbers
// from 9 to 36 (the field, or the end of a scroll of its up-down control).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "optdlg.h"
#include "pictattr.h"

namespace tvo {

class CTV_ViewParamsPageWindow : public CTV_ParamsPageWindow {
 public:
  CTV_ViewParamsPageWindow(CTV_UIOptions* owner, int templateId, UINT modifiedMessage, QString title,
                           QWidget* notifyWindow, CTV_PictAttr* attr);

  // The controls from the working set: colours, pens, fonts, check boxes and text heights.
  virtual void Refresh();
  // A sample clicked.
  virtual void OnSampleClicked(int id);
  // A text height into the working set (9..36), the font rebuilt.
  virtual void SetTextHeight(int height);
  void SetIntValue(int upDownId, int value) override;
  int OnSetActive() override;

 protected:
  enum class SampleKind { Colour, Line, Text, LinePoint };
  struct Sample {
    int id;
    SampleKind kind;
    std::function<COLORREF&()> colour;
    std::function<COLORREF()> background;  // line and text samples
    std::function<CGrPen*()> pen;           // line samples
    std::function<CGrFont*()> font;         // text samples
  };
  void addLabel(int id, unsigned text, const QRect& g);
  void addGroup(int id, unsigned text, const QRect& g);
  void addSample(Sample sample, const QRect& g);
  // The text height field with its up-down control, bound to the field.
  void addHeight(int editId, int upDownId, std::function<int32_t&()> field, const QRect& g);
  // The attribute objects rebuild their pens, brushes and fonts.
  virtual void rebuild() = 0;
  void refreshSamples();

  CTV_PictAttr* attr_;
  std::vector<Sample> samples_;
  std::function<int32_t&()> height_;
  int heightEdit_ = 0;
  int heightUpDown_ = 0;
  bool loading_ = false;
};

// A view options page of a template.
template <int Id>
class CTV_ViewParamsPageT : public CTV_ParamsPageT<Id, CTV_ViewParamsPageWindow> {
 public:
  CTV_ViewParamsPageT(CTV_UIOptions* owner, QWidget* dialog, QString title, CTV_PictAttr* attr);
};

class CTV_PaneParamsPage : public CTV_ViewParamsPageT<107> {
 public:
  CTV_PaneParamsPage(CTV_UIOptions* owner, QWidget* dialog, CTV_PictAttr* attr);
  void Refresh() override;

 protected:
  void rebuild() override { attr_->pane.Apply(); }
};

class CTV_AxisParamsPage : public CTV_ViewParamsPageT<111> {
 public:
  CTV_AxisParamsPage(CTV_UIOptions* owner, QWidget* dialog, CTV_PictAttr* attr);

 protected:
  void rebuild() override { attr_->axis.Apply(); }
};

class CTV_LineParamsPage : public CTV_ViewParamsPageT<217> {
 public:
  CTV_LineParamsPage(CTV_UIOptions* owner, QWidget* dialog, CTV_PictAttr* attr);
  void Refresh() override;
  // The line parameters dialog on the line of the sample: OK takes colour, style and width (the
  // points flag stays), Cancel keeps the line; the page counts as modified either way.
  void OnSampleClicked(int id) override;
  // The line of a sample button, -1 for another number.
  static int LineOfButton(int id);

 protected:
  void rebuild() override { attr_->line.Apply(); }
};

class CTV_LabelParamsPage : public CTV_ViewParamsPageT<218> {
 public:
  CTV_LabelParamsPage(CTV_UIOptions* owner, QWidget* dialog, CTV_PictAttr* attr);
  // 265 "Hand", 266 "Auto": the label set shown and edited.
  void OnRadio(int id);
  CTV_LabelAttr* Edited() const { return record_; }

 protected:
  void rebuild() override { record_->Apply(); }

 private:
  CTV_LabelAttr* record_;
};

class CTV_ViewOptDlg : public CTV_OptDlg {
 public:
  explicit CTV_ViewOptDlg(CTV_UIOptions* owner, QWidget* parent = nullptr);
  ~CTV_ViewOptDlg() override;

  // The working copy of the device's set, the pages, then the page the options name (0 pane,
  // 1 axes, 2 lines, 3 labels).
  int InitDialog() override;
  void DestroyDialog() override;
  CTV_PictAttr* WorkingCopy() const { return work_.get(); }

 protected:
  void Apply() override;
  void AfterApply() override;
  void AddPages() override;
  IStorage* TakeStorage() override;
  void Arrange() override;

 private:
  CTV_PictAttr& live();
  std::unique_ptr<CTV_PictAttr> work_;
};

}  // namespace tvo
