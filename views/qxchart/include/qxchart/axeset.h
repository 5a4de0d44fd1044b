// Axis sets: one X and one Y axis of a picture, optionally a second X and a second Y axis of
// another kind between which the pane switches, with one controller for both scales and titles.
#pragma once

#include <QString>

#include <memory>

#include "qxchart/attrs.h"
#include "qxchart/axe.h"
#include "qxchart/scale.h"
#include "qxchart/uioptions.h"

namespace qx::chart {

class CGraph;

// What a picture needs of its axes.
class IPictAxeSetXY {
 public:
  virtual ~IPictAxeSetXY() = default;
  // The second axis when the set has one and uses it, else the first.
  virtual CAxe* GetAxeX() = 0;
  virtual CAxe* GetAxeY() = 0;
  virtual IAxeAttr* GetAxeAttr() = 0;
  // Every axis back to state 0.
  virtual void ResetAxes() = 0;
};

class IAxeSetXY : public IPictAxeSetXY {
 public:
  virtual CAxe* GetFirstAxeX() = 0;
  virtual CAxe* GetFirstAxeY() = 0;
  virtual CAxe* GetSecondAxeX() = 0;
  virtual CAxe* GetSecondAxeY() = 0;
  virtual IPictAttr* GetPictAttr() = 0;
  virtual IGrLineAttr* GetLineAttr() = 0;
};

class IScaleSetController {
 public:
  virtual ~IScaleSetController() = default;
  virtual int SetUseSecondX(int use) = 0;
  virtual int SetUseSecondY(int use) = 0;
  virtual IScale* GetScaleX() = 0;
  // None for every graph; the Y scale when no graph is given.
  virtual IScale* GetScaleYFor(CGraph* graph) = 0;
  virtual IScale* GetScaleY() = 0;
  virtual int GetScaleCount() = 0;
  virtual void SetTitleX(const QString& title) = 0;
  virtual void SetTitleY(const QString& title) = 0;
};

// The axes are made on their scales with the options only when options are given; the second
// axes only when asked. Each axis class is constructed from (scale, options) and is a CAxe.
template <class AxeX, class AxeY, class AxeX2, class AxeY2>
class CAxeXYSet : public IAxeSetXY, public IScaleSetController {
 public:
  CAxeXYSet(CUIOptions* options, IScale* scaleX, IScale* scaleY, bool hasSecondX, bool hasSecondY)
      : scaleX_(scaleX), scaleY_(scaleY), options_(options), hasSecondX_(hasSecondX), hasSecondY_(hasSecondY) {
    if (!options_) return;
    axeX_ = std::make_unique<AxeX>(scaleX_, options_);
    axeY_ = std::make_unique<AxeY>(scaleY_, options_);
    if (hasSecondX_) axeX2_ = std::make_unique<AxeX2>(scaleX_, options_);
    if (hasSecondY_) axeY2_ = std::make_unique<AxeY2>(scaleY_, options_);
  }

  CAxe* GetAxeX() override { return useSecondX_ && hasSecondX_ && axeX2_ ? GetSecondAxeX() : GetFirstAxeX(); }
  CAxe* GetAxeY() override { return useSecondY_ && hasSecondY_ && axeY2_ ? GetSecondAxeY() : GetFirstAxeY(); }
  IAxeAttr* GetAxeAttr() override {
    IPictAttr* p = GetPictAttr();
    return p ? p->GetAxeAttr() : nullptr;
  }
  void ResetAxes() override {
    for (CAxe* a : {GetFirstAxeX(), GetFirstAxeY(), GetSecondAxeX(), GetSecondAxeY()})
      if (a) a->SetState(kStateReset);
  }
  CAxe* GetFirstAxeX() override { return axeX_.get(); }
  CAxe* GetFirstAxeY() override { return axeY_.get(); }
  CAxe* GetSecondAxeX() override { return axeX2_.get(); }
  CAxe* GetSecondAxeY() override { return axeY2_.get(); }
  IPictAttr* GetPictAttr() override { return options_ ? options_->GetPictAttr() : nullptr; }
  IGrLineAttr* GetLineAttr() override {
    IPictAttr* p = GetPictAttr();
    return p ? p->GetLineAttr() : nullptr;
  }

  int SetUseSecondX(int use) override { return useSecondX_ = use; }
  int SetUseSecondY(int use) override { return useSecondY_ = use; }
  IScale* GetScaleX() override { return scaleX_; }
  IScale* GetScaleYFor(CGraph* graph) override { return graph ? nullptr : scaleY_; }
  IScale* GetScaleY() override { return scaleY_; }
  int GetScaleCount() override { return 1; }
  void SetTitleX(const QString& title) override {
    for (CAxe* a : {GetFirstAxeX(), GetSecondAxeX()})
      if (a) a->SetTitle(title);
  }
  void SetTitleY(const QString& title) override {
    for (CAxe* a : {GetFirstAxeY(), GetSecondAxeY()})
      if (a) a->SetTitle(title);
  }

  bool HasSecondX() const { return hasSecondX_; }
  bool HasSecondY() const { return hasSecondY_; }

 private:
  IScale* scaleX_;
  IScale* scaleY_;
  CUIOptions* options_;
  int useSecondX_ = 0;
  int useSecondY_ = 0;
  std::unique_ptr<AxeX> axeX_;
  std::unique_ptr<AxeY> axeY_;
  std::unique_ptr<AxeX2> axeX2_;
  std::unique_ptr<AxeY2> axeY2_;
  bool hasSecondX_;
  bool hasSecondY_;
};

}  // namespace qx::chart
