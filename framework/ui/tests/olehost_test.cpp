// A page's side of a hosted control: the OLE container widget creating a control by CLSID,
// activating, hiding, resizing and destroying it; the event sink turning Invoke into one
// handler call with the arguments in declaration order; the internal-error report and the
// empty-list text.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <QDate>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QLocale>

#include <QWidget>

#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/oleauto.h"
#include "qx/qt_app.h"
#include "qx/fakes/container.h"
#include "qx/fakes/userprops.h"
#include "qxclass/qxclass.h"
#include "qx/ui/messagebox.h"
#include "qxfw/intervprofile.h"
#include "qxfwui/controlframe.h"
#include "qxfwui/eventsink.h"
#include "qxfwui/olecontainer.h"
#include "qxfwui/viewerreport.h"

namespace {

// The next array allocation without exceptions fails while set: the sink's argument array is
// the only one made between setting and clearing it.
bool g_failNothrowArrays = false;

}  // namespace

// Replaces the nothrow array form for the whole test binary. It forwards to the throwing form, so
// the storage still matches the ordinary delete[], and it turns an exception into null because a
// noexcept function that let one out would end the process.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (g_failNothrowArrays) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

DEFINE_GUID(CLSID_HostedProbe, 0x6A0E2F10, 0x1B2C, 0x4D3E, 0x8F, 0x40, 0x51, 0x62, 0x73, 0x84, 0x95, 0xA6);
// Never registered as a class, so a test also passes it to CreateObject as an unknown CLSID.
DEFINE_GUID(DIID_HostedProbeEvents, 0x6A0E2F11, 0x1B2C, 0x4D3E, 0x8F, 0x40, 0x51, 0x62, 0x73, 0x84, 0x95, 0xA6);

// Raised and lowered by the probe's constructor and destructor; TearDown expects zero, so a leaked
// reference to a control fails the test that caused it.
int g_liveProbes = 0;

// A minimal control on top of TControlFrame that counts its own references and lets the tests look
// at its widget.
class HostedProbe final : public qx::fwui::TControlFrame {
 public:
  HostedProbe() : TControlFrame(CLSID_HostedProbe, DIID_HostedProbeEvents, {2540 * 4, 2540 * 3}, 131473) {
    ++g_liveProbes;
  }
  ~HostedProbe() override {
    // Called while this class's overrides are still reachable; once the base destructor runs, a
    // virtual call no longer arrives at WidgetDestroying below.
    DestroyControlWidget();
    --g_liveProbes;
  }
  // IUnknown is answered through the IOleObject base so that each query for it yields the same
  // pointer, which is COM's identity rule. Other ids go to QueryFrame, whose null becomes
  // E_NOINTERFACE with *ppv already null.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = riid == IID_IUnknown ? static_cast<IOleObject*>(this) : QueryFrame(riid);
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is copied first because refs_ no longer exists after the delete.
    const ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  // Raises an event from a test. The arguments are listed in declaration order, and the sink's
  // answer is expected to come back as the result.
  HRESULT fire(DISPID id, std::initializer_list<VARIANT> args) { return Events().fireDispatch(id, args); }
  QWidget* widget() const { return widget_; }

 protected:
  HRESULT CreateWidget(QWidget* parent, QWidget** widget) override {
    // The parent given here owns the widget through Qt; widget_ only observes it.
    widget_ = new QWidget(parent);
    *widget = widget_;
    return S_OK;
  }
  // Clears the observing pointer so that widget() does not hand out a destroyed widget.
  void WidgetDestroying() override { widget_ = nullptr; }

 private:
  // Starts at one, the creator's reference, which ProbeFactory::CreateInstance gives back.
  ULONG refs_ = 1;
  QWidget* widget_ = nullptr;
};

class ProbeFactory final : public qx::ComObject<ProbeFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* p = new HostedProbe();
    // Querying before releasing keeps the probe alive on success, the count going 1, 2, 1. If the
    // interface is refused, the count goes from 1 to 0 and the Release deletes the probe.
    const HRESULT hr = p->QueryInterface(riid, ppv);
    p->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// The handler of the sink: records each event.
class Recorder final : public qx::fwui::TEventDispatcher<Recorder> {
 public:
  Recorder() : TEventDispatcher(DIID_HostedProbeEvents) {}
  HRESULT HandleEvent(DISPID id, VARIANT* args, UINT count) {
    // The call is recorded before its values are read, and a null array is noted separately, since
    // an empty list of values alone would not show it.
    calls.push_back({id, args == nullptr, {}});
    // Reads lVal without looking at vt, so tests must fire VT_I4 arguments only, as Long() makes
    // them.
    for (UINT i = 0; i < count; ++i) calls.back().values.push_back(args[i].lVal);
    return answer;
  }
  struct Call {
    DISPID id;
    bool nullArgs;
    std::vector<LONG> values;
  };
  std::vector<Call> calls;
  // What HandleEvent returns; a test sets it to see a handler's failure travel back to the
  // control.
  HRESULT answer = S_OK;
};

