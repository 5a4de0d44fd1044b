// The trend comparison page: the trends of different objects side by side in one chart. A preview
// chart under the list of the trend-bearing children of the compared object, and the comparison
// chart of the trends the user added; the set of compared objects is kept as a trend family
// object under the container's graphics node.
#pragma once

#include <QTreeWidgetItem>

#include <map>
#include <vector>

#include "CurveView/CurveView.h"
#include "TrendSets/TrendSets.h"
#include "qx/comptr.h"
#include "qxfwui/compviewer.h"
#include "qxfwui/forms.h"
#include "qxfwui/olecontainer.h"

struct IObjectContainer;

DEFINE_GUID(CLSID_TrendViewer_Compare, 0xC0D0690B, 0x9A00, 0x43D2, 0xA6, 0x18, 0x3F, 0xC7, 0x0E, 0x69, 0x3D, 0x7D);

namespace curveviewer {

class TTrendCompareForm : public TBaseCompViewerForm {
 public:
  TTrendCompareForm(QWidget* owner, IObjectContainer* container);
  ~TTrendCompareForm() override;

  ICurveViewX* PreviewChart() const { return preview_.get(); }
  ICurveViewX* CompareChart() const { return compare_.get(); }
  template <class I>
  static qx::ComPtr<I> As(ICurveViewX* chart) {
    qx::ComPtr<I> p;
    if (chart) chart->QueryInterface(qx::InterfaceId<I>::value, p.put_void());
    return p;
  }

  bool m_bComparisonModified = false;
  qx::fwui::TOleContainer* m_pPreviewControl;
  qx::fwui::TOleContainer* m_pControl;
  bool m_bViewStored = false;
  qx::ComPtr<IObjectContainer> m_pContainer;
  qx::ComPtr<ITrendSets> m_pComparedFamily;
  std::map<ULONG, OBJID> m_TagToObject;
  std::vector<OBJID> m_ComparedObjects;

  qx::ComPtr<ICurveViewX> preview_;
  qx::ComPtr<ICurveViewX> compare_;
};

class TTrendViewer_Compare final : public TBaseCompViewer {
 public:
  explicit TTrendViewer_Compare(IUnknown* outer = nullptr);

  // The comparison store: the first trend family under the graphics node (renamed to the
  // comparison's name), else a new one. S_FALSE without a graphics node.
  HRESULT FindComparisonStore(OBJID* store);
  // Loads the stored set into the comparison chart; stops silently on a failure.
  void LoadStoredComparison();

  void lvPreviewListSelectItem(QTreeWidgetItem* item, bool selected);
  void sbtnAddClick();
  void sbtnRemoveClick();
  // Whether a preview item carries the "cut" look (its object is in the comparison).
  static bool IsCut(const QTreeWidgetItem* item);

  TTrendCompareForm* Form() const { return form_; }
  // The result of the last release (for the page's callers and tests).
  HRESULT LastRelease() const { return lastRelease_; }

 protected:
  TBaseCompViewerForm* CreateViewerForm(QWidget* owner, IObjectContainer* container) override;
  bool InitViewerForm() override;
  bool OnFormShow() override { return true; }
  bool OnFormDestroy() override { return true; }
  HRESULT LoadComparedObject(IObjectContainer* container, const OBJID* objid, DWORD flags) override;
  void ReleaseComparedObject() override;

 private:
  bool InitPreviewChart();
  bool InitCompareChart();
  // The family of one object (S_OK with the family, or the preparation's answer).
  HRESULT PrepareOne(const OBJID& object, qx::ComPtr<ITrendSets>& family);
  HRESULT SaveComparison();

  TTrendCompareForm* form_ = nullptr;
  HRESULT lastRelease_ = S_OK;
};

}  // namespace curveviewer
