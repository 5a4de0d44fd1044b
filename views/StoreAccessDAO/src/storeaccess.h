// StoreAccessDAO: the in-process server of the data access objects that work on a container as a
// whole: the container database update, the preparation of the database for archiving and the
// out-of-route data writer, with the library-wide part (start-up, message module, ConvertUnits).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "StoreAccessDAO/storeaccess.h"
#include "arvdb/arvdb.h"
#include "qx/comptr.h"
#include "qx/types.h"
#include "qxdao/boundobject.h"
#include "qxcont/contsvc.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxfw/unknown.h"

struct IUnknown;
struct IODRefDataDescShortSymbol;
struct IZeltDict_SystemOfUnitsDiff;

namespace qx::dao {
class MessageModules;
class ZeltMath;
}  // namespace qx::dao

struct StoreAccessServerContext {
  LCID textLocale;
  LANGID language;
  qx::dao::MessageModules* modules;
  qx::dao::ZeltMath* math;
};
// The library's own context (start-up runs on the first call).
const StoreAccessServerContext& StoreAccessServer();

// ConvertUnits of the mathematics library, bound on its first call; without the library or its
// export the loader's error as an HRESULT, and the next call tries again.
HRESULT StoreConvertUnits(const StoreAccessServerContext& context, IUnknown* value, LONG from, LONG to,
                          IUnknown** converted, BYTE mode);

// The class table.
const tagFactoryData* StoreAccessClasses(size_t* count);

namespace storeaccess {
// The folder of the installed schema scripts (share/qx of the installation).
std::filesystem::path InstalledScriptFolder();
// A connection to the container's own database, found by the container's name through the layer
// (no login of its own: the layer authenticates the process's account).
HRESULT ConnectContainerDatabase(IObjectContainer* container, qx::ComPtr<IARVConnection>& connection);
// The object a data access object is bound to: its container object interface and identifier.
using qx::dao::BoundObject;
// The objects of a class below start (the whole subtree, container order); empty on S_FALSE.
HRESULT FindAll(IObjectContainer* container, const OBJID& start, const CLSID& clsid, std::vector<OBJID>& found);
// The first object of a class below start: S_OK with it, S_FALSE without one, or the failure.
HRESULT FindFirst(IObjectContainer* container, const OBJID& start, const CLSID& clsid, OBJID& found);
// The object's data template of that interface (through its IDataStorage).
HRESULT OpenTemplate(IObjectContainer* container, const OBJID& object, REFIID riid, qx::ComPtr<IDataStorage>& storage,
                     void** ppTemplate);
}  // namespace storeaccess

// ---- Container database update ----
struct UpdateContainerInterfaces : IDataAccessObjects_UpdateContainer_DAO, IObjectInterfaceInit {};

class TDataAccessObjects_UpdateContainerDAO final : public TUnknownT<TUnknown, UpdateContainerInterfaces> {
 public:
  explicit TDataAccessObjects_UpdateContainerDAO(IUnknown* pUnkOuter);
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT SetContainer(IObjectContainer* pContainer) override;
  HRESULT SetObject(IUnknownContainerObject* pObject) override;
  HRESULT SetReserved(IUnknown*) override { return S_OK; }

  HRESULT UpdateContainer() override;
  void FinalRelease() override;

  // Where the update scripts are read from (the installation's share/qx unless changed).
  void setScriptFolder(std::filesystem::path folder) { m_scripts = std::move(folder); }

  // The statement that writes one band's central frequency.
  static const char16_t* CentralFrequencyStatement();
  // Writes the central frequency text of every band below the element models' root node into
  // the database, all bands or none (steps 10 and 11 of the update).
  HRESULT WriteCentralFrequencies();

