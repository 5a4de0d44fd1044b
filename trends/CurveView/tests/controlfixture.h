// The control object under a host widget offscreen, with the helpers its tests share: a host site, an event sink
// that records the events, an object that is no storage, the error information's text, memory storages, texts by
// number and a family of two trends.
#pragma once

// the events to the sinks, getCurrentData and the resource library shared by two controls.
#include "control.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QScrollBar>
#include <QToolButton>
#include <QWidget>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "enginefixture.h"
#include "init_var.h"
#include "qtapp.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/errorinfo.h"
#include "qx/resource.h"
#include "qx/testing.h"
#include "qx/text.h"

namespace curveview::test {

// Hosts one control under a widget that is not shown, and supplies what a test attaches to it.
// SetUp makes the widget, creates the control and gives it a site whose GetParentWidget returns
// that widget, so activation finds its parent there; TearDown takes these apart again. A sink
// passed to advise appends to a log owned by the test, so sinks with different numbers can share
// one log and show their relative order. The free functions make inputs, such as storages and a
// loaded family, and read back error and resource texts.
class HostSite final : public qx::ComObject<HostSite, IOleClientSite, IQxControlSite> {
 public:
  explicit HostSite(QWidget* parent) : parent_(parent) {}
  HRESULT SaveObject() override { return S_OK; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT GetContainer(IOleContainer**) override { return E_NOTIMPL; }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return S_OK; }
  // The pointer is lent, not owned, so the widget must outlive every use of the site; the fixture
  // deletes it after the control.
  HRESULT GetParentWidget(HWND* p) override {
    *p = parent_;
    return S_OK;
  }

 private:
  QWidget* parent_;
};

// Records every event (id, arguments in declaration order, strings copied); `during` runs inside.
class EventSink final : public qx::ComObject<EventSink, IDispatch> {
 public:
  struct Event {
    DISPID id;
    std::vector<VARIANT> args;
    std::vector<std::u16string> texts;
    int sink;
  };
  EventSink(std::vector<Event>* log, int number) : log_(log), number_(number) {}
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    Event e{id, {}, {}, number_};
    // COM hands over the arguments last first, so three of them are read as rgvarg[2], [1], [0].
    // Indexing with i - 1 lets the unsigned counter stop at 0, also for an event without
    // arguments.
    for (UINT i = p->cArgs; i > 0; --i) {
      // A plain copy of the VARIANT: strings and objects in it still belong to the caller, so
      // after the call use texts, which has an entry for each argument, empty where it is no
      // string.
      e.args.push_back(p->rgvarg[i - 1]);
      e.texts.push_back(p->rgvarg[i - 1].vt == VT_BSTR && p->rgvarg[i - 1].bstrVal ? p->rgvarg[i - 1].bstrVal : u"");
    }
    log_->push_back(e);
    // The event is logged first, so the callback finds it in the log.
    if (during) during();
    return S_OK;
  }
  std::function<void()> during;

 private:
  // An event dispinterface is called through IDispatch::Invoke, so the IDispatch pointer serves
  // for its id as well.
  void* queryOther(REFIID riid) override {
    return riid == DIID_ICurveViewXEvents ? static_cast<IDispatch*>(this) : nullptr;
  }
  std::vector<Event>* log_;
  int number_;
};

// An object that is no storage; or one whose QueryInterface throws.
class NotStorage final : public qx::ComObject<NotStorage, IPersist> {
 public:
  explicit NotStorage(bool throws = false) : throws_(throws) {}
  HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }

 private:
  void* queryOther(REFIID) override {
    if (throws_) throw std::runtime_error("broken");
    return nullptr;
  }
  bool throws_;
};

inline std::u16string errorText(GUID* iid = nullptr) {
  qx::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return u"<none>";
  BSTR d = nullptr;
  info->GetDescription(&d);
  std::u16string text = d ? d : u"";
  SysFreeString(d);
  if (iid) info->GetGUID(iid);
  return text;
}

// TRUE ties the memory to the byte array's lifetime, and the storage holds its own reference to
// that array, so returning the storage alone is enough.
inline qx::ComPtr<IStorage> memoryStorage() {
  qx::ComPtr<ILockBytes> bytes;
  qx::ComPtr<IStorage> stg;
  EXPECT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put()), S_OK);
  EXPECT_EQ(
      StgCreateDocfileOnILockBytes(bytes.get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, stg.put()),
      S_OK);
  return stg;
}

inline QString res(UINT id) {
  QString t;
  LoadResText(id, t);
  return t;
}
inline std::u16string res16(UINT id) { return res(id).toStdU16String(); }

// A family of two value trends (tag ids 1 and 2) with 50 points.
inline qx::ComPtr<ITrendSets> twoTrends() {
  auto fam = makeFamily(1, kTrendArgValue);
  auto units = create<IUnitHeaderArray>(ts::createUnitHeaderArray);
  tUnitHeader u{};
  u.fUnitID = 1;
  u.fUnitMin = 0;
  u.fUnitMax = 100;
  u.fields = 3;
  units->Alloc(1);
  units->add(&u);
  EXPECT_EQ(fam->setUnitArray(QX_UUIDOF(IUnitHeaderArray), units.get()), S_OK);
  for (ULONG id = 1; id <= 2; ++id) {
    std::vector<tData1_2> r;
    // The value comes first in the record, then the argument. Trend 1 stays within 10 to 16 and
    // trend 2 within 20 to 26, so the curves do not meet.
    for (int k = 0; k < 50; ++k) r.push_back({static_cast<float>(10 * id + k % 7), static_cast<float>(k)});
    EXPECT_EQ(fam->AddTrend(IID_ITrend, trend12(tagOf(id), r).get()), S_OK);
  }
  qx::ComPtr<IFamilyHeader> own;
  EXPECT_EQ(fam->getHeader(IID_IFamilyHeader, own.put_void()), S_OK);
  own->getDataPtr()->fFamilyID = 77;
  std::u16string name = u"Насос";
  std::copy(name.begin(), name.end(), own->getDataPtr()->fFamilyName);
  return fam;
}

class CurveViewControl : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_unique<QWidget>();
    host_->resize(800, 600);
    ASSERT_EQ(TCurveViewXImpl::create(nullptr, IID_ICurveViewX, control_.put_void()), S_OK);
    impl_ = static_cast<TCurveViewXImpl*>(control_.get());
    site_ = qx::makeObject<HostSite>(host_.get());
    ASSERT_EQ(impl_->SetClientSite(site_.get()), S_OK);
  }
  void TearDown() override {
    // Close and the loss of the site come while the control and its parent widget still exist.
    // impl_ holds no reference, so it is cleared along with control_.
    impl_->Close(OLECLOSE_NOSAVE);
    impl_->SetClientSite(nullptr);
    impl_ = nullptr;
    control_ = nullptr;
    host_.reset();
    SetControlLangId(1049);
  }
  // ASSERT in a helper leaves only the helper; the test itself goes on.
  void activate() { ASSERT_EQ(impl_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), S_OK); }
  void advise(EventSink* sink) {
    qx::ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(impl_->FindConnectionPoint(DIID_ICurveViewXEvents, cp.put()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(cp->Advise(sink, &cookie), S_OK);
  }
  void withFamily(ITrendSets* fam) {
    impl_->SetFamily(fam);
    ASSERT_EQ(impl_->Picture()->LoadFamily(fam, nullptr), S_OK);
  }

  std::unique_ptr<QWidget> host_;
  qx::ComPtr<ICurveViewX> control_;
  TCurveViewXImpl* impl_ = nullptr;
  qx::ComPtr<HostSite> site_;
};

}  // namespace curveview::test
