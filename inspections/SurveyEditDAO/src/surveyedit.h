// The data access of the inspections editor on the framework: the object bound to one machine, and
// its class table (one class, in-process, threading model "Both").
#pragma once

#include <unordered_map>
#include <span>
#include <string>
#include <vector>

#include "SurveyEditDAO/SurveyEditDAO.h"
#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "arvdb/arvdb.h"
#include "qx/comptr.h"
#include "qxcont/objcont.h"
#include "qxframework.h"

struct IDBConnectionSource;
struct IODRefDataDescShortSymbol;

namespace surveyedit {

std::span<const tagFactoryData> classTable();

// The listing statement: the machine as :p2, with a window its bounds as :t1 and :t2.
std::u16string ListStatement(bool withWindow);

struct EditInterfaces : IQXPL_SurveyEdit_MachineInspectionsDAO, IObjectInterfaceInit {};

class CMachineInspectionsDAO final : public TUnknownT<TUnknown, EditInterfaces> {
 public:
  explicit CMachineInspectionsDAO(IUnknown* outer = nullptr);

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;

  // IObjectInterfaceInit
  HRESULT SetContainer(IObjectContainer* container) override;
  HRESULT SetObject(IUnknownContainerObject* object) override;
  HRESULT SetReserved(IUnknown*) override { return S_OK; }

  // IQXPL_SurveyEdit_MachineInspectionsDAO
  HRESULT GetInspections(REFIID riid, void** ppInspections) override;
  HRESULT GetInspectionParams(LONG inspectionId, REFIID riid1, void** ppParams1, REFIID riid2,
                              void** ppParams2) override;
  HRESULT SetInspectionParams(LONG inspectionId, IUnknown* pParams1, IUnknown* pParams2) override;
  HRESULT SetInspectionComment(LONG inspectionId, BSTR comment) override;

 private:
  // A parameter setting read last: its id, its parameter and what it belongs to.
  struct Setting {
    LONG id = 0;
    LONG point = 0;       // the point's settings id
    LONG subMachine = -1;  // the id of the machine's element the point is in (-1: none)
    qx::ComPtr<IZeltDict_Parameter> parameter;
  };
  // A value to store: its setting and the value.
  struct Value {
    LONG setting;
    float value;
  };

  // What one reading keeps from parameter to parameter: the class factories of the objects it
  // makes (fetched once) and the units met so far.
  struct Reading;
  HRESULT ReadPoint(const OBJID& point, Reading& reading, IZeltCommon_ObjectRefArray* first,
                    IZeltCommon_ObjectRefArray* second);
  // The values of the inspection put in the parameters read (settings_ in id order).
  HRESULT ReadValues(LONG inspectionId);
  // The setting of the last reading with this id, or null.
  const Setting* FindSetting(LONG id) const;
  HRESULT CollectValues(IUnknown* params, std::vector<Value>& values);
  HRESULT StoreValues(LONG inspectionId, const std::vector<Value>& values);
  HRESULT Recalculate(LONG inspectionId);
  // The database id of the object's link source (the settings it stands for), or of the object
  // itself when it has none; with ownKey, of the object itself always.
  bool DatabaseKey(const OBJID& id, LONG* key, bool ownKey = false) const;

  qx::ComPtr<IObjectContainer> container_;
  qx::ComPtr<IDBConnectionSource> connectionSource_;
  qx::ComPtr<IARVConnection> connection_;
  qx::ComPtr<IODRefDataDescShortSymbol> firstUnits_;  // the units of the first array (key 13)
  qx::ComPtr<IODRefDataDescShortSymbol> allUnits_;
  OBJID machine_ = INVALID_OBJID;
  LONG machineKey_ = 0;
  bool bound_ = false;
  // The last listing's machine events and their times, in the listing's order.
  std::vector<std::pair<LONG, FILETIME>> eventTimes_;
  std::vector<Setting> settings_;                  // the settings read last, in id order
  ULONG lastCounts_[2] = {};                       // the last reading's parameters in each array
};

}  // namespace surveyedit
