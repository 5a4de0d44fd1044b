// The collector control's fixture: a scripted adapter that records its calls and answers what
// the test sets, device route lists of the real value objects, a configured device, system routes
// and machines, an offscreen host with its site, and a queue of answers for the modal windows.
#pragma once

#include <QAccessible>
#include <QLabel>
#include <QMessageBox>
#include <QWidget>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "FieldUnits/adapter.h"
#include "FieldUnits/routes.h"
#include "control.h"
#include "fux_fixture.h"
#include "qx/comobject.h"
#include "qxcollectors/portabledev.h"
#include "qxcontrol/qxcontrol.h"

namespace fieldunitsx::test {

// A label's text as it is shown (a text that reads as markup is shown as rich text).
inline QString shownText(QLabel* label) {
  // The accessible name of a rich-text label is its plain characters, so tests can compare what a
  // user reads. A label without an accessible interface gives an empty string.
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(label);
  return a ? a->text(QAccessible::Name) : QString();
}

// An empty description clears the thread's error object instead of publishing an empty one, so a
// text left by an earlier failure cannot be picked up by the next one.
inline void setThreadError(const std::u16string& description) {
  if (description.empty()) {
    SetErrorInfo(0, nullptr);
    return;
  }
  qx::ComPtr<ICreateErrorInfo> create;
  CreateErrorInfo(create.put());
  qx::Bstr d = bstr(description);
  // The text is written through ICreateErrorInfo, while SetErrorInfo takes the IErrorInfo side of
  // the same object, hence the query before publishing.
  create->SetDescription(d.get());
  qx::ComPtr<IErrorInfo> info;
  create->QueryInterface(IID_IErrorInfo, info.put_void());
  SetErrorInfo(0, info.get());
}

// The two custom flags default to 0, so a five-value entry such as {u"Outside", 3, 0, 0, 0} is an
// unknown route numbered 3 without custom values.
struct RouteSpec {
  std::u16string name;
  ULONG number;
  LONG known;
  ULONG points, measures;
  LONG customRotations = 0, customRegime = 0;
};

inline qx::ComPtr<IZeltDict_PortableDeviceInfo> deviceRoutes(std::initializer_list<RouteSpec> routes) {
  auto info =
      make<IZeltDict_PortableDeviceInfo>(CLSID_ZeltDict_PortableDeviceRouteList, IID_IZeltDict_PortableDeviceInfo);
  // Model, serial, version and firmware repeat the values in configuredDevice(). Change both
  // together, or the fixture's device and its settings no longer agree.
  info->SetDeviceModel(bstr(u"DRK-740").get());
  info->SetDeviceNumber(1001);
  info->SetDeviceVersion(2);
  info->SetProgramVersion(3);
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  // The info object is also the route array, so what is added through this interface travels with
  // the returned pointer.
  info->QueryInterface(IID_IZeltCommon_ObjectRefArray, list.put_void());
  for (const RouteSpec& r : routes) {
    // The Route2 interface carries the two custom setters used below; the plain route interface
    // does not have them.
    auto route =
        make<IZeltDict_PortableDeviceRoute2>(CLSID_ZeltDict_PortableDeviceRoute, IID_IZeltDict_PortableDeviceRoute2);
    route->SetRouteName(bstr(r.name).get());
    route->SetRouteNumber(r.number);
    route->SetRouteKnown(r.known);
    route->SetPointsCnt(r.points);
    route->SetMeasureCnt(r.measures);
    route->SetCustomRotationFrequency(r.customRotations);
    route->SetCustomRegimeParameters(r.customRegime);
    list->Add(route.get());
  }
  return info;
}

// Records each call with its arguments; answers the results and objects the test sets, with the
// error description as the thread's error information on failures.
class ScriptedAdapter final : public qx::ComObject<ScriptedAdapter, IQXPL_PortDev_Adapter> {
 public:
  HRESULT Initialize(IUnknown*, IUnknown*) override { return log("Initialize", S_OK); }
  HRESULT Finalize() override { return log("Finalize", S_OK); }
  HRESULT Connect(REFIID riid, void** out) override { return answer("Connect", connectHr, riid, out); }
  HRESULT LoadRoute(IUnknown* route, REFIID riid, void** out) override {
    loaded = route;
    return answer("LoadRoute", loadHr, riid, out);
  }
  HRESULT DeleteRoute(USHORT number, REFIID riid, void** out) override {
    return answer("DeleteRoute " + std::to_string(number), deleteHr, riid, out);
  }
  // The log entry spells out the route number, the mode from the parameter object (99 when there
  // is none) and an "iid?" mark if one of the three requested interfaces is not IUnknown. A normal
  // read gives "GetRouteData 2 mode 0".
  HRESULT GetRouteData(USHORT number, IUnknown* params, REFIID riid, void** out, REFIID riidRot, void** rot,
                       REFIID riidParams, void** par) override {
    qx::ComPtr<IIntScalar> mode;
    if (params) params->QueryInterface(IID_IIntScalar, mode.put_void());
    busyDuringCall = page && page->BusyWindow() && page->BusyWindow()->isVisible();
    log("GetRouteData " + std::to_string(number) + " mode " + std::to_string(mode ? mode->GetValue() : 99) +
            (riid == IID_IUnknown && riidRot == IID_IUnknown && riidParams == IID_IUnknown ? "" : " iid?"),
        S_OK);
    // A failed read returns before the out pointers are written, so the caller must not rely on
    // them.
    if (FAILED(readHr)) {
      setThreadError(error);
      return readHr;
    }
    hand(first.get(), out);
    hand(rotations.get(), rot);
    hand(parameters.get(), par);
    return readHr;
  }
  // Identity is compared, not content: " rot" and " par" appear only if the control passes back
  // the very objects that GetRouteData handed out.
  HRESULT WriteRouteData(LONG save, IUnknown* rot, IUnknown* par) override {
    return log("WriteRouteData " + std::to_string(save) + (rot == rotations.get() ? " rot" : " rot?") +
                   (par == parameters.get() ? " par" : " par?"),
               writeHr);
  }
  // A null object is refused whatever writeHr says; otherwise it is kept in `written` for the test
  // to inspect.
  HRESULT WriteOutRouteData(LONG save, IUnknown* out) override {
    written = out;
    return log("WriteOutRouteData " + std::to_string(save) + (out ? " points" : " null"),
               out ? writeHr : E_INVALIDARG);
  }
  HRESULT Disconnect() override { return log("Disconnect", S_OK); }

