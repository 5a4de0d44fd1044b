// The display attributes as the charts draw with them: read-only interfaces that hand out the
// record's own pens, brushes, fonts and colours (callers never delete them). The views keep one
// set for the screen and one for the printer.
#pragma once

#include "qxchart/drawing.h"

namespace qx::chart {

class IAxeAttr {
 public:
  virtual ~IAxeAttr() = default;
  virtual CGrFont* GetFont() = 0;
  virtual COLORREF GetTextColor() const = 0;
  virtual CGrPen* GetAxePen() = 0;
  virtual CGrPen* GetFillPen() = 0;
  virtual COLORREF GetFillColor() const = 0;
};

class IPaneAttr {
 public:
  virtual ~IPaneAttr() = default;
  virtual bool IsGrid() const = 0;
  virtual CGrPen* GetFramePen() = 0;
  virtual CGrBrush* GetBackBrush() = 0;
  virtual COLORREF GetBackColor() const = 0;
  virtual COLORREF GetWallBackColor() const = 0;
  virtual CGrPen* GetWallFramePen() = 0;
  virtual CGrBrush* GetWallBackBrush() = 0;
};

class IGrLineAttr {
 public:
  virtual ~IGrLineAttr() = default;
  virtual CGrPen* GetSignalPen() = 0;
  virtual COLORREF GetSignalColor() const = 0;
  virtual CGrPen* GetActiveSignalPen() = 0;
  virtual COLORREF GetActiveSignalColor() const = 0;
  virtual CGrPen* GetFillSignalPen() = 0;
  virtual CGrPen* GetSpectrumMaskPen() = 0;
  virtual CGrPen* GetBandLinePen() = 0;
  virtual CGrPen* GetCursorPen() = 0;
  // Always 1.
  virtual int GetLineKind() const { return 1; }
  virtual COLORREF GetCursorColor() const = 0;
};

class ILabelAttr {
 public:
  virtual ~ILabelAttr() = default;
  virtual CGrFont* GetFont() = 0;
  virtual CGrPen* GetMarkPen() = 0;
  virtual CGrBrush* GetBackBrush() = 0;
  virtual CGrBrush* GetActiveBackBrush() = 0;
  virtual COLORREF GetBackColor() const = 0;
  virtual COLORREF GetActiveBackColor() const = 0;
};

class IPictAttr {
 public:
  virtual ~IPictAttr() = default;
  virtual IAxeAttr* GetAxeAttr() = 0;
  virtual IPaneAttr* GetPaneAttr() = 0;
  virtual IGrLineAttr* GetLineAttr() = 0;
  virtual ILabelAttr* GetHandLabelAttr() = 0;
  virtual ILabelAttr* GetAutoLabelAttr() = 0;
  // 0 screen, 1 printer.
  virtual int GetDeviceKind() const = 0;
};

}  // namespace qx::chart
