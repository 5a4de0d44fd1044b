// The signal comparison page of the graphics node: the measurements of the compared point
// listed, the selected one previewed in a small signal view control, and chosen ones added to
// a large comparison control (removed again by its active signal).
#pragma once

#include "Zelt_SVO/Zelt_SVO.h"
#include "qx/comptr.h"
#include "qxdao/wavescope.h"
#include "qxfwui/compviewer.h"
#include "qxfwui/eventsink.h"
#include "qxfwui/olecontainer.h"

DEFINE_GUID(CLSID_SignalCompViewer, 0x4E3CEFF0, 0x034F, 0x40D7, 0x81, 0x73, 0x6A, 0xC2, 0x0D, 0x18, 0xDA, 0xA1);

namespace wavescope {

class TSignalCompViewer;

class TSignalCompViewerForm : public TBaseCompViewerForm {
 public:
  explicit TSignalCompViewerForm(QWidget* owner = nullptr, bool scale = false);
  ~TSignalCompViewerForm() override;
  qx::fwui::TOleContainer* olcPreview;
  qx::fwui::TOleContainer* olcCompare;
  // Called first when the form goes.
  std::function<void()> OnDestroy;
};

class TSVOCompareEventHandler final : public qx::fwui::TEventDispatcher<TSVOCompareEventHandler> {
 public:
  explicit TSVOCompareEventHandler(TSignalCompViewer* owner);
  HRESULT HandleEvent(DISPID id, VARIANT* args, UINT count);
  void Detach() { owner_ = nullptr; }

 private:
  TSignalCompViewer* owner_;
};

class TSignalCompViewer : public TBaseCompViewer {
 public:
  explicit TSignalCompViewer(IUnknown* outer = nullptr);
  ~TSignalCompViewer() override;

  // The comparison control's events (arguments in declaration order).
  HRESULT OnCompareEvent(DISPID id, VARIANT* args, UINT count);
  HRESULT ShowSignal(IUnknown* attributes, bool preview);
  // The index of the same measurement in the compared list, or -1.
  LONG FindComparedSignal(IZeltDict_DataAttributes* attributes) const;
  void OnPreviewSelectItem(QTreeWidgetItem* item, bool selected);
  void OnAddClick();
  void OnRemoveClick();

  TSignalCompViewerForm* Form() const { return form_; }
  IZelt_SignalViewObject* PreviewControl() const { return preview_.get(); }
  IZelt_SignalViewObject* CompareControl() const { return compare_.get(); }
  IZeltCommon_ObjectRefArray* ComparedList() const { return compared_.get(); }
  LONG ActiveIndex() const { return activeIndex_; }

 protected:
  TBaseCompViewerForm* CreateViewerForm(QWidget* owner, IObjectContainer* container) override;
  bool InitViewerForm() override;
  bool OnFormShow() override;
  bool OnFormDestroy() override;
  HRESULT LoadComparedObject(IObjectContainer* container, const OBJID* objid, DWORD flags) override;
  void ReleaseComparedObject() override;

 private:
  bool InitPreviewControl();
  bool InitCompareControl();
  bool InitControl(qx::fwui::TOleContainer* host, qx::ComPtr<IZelt_SignalViewObject>& control);

  TSignalCompViewerForm* form_ = nullptr;
  qx::ComPtr<IZelt_SignalViewObject> preview_;
  qx::ComPtr<ISvo_Point> previewPoint_;
  qx::ComPtr<IZelt_SignalViewObject> compare_;
  qx::ComPtr<ISvo_Point> comparePoint_;
  qx::ComPtr<IZeltCommon_ObjectRefArray> compared_;
  LONG activeIndex_ = -1;
  qx::ComPtr<TSVOCompareEventHandler> sink_;
  qx::ComPtr<IQXPL_SgnView_PointInspSignalDAO> source_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace wavescope
