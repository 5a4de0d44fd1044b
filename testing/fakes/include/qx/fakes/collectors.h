// A simulated portable collector object (PCX-45 analyzer or PCX-25 collector) for tests of the
// pages that drive one: scripted status records, route lists, error codes and out-of-route
// points, progress events fired on the calling thread, a hook that runs at the start of every
// device call (to hold a call until the test lets it go), and a route-points service that creates
// real objects in the container it is given. Set it as the instance of an object of the fake
// container (FakeContainer::setInstance) to have OpenObject hand out its interfaces.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qx/comobject.h"
#include "qxbasecf/userprop.h"
#include "qxcollectors/collectors.h"
#include "qxcont/qxcont.h"
#include "qxcontsup/qxcontsup.h"

namespace qx::fakes {

class FakeCollector final
    : public qx::ComObject<FakeCollector, ICollectorPcx45Vibro, ICollectorPcx45RoutePoints, ICollectorPcx25,
                           ICollectorPcx25RoutePoints, IEventSource, IUserPropStorage, ICollectorRoutePoints> {
 public:
  enum class Model { Pcx45, Pcx25 };
  static qx::ComPtr<FakeCollector> create(Model model);

  struct Route {
    std::u16string name;
    LONG number = 0;
    LONG points = 0;
    LONG measurements = 0;
  };
  struct OutPoint {
    std::u16string name;
    LONG channels = 0;  // 1: a two-channel point
    LONG kind = 0;      // 0 waveform, 1 spectrum, 2 envelope spectrum
  };

  // ---- script ----
  // The status object Connect, SetDeviceInfo and GetDeviceInfo hand out (any object; the pages
  // ask it for the status template).
  void setStatus(IUnknown* status);
  // The named operation ("Connect", "Disconnect", "SetDeviceInfo", "GetRoutes", "LoadRoute",
  // "DeleteRoute", "ReadRouteData", "GetDeviceInfo", "GetPointInfo", "CreateRoutePoints")
  // answers hr and leaves the state code (S_OK stops it).
  void fail(const std::string& op, HRESULT hr, LONG code = 0);
  // CreateRoutePoints of this point index answers hr.
  void failPoint(LONG index, HRESULT hr, LONG code);
  void setRoutes(std::vector<Route> routes);
  // GetRoutes answers S_FALSE without a list while set.
  void setNoRouteList(bool none);
  // Points that ReadRouteData of the out-of-route storage reads.
  void setOutPoints(std::vector<OutPoint> points);
  // Event types fired while reading data (the end event -1 always follows).
  void setProgress(std::vector<LONG> types);
  // Runs on the calling thread at the start of every device call, with the operation's name.
  void setCallHook(std::function<void(const std::string&)> hook);
  // Every device call takes at least this long (a slow serial link; tests that wait for a call
  // use the hook, not the delay).
  void setDelay(std::chrono::milliseconds delay);
  // The container that CreateRoutePoints creates point objects in, and the names of LoadRoute.
  // No reference is kept (the container usually holds the collector as an object's instance):
  // the container must outlive the collector's calls.
  void setContainer(IObjectContainer* container);
  // QueryInterface refuses this interface.
  void refuse(REFIID iid);
  // The user properties behind IUserPropStorage (by default a FakeUserPropStorage).
  void setUserProps(IUserPropStorage* props);

  // ---- observations ----
  // Device calls in order with their arguments ("Connect COM3 3", "ReadRouteData 7").
  std::vector<std::string> calls() const;
  // Whether the last device call ran on another thread than the one given.
  bool lastCallOffThread(std::thread::id ui) const;
  size_t advisedHandlers() const;
  bool connected() const;
  std::vector<Route> routes() const;

  // ---- ICollectorPcx45 / ICollectorPcx25 (shared signatures) ----
  HRESULT Connect(LPCWSTR pszPort, LONG nSpeed, IUnknown** ppStatus) override;
  HRESULT Disconnect() override;
  HRESULT GetLastErrorCode(LONG* pCode) override;
  HRESULT LoadRoute(const OBJID* pRoute) override;
  HRESULT ReadRouteData(LONG n) override;
  // ---- ICollectorPcx45 / Vibro ----
  HRESULT SetDeviceInfo(LONG nValue, IUnknown** ppStatus) override;
  HRESULT GetRoutes(IUnknown** ppRoutes) override;
  HRESULT DeleteRoute(LONG nRoute) override;
  // ---- ICollectorPcx25 ----
  HRESULT GetDeviceInfo(IUnknown** ppStatus) override;
  // ---- route points of both models ----
  HRESULT GetPointCount(LONG* pCount) override;
  HRESULT GetPointInfo(LONG nIndex, LONG* pNumber, LONG* pChannels, LONG* pKind, LONGLONG* pTime, IUnknown** ppNames,
                       IUnknown** ppPoint1, IUnknown** ppPoint2) override;
  HRESULT GetPointData(LONG nIndex, LONG nChannel, IUnknown** ppMeasurement, IUnknown** ppData) override;
  HRESULT GetPointInfo(LONG nIndex, LONGLONG* pTime, IUnknown** ppPoint) override;
  HRESULT GetPointData(LONG nIndex, IUnknown** ppWave, IUnknown** ppSamples) override;
  // ---- IEventSource ----
  HRESULT Advise(IEventHandler* pHandler, DWORD* pdwCookie, DWORD dwFlags, IUnknown* pSubscriber) override;
  HRESULT Unadvise(DWORD dwCookie) override;
  HRESULT SetHandlerParam(DWORD, REFGUID, DWORD, DWORD) override { return E_NOTIMPL; }
  // ---- IUserPropStorage ----
  HRESULT GetUserProp(DWORD dwPropId, DWORD dwReserved, REFCLSID rclsid, REFIID riid, void** ppv) override;
  HRESULT SetUserProp(DWORD dwPropId, DWORD dwReserved, REFCLSID rclsid, IUnknown* pValue) override;
  // ---- ICollectorRoutePoints ----
  HRESULT CreateRoutePoints(LONG nIndex, const OBJID* pParent, LPCWSTR pszName) override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;

  explicit FakeCollector(Model model) : model_(model) {}  // use create()

 private:
  // Records the call, runs the hook and answers the scripted failure (S_OK when none).
  HRESULT enter(const std::string& op, const std::string& args = {});
  void fire(LONG type);
  HRESULT statusOut(IUnknown** ppStatus);
  IUnknown* sender() { return static_cast<ICollectorPcx45Vibro*>(this); }

  const Model model_;
  mutable std::mutex mutex_;  // guards everything below
  qx::ComPtr<IUnknown> status_;
  struct Failure {
    HRESULT hr;
    LONG code;
  };
  std::vector<std::pair<std::string, Failure>> failures_;
  std::vector<std::pair<LONG, Failure>> pointFailures_;
  std::vector<Route> routes_;
  bool noRouteList_ = false;
  std::vector<OutPoint> outPoints_;
  std::vector<OutPoint> readPoints_;  // the out-of-route points of the last read
  std::vector<LONG> progress_{1, 50, 100};
  std::function<void(const std::string&)> hook_;
  std::chrono::milliseconds delay_{0};
  IObjectContainer* container_ = nullptr;  // no reference
  std::vector<IID> refused_;
  qx::ComPtr<IUserPropStorage> props_;
  std::vector<std::string> calls_;
  std::thread::id lastThread_;
  std::vector<std::pair<DWORD, qx::ComPtr<IEventHandler>>> handlers_;
  DWORD nextCookie_ = 1;
  LONG state_ = 0;
  bool connected_ = false;
  LONG nextRoute_ = 100;
};

}  // namespace qx::fakes
