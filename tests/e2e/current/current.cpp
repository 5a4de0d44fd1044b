// qxe2ecurrent <container> <report>: what the listeners of data senders of a container left, read as the
// walk's check of a sender's measurement (run in the walk's home, with QX closed). For every
// listener, the current data of the waveform objects below the points of its route, a line each of
// the report (a file: the container's libraries trace to standard output):
//
//   wave <point's path> <time yyyy-mm-dd hh:mm:ss.mmm or -> <sample count> <samples...>
//
// (no current data: "wave <path> none"), then the container's event log records of the listeners'
// connections (category 900), newest first: "log 900/<code> <text>". Exit status 0, or 1 when the
// container cannot be read.
#include <QCoreApplication>

#include <cstdio>
#include <string>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qx/text.h"
#include "qxbasecf/objref.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcollectors/collectors.h"
#include "qxcont/manager.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxcontlogon/contlogon.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/bulkvalues.h"

namespace {

int fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "qxe2ecurrent: %s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
  return 1;
}

std::string pathOf(IObjectContainer* c, const OBJID& id) {
  qx::WStringHolder p;
  return SUCCEEDED(c->GetPathToSubParent(&id, nullptr, nullptr, p.get())) ? qx::toUtf8(p.text()) : "?";
}

// The waveform's current data (the newest record of its unnamed trend) as one line.
void printWave(std::FILE* out, IObjectContainer* c, const OBJID& point, const OBJID& wave) {
  std::fprintf(out, "wave %s", pathOf(c, point).c_str());
  qx::ComPtr<IDataStorage> storage;
  qx::ComPtr<IObjectSet> record;
  qx::ComPtr<IFloatArray> samples;
  if (FAILED(c->OpenObject(&wave, nullptr, IID_IDataStorage, storage.put_void(), 0)) || !storage ||
      FAILED(storage->GetTrend(IID_IObjectSet, record.put_void())) || !record ||
      FAILED(record->GetMember(&IID_IDbWaveData, IID_IFloatArray, samples.put_void())) || !samples) {
    std::fprintf(out, " none\n");
    return;
  }
  DATAATTR_tag attr = qx::defaultDataAttr();
  qx::ComPtr<IDataAttr> attrs;
  if (SUCCEEDED(record->QueryInterface(IID_IDataAttr, attrs.put_void()))) attrs->GetAttr(&attr);
  SYSTEMTIME st{};
  if ((attr.time.dwLowDateTime || attr.time.dwHighDateTime) && FileTimeToSystemTime(&attr.time, &st))
    std::fprintf(out, " %04u-%02u-%02u %02u:%02u:%02u.%03u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                st.wSecond, st.wMilliseconds);
  else
    std::fprintf(out, " -");
  std::fprintf(out, " %u", static_cast<unsigned>(samples->GetCount()));
  for (DWORD i = 0; samples->Ary() && i < samples->GetCount(); ++i) std::fprintf(out, " %.6g", samples->Ary()[i]);
  std::fprintf(out, "\n");
}

int report(std::FILE* out, IObjectContainer* c) {
  OBJID root{};
  HRESULT hr = c->GetRootObject(&root);
  if (FAILED(hr)) return fail("the root", hr);
  qx::ObjInfoHolder listeners;
  hr = c->FindSubChildren(&root, &CLSID_CollectorSockets, nullptr, 0, F_OBJINFO_OBJID, listeners.get());
  if (FAILED(hr)) return fail("finding the listeners", hr);
  for (DWORD l = 0; l < listeners->nCount; ++l) {
    qx::ObjInfoHolder routes;
    if (FAILED(c->FindSubChildren(&listeners->aObjectId[l], &CLSID_RouteNode, nullptr, 0, F_OBJINFO_OBJID,
                                  routes.get())))
      continue;
    for (DWORD r = 0; r < routes->nCount; ++r) {
      qx::ComPtr<IObjectRefCollection> refs;
      qx::ObjInfoHolder points;
      if (FAILED(c->OpenObject(&routes->aObjectId[r], nullptr, IID_IObjectRefCollection, refs.put_void(), 0)) ||
          !refs || FAILED(refs->GetObjectsInfo(F_OBJINFO_OBJID, points.get())))
        continue;
      for (DWORD p = 0; p < points->nCount && points->aObjectId; ++p) {
        // The waveform objects the listener takes as its targets below a route point.
        qx::ObjInfoHolder waves;
        if (FAILED(c->FindSubChildren(&points->aObjectId[p], &CLSID_RetentionWave, nullptr, 7, F_OBJINFO_OBJID,
                                      waves.get())))
          continue;
        for (DWORD w = 0; w < waves->nCount; ++w) printWave(out, c, points->aObjectId[p], waves->aObjectId[w]);
      }
    }
  }
  qx::ComPtr<IContainerSystemObjects> system;
  qx::ComPtr<IReadEventLog> log;
  qx::ComPtr<IUnknown> read;
  qx::ComPtr<IEventLog_EnumEvents> events;
  if (FAILED(hr = c->QueryInterface(IID_IContainerSystemObjects, system.put_void())) ||
      FAILED(hr = system->GetSystemObject(CLSID_EventLog, IID_IReadEventLog, log.put_void())) ||
      FAILED(hr = log->Read(0x7FFFFFFFFFFFFFFFLL, 1000, 0, 0xFFFFFF00u, nullptr, 0, read.put())) ||
      FAILED(hr = read->QueryInterface(IID_IEventLog_EnumEvents, events.put_void())))
    return fail("reading the event log", hr);
  for (DWORD i = 0; i < events->GetCount(); ++i) {
    if (events->GetValue4(i) != 900) continue;
    const LPCWSTR text = events->GetText1(i);
    std::fprintf(out, "log 900/%ld %s\n", static_cast<long>(events->GetValue3(i)),
                text ? qx::toUtf8(std::u16string(reinterpret_cast<const char16_t*>(text))).c_str() : "");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qxe2ecurrent <container> <report>\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[2], "w");
  if (!out) return fail("creating the report", E_FAIL);
  QCoreApplication app(argc, argv);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return fail("COM", E_FAIL);
  qx::shell::logon::RegisterEmbeddedContainerServer();  // the container manager in this process
  int rc = 1;
  {
    qx::ComPtr<IContainerManager2> manager;
    qx::ComPtr<IObjectContainer> container;
    const std::u16string name = qx::toUtf16(argv[1]);
    HRESULT hr = CoCreateInstance(CLSID_ContainerServer, nullptr, CLSCTX_INPROC_SERVER, IID_IContainerManager2,
                                  manager.put_void());
    if (SUCCEEDED(hr)) hr = manager->OpenContainer(name.c_str(), container.put());
    if (FAILED(hr) || !container) {
      rc = fail("opening the container", FAILED(hr) ? hr : E_FAIL);
    } else {
      rc = report(out, container.get());
      manager->CloseContainer(container.get());
      container.reset();
    }
  }
  CoUninitialize();
  if (std::fclose(out) != 0 && rc == 0) rc = fail("writing the report", E_FAIL);
  return rc;
}
