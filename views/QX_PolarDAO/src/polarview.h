// CPolarViewDAO: the data access object behind the Nyquist diagram of a measurement point.
#pragma once

#include <map>
#include <string>

#include "arvdb/arvdb.h"
#include "qx/comptr.h"
#include "qxbasecf/qxbasecf.h"
#include "qxcont/objcont.h"
#include "qxdao/polarview.h"
#include "qxfw/unknown.h"

struct IODRefDataDescShortSymbol;
struct IDBConnectionSource;
struct IZeltCommon_ObjectRefArray;

namespace qx::dao {
class MessageModules;
class Statement;
class ZeltMath;
struct EvData;
}  // namespace qx::dao

// The interfaces of the object, as one base for the framework's TUnknownT.
struct PolarViewInterfaces : IQXPL_PolarView_DAO, IObjectInterfaceInit {};

// What the library gives its objects: the text locale and language chosen at start-up, the
// message modules and the mathematics library.
struct PolarServerContext {
  LCID textLocale;
  LANGID language;
  qx::dao::MessageModules* modules;
  qx::dao::ZeltMath* math;
};
// The library's own context (start-up runs on the first call).
const PolarServerContext& PolarServer();

class CPolarViewDAO final : public TUnknownT<TUnknown, PolarViewInterfaces> {
 public:
  explicit CPolarViewDAO(IUnknown* pUnkOuter, const PolarServerContext& context = PolarServer());

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;

  // IObjectInterfaceInit
  HRESULT SetContainer(IObjectContainer* pContainer) override;
  HRESULT SetObject(IUnknownContainerObject* pObject) override;
  HRESULT SetReserved(IUnknown*) override { return S_OK; }

  // IQXPL_PolarView_DAO
  HRESULT GetBandParams(IObjidArray** ppBands, REFIID riid, void** ppProps) override;
  HRESULT GetBandTracks(OBJID band, REFIID riid, void** ppTracks) override;

  // The statement of GetBandTracks: markers :p1 amplitude, :p2 phase, :p3 rotation frequency
  // (parameter setting keys), :p4 machine key, and :t1, :t2 with a time window.
  static std::u16string TracksQuery(bool withWindow);

  // Database keys and the unit of the rotation frequency of one accepted band.
  struct BandKeys {
    DWORD amplitudeKey;
    DWORD phaseKey;
    DWORD frequencyUnit;
    DWORD frequencyKey;
  };

 private:
  struct ObjidLess {
    bool operator()(const OBJID& a, const OBJID& b) const { return qx::objidLess(a, b); }
  };

  // 0 when built (or already built), 1 when the scan found nothing or stopped early. Raises an
  // EvData for a failed step.
  HRESULT BuildBandLists();
  // 0 with the keys, 1 when the band has no rotation frequency.
  HRESULT ReadFrequency(const OBJID& band, DWORD* frequencyKey, DWORD* frequencyUnit);
  // 0 with the key, 1 when the band has no phase.
  HRESULT ReadPhase(const OBJID& band, DWORD* phaseKey);
  // One row of the tracks query into the result array.
  void MakeTrack(qx::dao::Statement& row, const BandKeys& keys, IZeltCommon_ObjectRefArray* result);
  // The database key of an object; false when it cannot be read.
  bool DatabaseKey(const OBJID& id, DWORD* key);
  // Writes the error record into the point's event log.
  void Log(const qx::dao::EvData& error);

  const PolarServerContext& context_;
  IObjectContainer* m_pContainer = nullptr;      // its owner outlives the object: no reference
  OBJID m_point = INVALID_OBJID;
  IUnknownContainerObject* m_pPointObject = nullptr;  // no reference, as the container
  qx::ComPtr<IODRefDataDescShortSymbol> m_frequencyUnits;
  OBJID m_machine = INVALID_OBJID;
  DWORD m_machineKey = 0;
  qx::ComPtr<IARVConnection> m_connection;
  qx::ComPtr<IDBConnectionSource> m_connectionSource;
  qx::ComPtr<IObjidArray> m_bandList;
  qx::ComPtr<IZeltCommon_ObjectRefArray> m_bandProps;
  std::map<OBJID, BandKeys, ObjidLess> m_bands;
};