VARIANT Long(LONG v) {
  VARIANT var;
  VariantInit(&var);
  var.vt = VT_I4;
  var.lVal = v;
  return var;
}

// Registers the probe's class and puts a 300 by 200 container into a shown 400 by 300 host for
// each test.
class OleHost : public ::testing::Test {
 protected:
  void SetUp() override {
    factory_ = qx::makeObject<ProbeFactory>();
    ASSERT_EQ(CoRegisterClassObject(CLSID_HostedProbe, factory_.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie_),
              S_OK);
    host_ = std::make_unique<QWidget>();
    host_->resize(400, 300);
    // The host owns the container as its child, so container_ is a plain pointer that is valid
    // until host_ is reset.
    container_ = new qx::fwui::TOleContainer(host_.get());
    container_->resize(300, 200);
    host_->show();
  }
  void TearDown() override {
    // The host goes first, taking the container and its control with it, while the class is still
    // registered. Only then can the count of live probes be expected to be zero.
    host_.reset();
    CoRevokeClassObject(cookie_);
    EXPECT_EQ(g_liveProbes, 0);
  }
  // The cast is unchecked: it holds only while the container's object is a HostedProbe.
  HostedProbe* probe() const { return static_cast<HostedProbe*>(container_->OleObject()); }

  qx::ComPtr<ProbeFactory> factory_;
  DWORD cookie_ = 0;
  std::unique_ptr<QWidget> host_;
  qx::fwui::TOleContainer* container_ = nullptr;
};

TEST_F(OleHost, TheContainerCreatesActivatesHidesResizesAndDestroysTheControl) {
  // A verb without an object is refused.
  EXPECT_EQ(container_->DoVerb(OLEIVERB_UIACTIVATE), E_UNEXPECTED);
  ASSERT_EQ(container_->CreateObject(CLSID_HostedProbe), S_OK);
  ASSERT_TRUE(container_->HasObject());
  // Creation alone neither runs the control nor makes its widget; the first activation does.
  EXPECT_FALSE(container_->IsRunning());
  EXPECT_EQ(probe()->widget(), nullptr);

  ASSERT_EQ(container_->DoVerb(OLEIVERB_UIACTIVATE), S_OK);
  QWidget* w = probe()->widget();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->parentWidget(), container_);
  // The control fills the container from its top left corner, whatever extent the probe passed to
  // its base.
  EXPECT_EQ(w->geometry(), QRect(0, 0, 300, 200));
  EXPECT_TRUE(container_->IsRunning());

  container_->resize(250, 120);
  EXPECT_EQ(w->geometry(), QRect(0, 0, 250, 120));

  ASSERT_EQ(container_->DoVerb(OLEIVERB_HIDE), S_OK);
  // Hiding keeps the widget, so the same pointer can be checked again after OLEIVERB_SHOW.
  EXPECT_TRUE(w->isHidden());
  EXPECT_FALSE(container_->IsRunning());
  ASSERT_EQ(container_->DoVerb(OLEIVERB_SHOW), S_OK);
  EXPECT_FALSE(w->isHidden());

  // Drops the last reference to the probe; w must not be used from here on.
  container_->DestroyObject();
  EXPECT_FALSE(container_->HasObject());
  EXPECT_EQ(g_liveProbes, 0);
}

TEST_F(OleHost, TheContainerCoversWhatLiesBeneathIt) {
  // A page's design-time label under the container stays hidden behind the running control.
  auto* under = new QLabel(QStringLiteral("XXXXXXXX"), host_.get());
  under->setStyleSheet(QStringLiteral("color: black; background: black"));
  under->setGeometry(20, 20, 120, 30);
  // Puts the label below its sibling, the container, whose 300 by 200 area covers the label's
  // rectangle completely.
  under->lower();
  under->show();
  ASSERT_EQ(container_->CreateObject(CLSID_HostedProbe), S_OK);
  ASSERT_EQ(container_->DoVerb(OLEIVERB_UIACTIVATE), S_OK);
  const QImage picture = host_->grab().toImage();
  const QRgb background = container_->palette().color(QPalette::Window).rgb();
  // Counts each pixel of the label's 120 by 30 rectangle that differs from the container's window
  // colour, not just black ones, so anything showing through makes it nonzero.
  int black = 0;
  for (int y = 20; y < 50; ++y)
    for (int x = 20; x < 140; ++x) black += picture.pixel(x, y) != background;
  EXPECT_EQ(black, 0);
}

