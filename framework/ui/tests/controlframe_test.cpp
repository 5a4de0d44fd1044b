// The control frame under a host: the site's parent widget, the verbs, resizing, closing, a
// failed build, and events to sinks in advise order.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <QWidget>

#include "qx/comobject.h"
#include "qx/qt_app.h"
#include "qxfwui/controlframe.h"

namespace {

// The destructor is protected and not virtual, so a sink can't be deleted through this interface;
// its lifetime is left to Release.
struct IProbeEvents : IUnknown {
  virtual HRESULT Changed(LONG v) = 0;

 protected:
  ~IProbeEvents() = default;
};

}  // namespace
QX_DECLARE_IID(IProbeEvents, 0x3C1B9A40, 0x77D2, 0x4E0B, 0x9F, 0x11, 0x20, 0x31, 0x42, 0x53, 0x64, 0x75);

namespace {

DEFINE_GUID(CLSID_ProbeControl, 0x3C1B9A41, 0x77D2, 0x4E0B, 0x9F, 0x11, 0x20, 0x31, 0x42, 0x53, 0x64, 0x75);

// The smallest concrete control: it supplies reference counting, the widget and counters, and
// leaves the verbs, extents and connection points to TControlFrame.
class ProbeControl final : public qx::fwui::TControlFrame {
 public:
  // The extent is in units of 0.01 mm, 2540 to the inch, so this control is naturally 4 by 3
  // inches. The last number is the status that GetMiscStatus is later expected to hand back.
  explicit ProbeControl(HRESULT buildResult = S_OK)
      : TControlFrame(CLSID_ProbeControl, IID_IProbeEvents, {2540 * 4, 2540 * 3}, 131473), build_(buildResult) {}
  // The widget has to go while this class still exists: once the base destructor runs, a virtual
  // call no longer reaches the WidgetDestroying override below.
  ~ProbeControl() override { DestroyControlWidget(); }

  // IUnknown is answered through IOleObject each time, which gives the object one identity. Other
  // interfaces come from QueryFrame, where null means unsupported.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = riid == IID_IUnknown ? static_cast<IOleObject*>(this) : QueryFrame(riid);
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  // The count is copied to a local because refs_ is gone after the delete.
  ULONG Release() override {
    const ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }

  HRESULT fireChanged(LONG v) {
    return Events().fire<IProbeEvents>([v](IProbeEvents* s) { return s->Changed(v); });
  }

  // CreateWidget counts its calls before it can fail, so built includes failed attempts.
  int built = 0, destroying = 0;

 protected:
  // Builds a widget with a child, so that the failing path has a small tree to clean up and not
  // just one widget.
  HRESULT CreateWidget(QWidget* parent, QWidget** widget) override {
    ++built;
    auto* w = new QWidget(parent);
    new QWidget(w);  // a child built before the failure
    if (FAILED(build_)) {
      *widget = w;  // handed back to be cleaned up
      return build_;
    }
    *widget = w;
    return S_OK;
  }
  void WidgetDestroying() override { ++destroying; }

 private:
  // Starts at one for the creator, which is why the tests wrap a new control with attach and don't
  // add a reference.
  std::atomic<ULONG> refs_{1};
  HRESULT build_;
};

// A host reduced to one useful answer, the parent widget. The pointer is borrowed, so the widget
// must outlive its use through the site.
class Site final : public qx::ComObject<Site, IOleClientSite, IQxControlSite> {
 public:
  explicit Site(QWidget* parent) : parent_(parent) {}
  HRESULT SaveObject() override { return S_OK; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT GetContainer(IOleContainer**) override { return E_NOTIMPL; }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return S_OK; }
  HRESULT GetParentWidget(HWND* p) override {
    *p = parent_;
    return parent_ ? S_OK : E_FAIL;
  }

 private:
  QWidget* parent_;
};

// Writes its id and the value as one number into a shared log, so the log shows both who was
// called and in what order. The log is held by reference and must outlive the sink.
class Sink final : public qx::ComObject<Sink, IProbeEvents> {
 public:
  Sink(std::vector<int>& log, int id, HRESULT answer) : log_(log), id_(id), answer_(answer) {}
  HRESULT Changed(LONG v) override {
    log_.push_back(id_ * 100 + v);
    return answer_;
  }

