// CurveViewDAO: the data access objects of the trend views (family finder, trends tree, point
// and children trend sources).
#pragma once

#include <string>
#include <vector>

#include "arvdb/arvdb.h"
#include "qx/comptr.h"
#include "qxbasecf/qxbasecf.h"
#include "qxcont/objcont.h"
#include "qxdao/boundobject.h"
#include "qxdao/curveview.h"
#include "qxfw/unknown.h"

struct IODRefDataDescShortSymbol;
struct IDBConnectionSource;
struct IZeltCommon_ObjectRefArray;

namespace qx::dao {
class MessageModules;
}

// What the library gives its objects: the text locale and language chosen at start-up and the
// message modules.
struct CurveViewServerContext {
  LCID textLocale;
  LANGID language;
  qx::dao::MessageModules* modules;
};
// The library's own context (start-up runs on the first call).
const CurveViewServerContext& CurveViewServer();

// The language asked of the reference data: the chosen language, else the text locale.
DWORD ReferenceLanguage(const CurveViewServerContext& context);

// ---- Family finder ----
struct FamilyFinderInterfaces : IQXPL_RazAdid_FamilyFinder, IObjectInterfaceInit {};

class TQXPL_FamilyFinderDAO final : public TUnknownT<TUnknown, FamilyFinderInterfaces> {
 public:
  explicit TQXPL_FamilyFinderDAO(IUnknown* pUnkOuter, const CurveViewServerContext& context = CurveViewServer());
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT SetContainer(IObjectContainer* pContainer) override;
  HRESULT SetObject(IUnknownContainerObject* pObject) override;
  HRESULT SetReserved(IUnknown*) override { return S_OK; }

  HRESULT FindFamilies(const OBJID* pNode, IUnknown** ppFamilies) override;
  HRESULT DeleteFamily(OBJID family) override;
  HRESULT CreateFamily(BSTR name, OBJID* pFamily) override;

 private:
  HRESULT ListFamilies(const OBJID& node, IZeltCommon_ObjectRefArray* result);

  const CurveViewServerContext& context_;
  IObjectContainer* m_pContainer = nullptr;     // its owner outlives the object: no reference
  IUnknownContainerObject* m_pObject = nullptr;  // no reference, as the container
  OBJID m_object{};
  OBJID m_folder{};  // the families folder, all zero until found or created
};

// ---- Trends tree ----
struct TrendsTreeInterfaces : IQXPL_RazAdid_TrendsTree, IObjectInterfaceInit {};

class TQXPL_TrendsTreeDAO final : public TUnknownT<TUnknown, TrendsTreeInterfaces> {
 public:
  explicit TQXPL_TrendsTreeDAO(IUnknown* pUnkOuter);
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;

  HRESULT SetContainer(IObjectContainer* pContainer) override;
  HRESULT SetObject(IUnknownContainerObject* pObject) override;
  HRESULT SetReserved(IUnknown*) override { return S_OK; }

  HRESULT GetTree(const OBJID* pNode, IUnknown** ppRoot) override;

  // One node of the class template: a class, whether it may be picked, and its children kept
  // newest first.
  struct TemplateNode {
    CLSID clsid;
    bool selectable;
    std::vector<TemplateNode> children;  // newest first
  };
  const std::vector<TemplateNode>& classTemplate() const { return m_template; }

  // What the walk knows of an object: its class, first name and second name.
  struct ObjectFacts {
    OBJID objid;
    CLSID clsid;
    std::u16string name, secondName;
  };

 private:
  HRESULT Walk(const ObjectFacts& object, ISelectorTreeNode* node, const std::vector<TemplateNode>* level);
  HRESULT NodeData(const ObjectFacts& object, IUnknown** ppData);

  IObjectContainer* m_pContainer = nullptr;
  qx::ComPtr<IClassEnumerator> m_classes;
  OBJID m_object{};
  std::vector<TemplateNode> m_template;  // top level
};

// ---- Point trend source ----
struct PointTrendsInterfaces : IQXPL_RazAdid_PointTrendsSource, IObjectInterfaceInit {};

class TQXPL_PointTrendsSourceDAO final : public TUnknownT<TUnknown, PointTrendsInterfaces> {
 public:
  explicit TQXPL_PointTrendsSourceDAO(IUnknown* pUnkOuter, const CurveViewServerContext& context = CurveViewServer());
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;

  HRESULT SetContainer(IObjectContainer* pContainer) override;
  HRESULT SetObject(IUnknownContainerObject* pObject) override;
  HRESULT SetReserved(IUnknown* pReserved) override;

  HRESULT GetPointTrends(IQXPL_ValueObjects_OBJID* pPoint, IZeltCommon_ObjectRefArray** ppTrends) override;