TEST_F(OleHost, AnUnknownClassLeavesNoControlAndASecondCreationReplacesTheFirst) {
  EXPECT_EQ(container_->CreateObject(DIID_HostedProbeEvents), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(container_->HasObject());
  ASSERT_EQ(container_->CreateObject(CLSID_HostedProbe), S_OK);
  ASSERT_EQ(container_->CreateObject(CLSID_HostedProbe), S_OK);
  // One and not two: the first control was released when the second took its place.
  EXPECT_EQ(g_liveProbes, 1);
}

TEST_F(OleHost, TheSinkHandsTheArgumentsOverInDeclarationOrder) {
  ASSERT_EQ(container_->CreateObject(CLSID_HostedProbe), S_OK);
  auto sink = Recorder::make();
  ASSERT_TRUE(sink);
  EXPECT_EQ(sink->Disconnect(container_->OleObject()), CONNECT_E_NOCONNECTION);

  void* asDispatch = nullptr;
  void* asEvents = nullptr;
  ASSERT_EQ(sink->QueryInterface(IID_IDispatch, &asDispatch), S_OK);
  ASSERT_EQ(sink->QueryInterface(DIID_HostedProbeEvents, &asEvents), S_OK);
  // Both ids lead to the same interface pointer. Each query added a reference, so each pointer is
  // released.
  EXPECT_EQ(asDispatch, asEvents);
  static_cast<IDispatch*>(asDispatch)->Release();
  static_cast<IDispatch*>(asEvents)->Release();

  ASSERT_EQ(sink->Connect(container_->OleObject()), S_OK);
  EXPECT_NE(sink->Cookie(), 0u);
  // An event without arguments reaches the handler with a null array, which nullArgs checks below.
  EXPECT_EQ(probe()->fire(1025, {}), S_OK);
  sink->answer = E_INVALIDARG;
  EXPECT_EQ(probe()->fire(1027, {Long(1), Long(2), Long(3)}), E_INVALIDARG);
  ASSERT_EQ(sink->calls.size(), 2u);
  EXPECT_EQ(sink->calls[0].id, 1025);
  EXPECT_TRUE(sink->calls[0].nullArgs);
  EXPECT_EQ(sink->calls[1].id, 1027);
  EXPECT_EQ(sink->calls[1].values, (std::vector<LONG>{1, 2, 3}));

  ASSERT_EQ(sink->Disconnect(container_->OleObject()), S_OK);
  EXPECT_EQ(sink->Cookie(), 0u);
  // Fired after the disconnection, so the record stays at two calls.
  probe()->fire(1025, {});
  EXPECT_EQ(sink->calls.size(), 2u);
}

TEST_F(OleHost, ASinkStillConnectedLivesUntilTheControlLetsItGo) {
  ASSERT_EQ(container_->CreateObject(CLSID_HostedProbe), S_OK);
  auto sink = Recorder::make();
  ASSERT_EQ(sink->Connect(container_->OleObject()), S_OK);
  // Taken before the owner's reference goes; it stays usable only as long as the connection holds
  // the sink.
  Recorder* raw = sink.get();
  sink.reset();  // the owner's reference goes, the connection keeps the sink
  probe()->fire(1026, {Long(7)});
  ASSERT_EQ(raw->calls.size(), 1u);
  EXPECT_EQ(raw->calls[0].values, (std::vector<LONG>{7}));
  container_->DestroyObject();  // the control releases the sink (checked by the sanitizer)
}

TEST_F(OleHost, AnArgumentArrayThatCannotBeMadeAnswersOutOfMemoryWithoutTheHandler) {
  auto sink = Recorder::make();
  ASSERT_TRUE(sink);
  qx::ComPtr<IDispatch> face;
  ASSERT_EQ(sink->QueryInterface(IID_IDispatch, face.put_void()), S_OK);
  // Invoke takes its arguments last first, as DISPPARAMS prescribes, so {2, 1} here is the
  // declaration order {1, 2} that the handler records below.
  std::array<VARIANT, 2> args{Long(2), Long(1)};
  DISPPARAMS params{args.data(), nullptr, 2, 0};
  // Set just around the call, so that allocations made by the test's own checks do not fail.
  g_failNothrowArrays = true;
  const HRESULT hr = face->Invoke(1026, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  g_failNothrowArrays = false;
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  EXPECT_TRUE(sink->calls.empty());
  // The sink's count is as it was, and the next event with room for its arguments arrives.
  EXPECT_EQ(face->AddRef(), 3u);
  // The three were the owner's reference, face and the one just added; a reference kept by the
  // failed Invoke would have made four. This gives the added one back.
  face->Release();
  EXPECT_EQ(face->Invoke(1026, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
  ASSERT_EQ(sink->calls.size(), 1u);
  EXPECT_EQ(sink->calls[0].values, (std::vector<LONG>{1, 2}));
  // An event without arguments needs no array: the handler is called while allocations fail.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  g_failNothrowArrays = true;
  EXPECT_EQ(face->Invoke(1025, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
  g_failNothrowArrays = false;
  EXPECT_EQ(sink->calls.size(), 2u);
}

TEST(ViewerReport, TheErrorBoxNamesTheUnitAndLineAndReturnsTheCode) {
  std::vector<qx::ui::MessageBoxOptions> shown;
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    shown.push_back(o);
    return IDOK;
  });
  EXPECT_EQ(ReportHResultError(E_INVALIDARG, "SignalViewer_class", 42), E_INVALIDARG);
  // Removes the answer function, which refers to the local vector, before that vector goes out of
  // scope.
  qx::ui::setMessageBoxAutoAnswer({});
  ASSERT_EQ(shown.size(), 1u);
  // rfind with position 0 matches only at the start, so this is a prefix check; the text after the
  // dash is left open. The code appears twice, 0x80070057 being -2147024809 as a signed 32-bit
  // number.
  EXPECT_EQ(shown[0].details.rfind(u"SignalViewer_class, line 42:\r\n0x80070057 (-2147024809) - ", 0), 0u);
  EXPECT_EQ(shown[0].icon, qx::ui::MessageBoxIcon::Error);
  EXPECT_FALSE(shown[0].text.empty());
}

TEST(ViewerReport, TheEmptyListTextNamesTheViewInterval) {
  // Without a container the text is empty.
  EXPECT_TRUE(NoDataIntervalText(nullptr).isEmpty());
  auto container = qx::fakes::FakeContainer::create();
  OBJID plants = container->add(container->root(), u"Plants", CLSID_PlantRootNode);
  auto props = qx::fakes::FakeUserPropStorage::create();
  container->setInstance(plants, props.get());
  const QString head = ResString(10500) + QStringLiteral("\n\n") + ResString(10848) + QStringLiteral(": ");
  // An empty resource string would let the comparisons below pass without proving that the text
  // was found.
  ASSERT_FALSE(ResString(10500).isEmpty());
  // No record stored: the defaults, all data.
  EXPECT_TRUE(NoDataIntervalText(container.get()).isEmpty());
  std::array<uint8_t, 32> all{32, 0, 0, 0, 1};
  ASSERT_EQ(props->SetUserProp(0, 0, CLSID_IntervConfigProfile, qx::fakes::FakeIntervConfigProfile::create(all).get()),
            S_OK);
  EXPECT_EQ(NoDataIntervalText(container.get()), head + ResString(14302) + u'.');
  // A fixed interval: both dates in the short form, as stored.
  tagIntervProfile fixed{32, 2, {}, {}, 0, 1};
  // The third field is the day of the week, which SystemTimeToFileTime ignores, so zero will do.
  // The dates are 5 March 2008 and 7 June 2008, the latter up to 23:59:59.
  SYSTEMTIME from{2008, 3, 0, 5, 0, 0, 0, 0}, to{2008, 6, 0, 7, 23, 59, 59, 0};
  SystemTimeToFileTime(&from, &fixed.from);
  SystemTimeToFileTime(&to, &fixed.to);
  std::array<uint8_t, 32> bytes{};
  std::memcpy(bytes.data(), &fixed, 32);
  ASSERT_EQ(props->SetUserProp(0, 0, CLSID_IntervConfigProfile, qx::fakes::FakeIntervConfigProfile::create(bytes).get()),
            S_OK);
  // The expected dates are formatted with the machine's own locale, so the test does not depend on
  // one regional setting.
  const QLocale l = QLocale::system();
  EXPECT_EQ(NoDataIntervalText(container.get()),
            head + ResString(14304) + u' ' + l.toString(QDate(2008, 3, 5), QLocale::ShortFormat) + u' ' +
                ResString(14305) + u' ' + l.toString(QDate(2008, 6, 7), QLocale::ShortFormat) + u'.');
}

}  // namespace