 private:
  std::vector<int>& log_;
  int id_;
  HRESULT answer_;
};

class ControlFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_unique<QWidget>();
    host_->resize(800, 600);
    control_ = qx::ComPtr<ProbeControl>::attach(new ProbeControl);
    site_ = qx::makeObject<Site>(host_.get());
    ASSERT_EQ(control_->SetClientSite(site_.get()), S_OK);
  }
  // Close comes first so that the control destroys its own widget. If the host went first, Qt
  // would delete the widget as its child, behind the control's back.
  void TearDown() override {
    control_->Close(OLECLOSE_NOSAVE);
    control_->SetClientSite(nullptr);
    control_ = nullptr;
    host_.reset();
  }
  // The result of GetWindow is ignored on purpose of the null start value: with no widget, w stays
  // null and the tests compare against that.
  QWidget* widget() {
    HWND w = nullptr;
    control_->GetWindow(&w);
    return w;
  }

  std::unique_ptr<QWidget> host_;
  qx::ComPtr<ProbeControl> control_;
  qx::ComPtr<Site> site_;
};

TEST_F(ControlFrame, VerbsCreateShowHideAndCloseDestroys) {
  EXPECT_EQ(widget(), nullptr);
  ASSERT_EQ(control_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
  QWidget* w = widget();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->parentWidget(), host_.get());
  // The host is never shown, so isVisible() would be false here; isVisibleTo asks only whether the
  // widget would appear along with the host.
  EXPECT_TRUE(w->isVisibleTo(host_.get()));
  // The natural extent, 4 x 3 inches.
  EXPECT_EQ(w->size(), QSize(4 * w->logicalDpiX(), 3 * w->logicalDpiY()));

  EXPECT_EQ(control_->DoVerb(OLEIVERB_HIDE, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
  EXPECT_FALSE(w->isVisibleTo(host_.get()));
  EXPECT_EQ(control_->DoVerb(OLEIVERB_SHOW, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
  EXPECT_TRUE(w->isVisibleTo(host_.get()));
  EXPECT_EQ(control_->DoVerb(OLEIVERB_UIACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
  // Three activating verbs have run by now, yet the pointer is the same and built is still 1.
  EXPECT_EQ(widget(), w);  // activating again builds nothing new
  EXPECT_EQ(control_->built, 1);

  // Pixels become 0.01 mm units and have to come back as the same pixels. At 96 dpi, 320 pixels
  // are about 8467 units, and the widget must again be exactly 320 wide.
  SIZEL ext{pixelsToHimetric(320, w->logicalDpiX()), pixelsToHimetric(200, w->logicalDpiY())};
  EXPECT_EQ(control_->SetExtent(DVASPECT_CONTENT, &ext), S_OK);
  EXPECT_EQ(w->size(), QSize(320, 200));
  SIZEL back{};
  EXPECT_EQ(control_->GetExtent(DVASPECT_CONTENT, &back), S_OK);
  EXPECT_EQ(back.cx, ext.cx);
  // Only the content aspect has an extent; another aspect and a null size are refused with
  // different codes.
  EXPECT_EQ(control_->SetExtent(4, &ext), DV_E_DVASPECT);
  EXPECT_EQ(control_->SetExtent(DVASPECT_CONTENT, nullptr), E_INVALIDARG);
  // RECT holds edges and QRect holds a size: 110 - 10 gives the width 100, and 70 - 20 gives the
  // height 50.
  const RECT r{10, 20, 110, 70};
  EXPECT_EQ(control_->SetObjectRects(&r, &r), S_OK);
  EXPECT_EQ(w->geometry(), QRect(10, 20, 100, 50));

  EXPECT_EQ(control_->Close(OLECLOSE_NOSAVE), S_OK);
  EXPECT_EQ(widget(), nullptr);
  EXPECT_EQ(control_->destroying, 1);
  // No widgets left under the host means that the child made in CreateWidget went too.
  EXPECT_TRUE(host_->findChildren<QWidget*>().isEmpty());
  // Shown again after a close: a new widget.
  EXPECT_EQ(control_->DoVerb(OLEIVERB_SHOW, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
  EXPECT_NE(widget(), nullptr);
  EXPECT_EQ(control_->built, 2);
}

// Covers the two ways to end up without a widget: CreateWidget runs and fails, or it isn't called
// because there is no parent. The error of a failed build passes through DoVerb unchanged.
TEST_F(ControlFrame, AFailedBuildLeavesNoWidgetAndNoParentMeansNoWidget) {
  auto failing = qx::ComPtr<ProbeControl>::attach(new ProbeControl(static_cast<HRESULT>(0x80001006)));
  failing->SetClientSite(site_.get());
  EXPECT_EQ(failing->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr),
            static_cast<HRESULT>(0x80001006));
  HWND w = nullptr;
  EXPECT_EQ(failing->GetWindow(&w), E_FAIL);
  // CreateWidget had already attached a widget and its child to the host, so an empty list shows
  // that the frame deleted the widget handed back with the error.
  EXPECT_TRUE(host_->findChildren<QWidget*>().isEmpty());
  failing->SetClientSite(nullptr);

  auto orphan = qx::ComPtr<ProbeControl>::attach(new ProbeControl);
  // With neither a site nor a parent argument the verb stops before CreateWidget, so built stays
  // 0.
  EXPECT_EQ(orphan->DoVerb(OLEIVERB_SHOW, nullptr, nullptr, 0, nullptr, nullptr), E_UNEXPECTED);
  EXPECT_EQ(orphan->built, 0);
  // The parent of the call wins over the site's.
  QWidget other;
  EXPECT_EQ(orphan->DoVerb(OLEIVERB_SHOW, nullptr, nullptr, 0, &other, nullptr), S_OK);
  orphan->GetWindow(&w);
  EXPECT_EQ(w->parentWidget(), &other);
  // Locals die in reverse order, so other would go before orphan and take the widget with it.
  // Closing here lets the control destroy the widget first.
  orphan->Close(OLECLOSE_NOSAVE);
}

// The first sink fails and the second succeeds, which separates two rules: a failure doesn't stop
// the round, and a later success doesn't hide it.
TEST_F(ControlFrame, EventsReachEverySinkInAdviseOrderAndAFailureIsKept) {
  GUID source{};
  EXPECT_EQ(control_->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
  EXPECT_EQ(source, IID_IProbeEvents);
  qx::ComPtr<IConnectionPoint> cp;
  ASSERT_EQ(control_->FindConnectionPoint(IID_IProbeEvents, cp.put()), S_OK);
  std::vector<int> log;
  auto first = qx::makeObject<Sink>(log, 1, E_FAIL);
  auto second = qx::makeObject<Sink>(log, 2, S_OK);
  DWORD c1 = 0, c2 = 0;
  ASSERT_EQ(cp->Advise(first.get(), &c1), S_OK);
  ASSERT_EQ(cp->Advise(second.get(), &c2), S_OK);
  EXPECT_EQ(control_->fireChanged(7), E_FAIL);
  // The entries are id * 100 + value: sink 1 with 7 logs 107, then sink 2 logs 207.
  EXPECT_EQ(log, (std::vector<int>{107, 207}));
  cp->Unadvise(c1);
  // With the failing sink unadvised, the result is S_OK again, so the earlier failure isn't
  // carried into the next event.
  EXPECT_EQ(control_->fireChanged(8), S_OK);
  EXPECT_EQ(log.back(), 208);
  cp->Unadvise(c2);
}

TEST_F(ControlFrame, TheRestAnswersWithoutStoring) {
  DWORD misc = 0;
  EXPECT_EQ(control_->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
  EXPECT_EQ(misc, 131473u);
  CLSID c{};
  qx::ComPtr<IPersistStreamInit> persist;
  ASSERT_EQ(control_->QueryInterface(IID_IPersistStreamInit, persist.put_void()), S_OK);
  EXPECT_EQ(persist->GetClassID(&c), S_OK);
  EXPECT_EQ(c, CLSID_ProbeControl);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  // The count starts at 7 so that a zero afterwards can only have been written by GetPages.
  CAUUID pages{7, nullptr};
  EXPECT_EQ(control_->GetPages(&pages), S_OK);
  EXPECT_EQ(pages.cElems, 0u);
  qx::ComPtr<IOleInPlaceObject> inPlace;
  EXPECT_EQ(control_->QueryInterface(IID_IOleWindow, inPlace.put_void()), S_OK);
  EXPECT_EQ(control_->DoVerb(OLEIVERB_PROPERTIES, nullptr, nullptr, 0, nullptr, nullptr), E_NOTIMPL);
}

}  // namespace
