// The common part of every chart axis: its build state, title, scale, outside flag, current label
// and the view options through which its attributes are reached. The builders and views of the
// axes derive from it (virtually, so that each axis has one).
#pragma once

#include <QString>

namespace qx::chart {

class IAxeScale;
class CUIOptions;

// Build states shared by axes, graphs and pictures.
inline constexpr int kStateReset = 0;
inline constexpr int kStateRangeBuilt = 1;
inline constexpr int kStateBuilt = 2;
inline constexpr int kStateDrawn = 4;

class CAxe {
 public:
  CAxe(IAxeScale* scale, CUIOptions* options) : scale_(scale), options_(options) {}
  virtual ~CAxe() = default;

  virtual bool IsValid() const { return scale_ && options_; }
  int GetState() const { return state_; }
  void SetState(int state) { state_ = state; }
  const QString& GetTitle() const { return title_; }
  virtual void SetTitle(const QString& title) { title_ = title; }
  IAxeScale* GetScale() const { return scale_; }
  CUIOptions* GetOptions() const { return options_; }
  bool IsOutside() const { return outside_; }
  void SetOutside(bool outside) { outside_ = outside; }
  int GetCurLabel() const { return curLabel_; }
  void SetCurLabel(int index) { curLabel_ = index; }

 protected:
  int state_ = kStateReset;
  QString title_;
  IAxeScale* scale_ = nullptr;
  bool outside_ = true;
  int curLabel_ = -1;
  CUIOptions* options_ = nullptr;
};

}  // namespace qx::chart