 private:
  HRESULT RunSteps();
  // The connection to the container's database, opened on first use; one update uses one.
  HRESULT Connection(qx::ComPtr<IARVConnection>& connection);
  // The compatible version of the container's database, read afresh.
  HRESULT ReadVersion(ULONG& version, qx::ComPtr<IARVConnection>& connection);
  HRESULT RunScript(IARVConnection* connection, const char* file);
  HRESULT EnsureRecommendations(bool& skipScripts);
  HRESULT SetRegionTypes();
  HRESULT TouchModels();
  HRESULT RenamePoints();

  IObjectContainer* m_pContainer = nullptr;  // its owner outlives the object: no reference
  OBJID m_object{};
  std::filesystem::path m_scripts;
  qx::ComPtr<IARVConnection> m_connection;
};

// ---- Preparing the database for archiving ----
struct PrepareForArchInterfaces : IDataAccessObjects_PrepareForArch_DAO, IObjectInterfaceInit {};

class TDataAccessObjects_PrepareForArchDAO final : public TUnknownT<TUnknown, PrepareForArchInterfaces> {
 public:
  explicit TDataAccessObjects_PrepareForArchDAO(IUnknown* pUnkOuter);
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;

  HRESULT SetContainer(IObjectContainer* pContainer) override;
  HRESULT SetObject(IUnknownContainerObject* pObject) override;
  HRESULT SetReserved(IUnknown*) override { return S_OK; }

  HRESULT PrepareForArch() override;

 private:
  HRESULT FillLinks(IARVTransaction* transaction);
  HRESULT RotationParameterKey(const OBJID& variable, IDataStorage* storage, LONG& key);
  HRESULT WritePointNumbers();

  IObjectContainer* m_pContainer = nullptr;
  OBJID m_object{};
  qx::ComPtr<IARVConnection> m_connection;
};

// ---- Out-of-route data writer ----
struct OutOfRouteInterfaces : IDataAccessObjects_OutOfRouteData_DAO, IObjectInterfaceInit {};

class TDataAccessObjects_OutOfRouteData_DAO final : public TUnknownT<TUnknown, OutOfRouteInterfaces> {
 public:
  explicit TDataAccessObjects_OutOfRouteData_DAO(IUnknown* pUnkOuter,
                                                 const StoreAccessServerContext& context = StoreAccessServer());
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;

  HRESULT SetContainer(IObjectContainer* pContainer) override;
  HRESULT SetObject(IUnknownContainerObject* pObject) override;
  HRESULT SetReserved(IUnknown*) override { return S_OK; }

  HRESULT AddPointData(OBJID object, IUnknown* pRoutePoint) override;
  HRESULT Write() override;
  HRESULT Reserved(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }

  // The names of created objects (the resource strings by default).
  void setObjectNames(std::u16string folder, std::u16string wave) {
    m_folderName = std::move(folder);
    m_waveName = std::move(wave);
    m_namesLoaded = true;
  }
  // Measurements not yet written, over all entries.
  size_t pending() const;

  // A collector's point name made fit for the container: control characters and the path
  // separator become "_", and the name is cut so that a numbered retry still fits.
  static std::u16string CleanPointName(std::u16string_view name);

 private:
  struct Entry {
    OBJID object;
    std::vector<qx::ComPtr<IUnknown>> points;
  };
  void LoadNames();
  void WriteEntry(Entry& entry);
  void WriteMeasurement(const OBJID& folder, IUnknown* routePoint);
  void WriteWave(const OBJID& point, IUnknown* wave, const FILETIME& time);
  HRESULT Report(HRESULT hr, DWORD messageId, DWORD sourceId, bool adding);

  const StoreAccessServerContext& context_;
  IObjectContainer* m_pContainer = nullptr;
  IUnknownContainerObject* m_pObject = nullptr;  // no reference, as the container
  OBJID m_object{};
  qx::ComPtr<IODRefDataDescShortSymbol> m_units;
  qx::ComPtr<IZeltDict_SystemOfUnitsDiff> m_unitsDiff;
  std::vector<Entry> m_entries;
  std::u16string m_folderName, m_waveName;
  bool m_namesLoaded = false;
};
