// The run-up/coast-down page of a machine: the black-box records of the machine and of the
// selected point, shown in the black-box record viewer control. The page reads no measurements
// itself: it tells the control where the black-box files lie (the data-source path kept in the
// segment's user properties), which machine the records belong to (the numbers of the plant,
// station, segment and machine) and which measuring channel the point is.
#pragma once

#include <QLabel>

#include <functional>
#include <memory>
#include <span>

#include "Brem2BBoxView/Brem2BBoxView.h"
#include "qx/comptr.h"
#include "qxfwui/controls.h"
#include "qxfwui/eventsink.h"
#include "qxfwui/olecontainer.h"
#include "qxfwui/viewer.h"

DEFINE_GUID(CLSID_RampViewer_Point, 0x8CBA0DA0, 0x4EA9, 0x4A81, 0xAF, 0x97, 0x44, 0x8A, 0x8D, 0xA8, 0x98, 0xF3);

namespace rampview {

std::span<const tagFactoryData> classTable();

// The process environment variable the control reads its language from (the decimal id).
inline constexpr char kEncodingVariable[] = "BBoxViewer.Encoding";
// An identifier the page could not find stays at this value.
inline constexpr ULONG kNoNumber = 0xFFFFFFFF;

// The data-source path of a segment's configured text: the first of the paths separated by
// backspaces (a text without one is a single path), kept only when it is absolute (normalised,
// without a trailing separator); empty otherwise.
QString DataSourcePath(const QString& text);
// The number an object's name begins with: blanks, then an unsigned decimal number; what follows
// it does not matter. False when the name does not start so. (Its identifier, the text code, is
// read by the rule of text codes, qxdatcls/textcode.h.)
bool ParseObjectNumber(const char16_t* text, ULONG* number);

class TRampViewer_Point;

class TRampViewerPointForm : public TBaseViewerForm {
 public:
  explicit TRampViewerPointForm(QWidget* owner = nullptr, bool scale = false);
  ~TRampViewerPointForm() override;

  // Called first when the form goes (the page releases its control while the form stands).
  std::function<void()> OnDestroy;

  qx::fwui::TPanel* Panel1;
  QLabel* lblNoData;
  qx::fwui::TPanel* Panel2;
  qx::fwui::TOleContainer* ctrOleContainer;
};

// The sink of the control's events: the page acts on none of them.
class TBBVOEventHandler final : public qx::fwui::TEventDispatcher<TBBVOEventHandler> {
 public:
  explicit TBBVOEventHandler(TRampViewer_Point* owner);
  HRESULT HandleEvent(DISPID id, VARIANT* args, UINT count);
  void Detach() { owner_ = nullptr; }

 private:
  TRampViewer_Point* owner_;
};

class TRampViewer_Point final : public TBaseViewer {
 public:
  explicit TRampViewer_Point(IUnknown* outer = nullptr);
  ~TRampViewer_Point() override;

  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT UnbindFromObject() override;
  HRESULT LoadData() override;
  HRESULT SaveData() override;

  // The number of an object into *number (may be null): the number of its template's text code
  // (its identifier), else of its name. S_FALSE when the object has no data storage (the number
  // untouched), E_FAIL when neither text holds a number.
  static HRESULT ReadObjectNumber(IObjectContainer* container, const OBJID& objid, ULONG* number);
  bool CreateControl();
  HRESULT OpenMachineView();
  HRESULT OpenPointView();
  void OnFormDestroy();

  // For the sink and tests.
  TRampViewerPointForm* Form() const { return form_; }
  const QString& DataSourcePath() const { return dataSourcePath_; }
  IBrem2BBoxView* Control() const { return control_.get(); }
  IBrem2BBoxViewMgr* Manager() const { return manager_.get(); }
  TBBVOEventHandler* Sink() const { return sink_.get(); }

 private:
  // Closes the point and machine views and finalises the control's manager, once.
  void CloseViews();
  void ReleaseControl();

  OBJID bound_{};
  OBJID further_[2]{};
  QString dataSourcePath_;
  QString secondText_;
  qx::ComPtr<TBBVOEventHandler> sink_;
  qx::ComPtr<IBrem2BBoxView> control_;
  qx::ComPtr<IBrem2BBoxViewMgr> manager_;
  TRampViewerPointForm* form_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace rampview