  // Reading the log also empties it, so the next check sees only calls made after this one.
  std::vector<std::string> take() { return std::exchange(calls, {}); }

  std::vector<std::string> calls;
  HRESULT connectHr = S_OK, loadHr = S_OK, deleteHr = S_OK, readHr = S_OK, writeHr = S_OK;
  std::u16string error;
  qx::ComPtr<IZeltDict_PortableDeviceInfo> routes;
  qx::ComPtr<IUnknown> first, rotations, parameters, loaded, written;
  // Borrowed, and null when the adapter runs without a known page; busyDuringCall then stays
  // false.
  CConnectionPage* page = nullptr;
  bool busyDuringCall = false;

 private:
  HRESULT log(const std::string& call, HRESULT hr) {
    calls.push_back(call);
    return hr;
  }
  // The caller receives its own reference, as COM out parameters require; the test's member keeps
  // another.
  static void hand(IUnknown* p, void** out) {
    *out = p;
    if (p) p->AddRef();
  }
  // The busy window is sampled while the command is inside the adapter, the only moment at which a
  // test could see it. A refusal by the device still delivers the route list along with the
  // failure code, while E_FAIL leaves the out pointer null. S_FALSE counts as success and delivers
  // the list too.
  HRESULT answer(const std::string& call, HRESULT hr, REFIID riid, void** out) {
    busyDuringCall = page && page->BusyWindow() && page->BusyWindow()->isVisible();
    log(call, hr);
    *out = nullptr;
    if (FAILED(hr)) setThreadError(error);
    if ((SUCCEEDED(hr) || hr == kDeviceRefused) && routes) routes->QueryInterface(riid, out);
    return hr;
  }
};

// The site supplies only what in-place activation needs here: the widget that becomes the parent.
// The widget is borrowed and must outlive the site.
class HostSite final : public qx::ComObject<HostSite, IOleClientSite, IQxControlSite> {
 public:
  explicit HostSite(QWidget* parent) : parent_(parent) {}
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
  QWidget* parent_;
};

inline qx::ComPtr<IUnknown> configuredDevice() {
  auto t = make<IQXPLPortableDevTemplate3>(CLSID_QXPortableDevTemplate, IID_IQXPLPortableDevTemplate3);
  const uint32_t version = 2, serial = 1001, firmware = 3;
  // The settings block starts with three 32-bit values: version at byte 0, serial at 4 and
  // firmware at 8.
  std::memcpy(t->GetSettings(), &version, 4);
  std::memcpy(t->GetSettings() + 4, &serial, 4);
  std::memcpy(t->GetSettings() + 8, &firmware, 4);
  const std::u16string model = u"DRK-740";
  // The model starts at byte 8 of the description. The terminator is copied too: 7 characters plus
  // 1, times 2 bytes, is 16 bytes.
  std::memcpy(t->GetDescription() + 8, model.c_str(), (model.size() + 1) * 2);
  qx::ComPtr<IUnknown> u;
  t->QueryInterface(IID_IUnknown, u.put_void());
  return u;
}

inline qx::ComPtr<IZeltCommon_ObjectRefArray> systemRoutes(std::initializer_list<const char16_t*> names) {
  auto list = machines(names);
  for (ULONG i = 0; i < list->GetCount(); ++i) {
    qx::ComPtr<IQXPL_ValueObjects_ContainerObjectID> e;
    list->getAt(i, IID_IQXPL_ValueObjects_ContainerObjectID, e.put_void());
    auto marker = make<IIntScalar>(CLSID_IntScalar, IID_IIntScalar);
    // The marker records the position before any sorting by the page, so a loaded route can be
    // traced back: the second name gets 101.
    marker->SetValue(100 + i);
    e->SetObject(marker.get());
  }
  return list;
}

// Answers the modal windows in order; each answer sees the window and logs what it wants.
class ModalQueue {
 public:
  using Answer = std::function<void(QDialog*)>;
  // The hook runs inside the window's own modal loop, so the title and texts are recorded before
  // the answer closes it.
  ModalQueue()
      : script_([this](QDialog* d) {
          titles.push_back(d->windowTitle().toStdString());
          if (auto* box = qobject_cast<QMessageBox*>(d)) texts.push_back(box->text().toStdString());
          if (auto* l = child<QLabel>(d, CConnectionPage::kErrorTextId)) texts.push_back(shownText(l).toStdString());
          // An unplanned window is closed after the failure is reported; otherwise its modal loop
          // would wait for input that never comes.
          if (answers.empty()) {
            ADD_FAILURE() << "unexpected window " << d->windowTitle().toStdString();
            d->done(0);
            return;
          }
          // The answer leaves the queue before it runs, so a window opened from inside it would
          // take the next one.
          Answer a = std::move(answers.front());
          answers.pop_front();
          a(d);
        }) {}
  std::deque<Answer> answers;
  // There is one title per window, but a text only for message boxes and windows with the error
  // label, so the two lists need not have equal lengths.
  std::vector<std::string> titles, texts;

 private:
  // Declared last, so it is destroyed first and the hook is gone before the queues it writes to.
  ModalScript script_;
};

inline ModalQueue::Answer press(int id) {
  return [id](QDialog* d) { click(d, id); };
}
// The cast is unchecked: the next window must be a message box that has this button.
inline ModalQueue::Answer boxButton(QMessageBox::StandardButton b) {
  return [b](QDialog* d) { static_cast<QMessageBox*>(d)->button(b)->click(); };
}

}  // namespace fieldunitsx::test
