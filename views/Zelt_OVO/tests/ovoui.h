// The control of the user-interface tests: created in an offscreen host with the real dictionary
// objects and the built ZeltDict_Math, activated in place, in English unless a test says otherwise.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>

#include "orbitview.h"
#include "ovodata.h"
#include "ovotest.h"
#include "qx/comobject.h"
#include "qx/testing.h"
#include "qx/ui/messagebox.h"
#include "qxcontrol/qxcontrol.h"
#include "qx/qt_app.h"

namespace ovotest {

// The least a host must offer for in-place activation here: notifications succeed without effect,
// there is no moniker or container, and GetParentWidget supplies the widget the control is placed
// in.
class UiHostSite final : public qx::ComObject<UiHostSite, IOleClientSite, IQxControlSite> {
 public:
  explicit UiHostSite(QWidget* parent) : parent_(parent) {}
  HRESULT SaveObject() override { return S_OK; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT GetContainer(IOleContainer**) override { return E_NOTIMPL; }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return S_OK; }
  HRESULT GetParentWidget(HWND* p) override {
    *p = parent_;
    return S_OK;
  }

 private:
  // Borrowed from the fixture's host_, so the site must be let go before that widget is destroyed.
  QWidget* parent_;
};

using qx::test::whenModal;

class OrbitUi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    classes_ = new DictionaryClasses;
    // canonical() throws when the path does not exist, so an unbuilt library shows up here and not
    // later as a failed calculation.
    math_ = new qx::dao::ZeltMath(std::filesystem::canonical(qx::test::componentPath("ZeltDict_Math")));
  }
  static void TearDownTestSuite() {
    delete math_;
    delete classes_;
  }
  void SetUp() override {
    ovo::useMathForTesting(math_);
    // Answers each box with 1 at once, so no test waits for a user, and records it as caption|text
    // for checking.
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes_.push_back(o.caption + u"|" + o.text);
      return 1;
    });
    host_ = std::make_unique<QWidget>();
    host_->resize(900, 600);
    host_->show();
    make(control_, view_, site_);
  }
  // Undoes SetUp in reverse: the control goes before its parent widget, and the mathematics
  // pointer is cleared before the suite deletes the object behind it.
  void TearDown() override {
    close(control_, view_, site_);
    host_.reset();
    qx::ui::setMessageBoxAutoAnswer({});
    ovo::useMathForTesting(nullptr);
  }
  // Takes its pointers as parameters so that a test can run a second control beside the fixture's
  // own. The language is set before the site and the activation, so the user interface is created
  // in it.
  void make(qx::ComPtr<IZelt_OrbitViewObject>& control, ovo::COrbitView*& view, qx::ComPtr<UiHostSite>& site,
            LANGID language = 1033) {
    ASSERT_EQ(ovo::COrbitView::create(nullptr, IID_IZelt_OrbitViewObject, control.put_void()), S_OK);
    view = static_cast<ovo::COrbitView*>(control.get());
    view->Options().SetLanguage(language);
    site = qx::makeObject<UiHostSite>(host_.get());
    ASSERT_EQ(view->SetClientSite(site.get()), S_OK);
    ASSERT_EQ(view->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
  }
  // Does nothing without a view, so it can be called twice or after a failed creation. The view is
  // a plain pointer into the control and is cleared before the control's reference is dropped.
  void close(qx::ComPtr<IZelt_OrbitViewObject>& control, ovo::COrbitView*& view, qx::ComPtr<UiHostSite>& site) {
    if (!view) return;
    view->Close(OLECLOSE_NOSAVE);
    view->SetClientSite(nullptr);
    view = nullptr;
    control = nullptr;
    site = nullptr;
  }
  // Returns the result of Load unchecked, so that tests can also expect other codes than S_OK.
  // Drawing follows in either case.
  HRESULT load(const OrbitSpec& s) {
    qx::ComPtr<IOrbitVO_Data> data;
    EXPECT_EQ(control_->Data(data.put()), S_OK);
    const HRESULT hr = data->Load(dispatchOf(build(s).get()).get());
    draw();
    return hr;
  }
  // Both panes paint once, so that their pictures are drawn (state 4).
  void draw() {
    // A pane that does not exist is skipped.
    if (wave()) wave()->OnPaint();
    if (orbit()) orbit()->OnPaint();
  }
  ovo::COV_UIController& ui() { return view_->UI(); }
  ovo::CWavePane* wave() { return ui().WavePane(); }
  ovo::COrbitPane* orbit() { return ui().OrbitPane(); }
  ovo::COV_UIOptions& options() { return view_->Options(); }
  QWidget* window() {
    HWND w = nullptr;
    view_->GetWindow(&w);
    return w;
  }

  static DictionaryClasses* classes_;
  static qx::dao::ZeltMath* math_;
  std::unique_ptr<QWidget> host_;
  qx::ComPtr<IZelt_OrbitViewObject> control_;
  // The same object as control_, seen as its class; it holds no reference of its own.
  ovo::COrbitView* view_ = nullptr;
  qx::ComPtr<UiHostSite> site_;
  std::vector<std::u16string> boxes_;
};
// Inline, so that several test sources can include this header and still share one definition.
inline DictionaryClasses* OrbitUi::classes_ = nullptr;
inline qx::dao::ZeltMath* OrbitUi::math_ = nullptr;

}  // namespace ovotest