  // The phase settings of a point (:p1) with stored values, when the point has events at the
  // machine (:p2).
  static const char16_t* PhaseKeysQuery();
  IUnknown* reserved() const { return m_reserved; }

 private:
  HRESULT ReadPhaseKeys(const OBJID& point);

  const CurveViewServerContext& context_;
  IObjectContainer* m_pContainer = nullptr;
  IUnknown* m_pObject = nullptr;
  IUnknown* m_reserved = nullptr;  // stored once, never read
  bool m_reservedSet = false;
  qx::ComPtr<IODRefDataDescShortSymbol> m_frequencyUnits;
  std::vector<DWORD> m_phaseKeys;
  qx::ComPtr<IDBConnectionSource> m_connectionSource;
  qx::ComPtr<IARVConnection> m_connection;
};

// ---- Children trend source ----
struct ChildrenTrendsInterfaces : IQXPL_RazAdid_ChildrenTrendsSource, IObjectInterfaceInit {};

class TQXPL_ChildrenTrendsSourceDAO final : public TUnknownT<TUnknown, ChildrenTrendsInterfaces> {
 public:
  explicit TQXPL_ChildrenTrendsSourceDAO(IUnknown* pUnkOuter);
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;

  HRESULT SetContainer(IObjectContainer* pContainer) override;
  HRESULT SetObject(IUnknownContainerObject* pObject) override;
  HRESULT SetReserved(IUnknown*) override { return S_OK; }

  HRESULT GetChildrenTrends(IQXPL_ValueObjects_OBJID* pNode, IZeltCommon_ObjectRefArray** ppTrends) override;

 private:
  HRESULT AppendGroup(const OBJID& parent, const CLSID& clsid, IZeltCommon_ObjectRefArray* result);
  HRESULT AppendTagged(const OBJID& object, const std::u16string& icon, IZeltCommon_ObjectRefArray* result);

  IObjectContainer* m_pContainer = nullptr;
  qx::ComPtr<IClassEnumerator> m_classes;
  IUnknown* m_pObject = nullptr;
};

namespace curveview {
// The icon text of an object: its own second name when it has one, else its class's registered
// icon text; the part after the first comma ("library,resource"), or the whole text without one.
HRESULT IconText(IObjectContainer* container, IClassEnumerator* classes, const OBJID& object, std::u16string& icon);
// The same from the object's class and second name already read.
std::u16string IconTextOf(IClassEnumerator* classes, const CLSID& clsid, const std::u16string& secondName);
// The database key of an object (GetObjectsInfo with the class and tag); false without one.
bool DatabaseKey(IObjectContainer* container, const OBJID& object, DWORD* key);
// The object a data access object is bound to (IObjectInterfaceInit::SetObject): its container
// object interface and its identifier. E_INVALIDARG without an object, E_FAIL without an id.
using qx::dao::BoundObject;
}  // namespace curveview

// ---- Trend set preparation ----
struct TrendSetsInterfaces : IQXPL_RazAdid_TrendSetsPreparation, IObjectInterfaceInit {};

class TQXPL_TrendSetsPreparationDAO : public TUnknownT<TUnknown, TrendSetsInterfaces> {
 public:
  explicit TQXPL_TrendSetsPreparationDAO(IUnknown* pUnkOuter,
                                         const CurveViewServerContext& context = CurveViewServer());
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;

  HRESULT SetContainer(IObjectContainer* pContainer) override;
  HRESULT SetObject(IUnknownContainerObject* pObject) override;
  HRESULT SetReserved(IUnknown* pReserved) override;

  HRESULT PrepareTrendSets(LONG familyId, LPCWSTR name, IZeltCommon_ObjectRefArray* trends, IIntArray** ppBands,
                           REFIID riid, void** ppv) override;

  // One source's trend with its tag header and samples: 0 with samples, 1 without, negative on
  // failure. The interface id is not read. *smallest > *largest when no sample was read.
  virtual HRESULT BuildTrend(const OBJID& source, REFIID riid, ITrend** ppTrend, LONG* unit, float* smallest,
                             float* largest);

  // The text of a unit code: its abbreviation in the reference list, else "[code]".
  std::u16string UnitName(LONG code) const;
  bool hasFilter() const { return static_cast<bool>(m_filter); }

 private:
  HRESULT BuildFilter();

  const CurveViewServerContext& context_;
  IObjectContainer* m_pContainer = nullptr;
  IUnknown* m_pObject = nullptr;
  IUnknown* m_reserved = nullptr;
  bool m_reservedSet = false;
  qx::ComPtr<IODRefDataDescShortSymbol> m_units;
  qx::ComPtr<IUnknown> m_filter;
  HRESULT m_filterResult = E_UNEXPECTED;  // why there is no filter
  DWORD m_sourceKey = 0;
};
