// The measurement-points grid page (TPointsGrid): shows the points of a machine element model,
// a machine, a model, a point, a route or a portable device in the machine editor grid of
// TPointsGridForm, and lets the user edit the points of a machine element model.
//
// Loading turns the plant model of the container into grid elements and points. Every grid
// point keeps the OBJIDs of the container objects it came from as user data (20 bytes for a
// single-channel point, 60 bytes for a two-channel point: channel 1, channel 2, the
// multi-channel point), every control parameter 40 bytes (the band object of channel 1, of
// channel 2; an unused slot holds the empty OBJID of 20 zero bytes, not INVALID_OBJID), so that
// saving finds the object behind every cell.
//
// The route editor page derives from TPointsGrid: IsObjectAccepted, CreateGridForm,
// GetGridEditedOBJID, FillGrid and ClearGrid are its hooks, in this order.
#pragma once

#include <string>
#include <vector>

#include "RigEditor/rigeditor.h"
#include "hrcheck.h"
#include "pages.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qxcont/records.h"

struct SPECTRUMREC_tag;
struct PARAMREGIONREC_tag;

// The grid's state callback as the page keeps it: the editor's IMachineCallback and the
// grid-changed flag. Slots 8 and 9 read and set the flag.
struct ICB_obj : IMachineCallback {
  STDMETHOD_(BOOL, GetChanged)() PURE;
  STDMETHOD(SetChanged)(QX_IN BOOL changed) PURE;

 protected:
  ~ICB_obj() = default;
};
QX_DECLARE_IID(ICB_obj, 0x5C0E1B52, 0x7A43, 0x4D1E, 0x9B, 0x61, 0x3F, 0x2D, 0x84, 0x0C, 0x6E, 0x91);
QX_INTERFACE_BASES(ICB_obj, IMachineCallback, IDispatch);

namespace pageviewers {

class TPointsGridForm;

// The three page classes of the points grid.
inline constexpr GUID CLSID_PointPropViewerPG = {0xCCED222D, 0xCBB6, 0x41C7, {0xA9, 0x23, 0x53, 0x6D, 0xE1, 0x75, 0x64, 0xBC}};
inline constexpr GUID CLSID_ElemPointsViewer = {0x6023EB2E, 0xDDC3, 0x4320, {0xAE, 0xFD, 0x13, 0xD1, 0xC7, 0x7A, 0x3D, 0x8E}};
inline constexpr GUID CLSID_ElemPointsEditor = {0xA390E798, 0xA21F, 0x464F, {0x9E, 0x3A, 0xFF, 0xC0, 0x90, 0xDB, 0x83, 0xC7}};

inline constexpr UINT IDS_GRID_MEASUREMENT_POINTS = 2151;     // "Measurement Points"
inline constexpr UINT IDS_POINT_EDITOR_WARNING = 17031;  // the data-loss warning

// The registry key and value of the warning's "Don't tell me again" (below the work key).
inline constexpr char16_t kEditorWarningsKey[] = u"EditorWarningsOff";
inline constexpr char16_t kPointEditorEnterValue[] = u"PointEditorEnter";

// An element model with this flag is shown read-only.
inline constexpr DWORD kElemReadOnlyFlag = 0x80000;

// Codes the grid raises itself.
inline constexpr HRESULT kHrFileNotFound = static_cast<HRESULT>(0x80070002u);
inline constexpr HRESULT kHrBadEnvironment = static_cast<HRESULT>(0x8007000Au);
inline constexpr HRESULT kHrBadFormat = static_cast<HRESULT>(0x8007000Bu);
inline constexpr HRESULT kHrBadLength = static_cast<HRESULT>(0x80070018u);
inline constexpr HRESULT kHrBufferOverflow = static_cast<HRESULT>(0x8007006Fu);

// Device type codes of the grid (m_DeviceType); -1 (a machine without model) is kNoMachineModel.
inline constexpr LONG kDeviceUnknown = 0;
inline constexpr LONG kDeviceGeneral = 2;
inline constexpr LONG kDevicePCX25 = 3;
inline constexpr LONG kDevicePCX45 = 4;
inline constexpr LONG kDeviceDRK210 = 9;
inline constexpr LONG kDeviceDRK220 = 10;
inline constexpr LONG kDeviceDRK740 = 11;

// The device classes that hold routes with their device type codes, in the order the device above a
// route is looked for: the portable devices, then the listener of data senders, whose route is of
// the general type (its senders measure any machine).
struct DeviceClassKind {
  const GUID* clsid;
  LONG kind;
};
extern const DeviceClassKind kDeviceClassKinds[6];
// The device type code of a device class that holds routes (PCX-25 3, PCX-45 4, DRK-210 9, DRK-220
// 10, DRK-740 11, the listener 2), kDeviceUnknown for any other class.
LONG DeviceKindOfClass(const GUID& clsid);

// The empty OBJID of an unused user-data slot: 20 zero bytes.
inline constexpr OBJID kEmptyObjid = {{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, 0};

// The callback object of a grid: the editor's state changes 2 to 8 (point added, deleting,
// changed, control added, controls added, deleting, changed) set the changed flag. The object
// given with a state is the control's reference, released here. S_OK for state 2 only.
class ME_callback_obj : public qx::ComObject<ME_callback_obj, ICB_obj> {
 public:
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT StateChanged(ULONG state, IDispatch* pObject) override;
  BOOL GetChanged() override { return m_bChanged; }
  HRESULT SetChanged(BOOL changed) override {
    m_bChanged = changed ? TRUE : FALSE;
    return S_OK;
  }

 protected:
  BOOL m_bChanged = FALSE;
};

// The text of a rotation variable name " N %u" read in the C library's way (leading blanks,
// "N", blanks, an unsigned number); false when it does not match.
bool ParseRotationName(const std::u16string& name, ULONG* number);
// A band's central frequency text: " %f" (Hz) gives kind 2, " $%f * N%u" kind 3 with its
// rotation number; 0 when neither matches.
int ParseCentralFrequency(const std::u16string& text, float* value, ULONG* rotation);

// The central frequency text a band stores: "%g" for kind 2 (Hz), "$%g*N%u" for kind 3 (a
// multiple of a rotation; empty for rotation 0), empty for kind 0; in the C locale.
std::u16string FormatCentralFrequency(ULONG kind, float value, ULONG rotation);

class TPointsGrid : public TPageBase {
 public:
  explicit TPointsGrid(IUnknown* outer = nullptr);
  ~TPointsGrid() override;

  // ---- TBaseViewer ----
  HRESULT Command(DWORD dwCode) override;
  HRESULT LoadData() override;
  HRESULT SaveData() override;
  // SaveData has told the user already.
  void ShowSaveError(HRESULT) override {}

  // ---- hooks of the route editor ----
  virtual bool IsObjectAccepted(const OBJID& /*objid*/) { return true; }
  virtual TPointsGridForm* CreateGridForm();
  virtual OBJID GetGridEditedOBJID() { return m_objid; }
  virtual void FillGrid(bool loadRotationNumbers);
  virtual void ClearGrid();

  bool IsReadOnly();
  // IsReadOnly where a stopped check must not end the caller: read-only when it cannot be told.
  bool ReadOnlyQuiet();
  void DetectDeviceType();

  // ---- accessors ----
  TPointsGridForm* GridForm() const { return m_pGridForm; }
  LONG DeviceType() const { return m_DeviceType; }
  ULONG EditMode() const { return m_EditMode; }
  ICB_obj* Callback() const { return m_pCallback.get(); }
  IObjectContainer* Container() const { return m_pContainer; }
  bool Modified() const { return m_bModified != 0; }

  // ---- container queries (failures through the check) ----
  bool FindAncestorOfClass(const OBJID& object, const GUID& clsid, OBJID* found);
  bool CollectChildrenOfClass(const OBJID& object, const GUID& clsid, std::vector<OBJID>& out, bool deep);
  bool CollectChildren(const OBJID& object, std::vector<OBJID>& ids, std::vector<GUID>* classes);
  GUID ObjectClass(const OBJID& object);
  std::u16string GetObjectNameBstr(const OBJID& object);
  // The object's template of that interface (null when it cannot be had; reported).
  qx::ComPtr<IUnknown> OpenTemplate(const OBJID& object, REFIID iid, bool check = true);

  // ---- user data ----
  bool GetParameterObjid(IParameter* parameter, ULONG slot, OBJID* objid);
  void SetParameterObjid(IParameter* parameter, const OBJID& objid, ULONG slot);
  // Reads the point's OBJIDs (at most three) into ids; the count, 0 for none or a bad length.
  ULONG PointObjidCount(IPoint* point, OBJID ids[3]);

  // ---- loading the structure ----
  qx::ComPtr<IElement> LoadElement(IElementArray* elements, const OBJID& elemModel, bool withPoints);
  void LoadElements(IElementArray* elements, const OBJID& parent);
  qx::ComPtr<IElement> GetOrCreateGridElement(IElementArray* elements);
  qx::ComPtr<IPoint> LoadPoint(IElement* element, const OBJID& point);
  qx::ComPtr<IPoint> LoadMultiChannelPoint(IElement* element, const OBJID& point);
  void LoadPointHeader(IPoint* point, ULONG channel, const OBJID& object);
  void LoadRotationNumbers();
  void EnsureModelVariables(ULONG count);
  // The element model of the shown object: itself, its ancestor, or the first in its subtree.
  bool FindElementModel(const OBJID& start, OBJID* model);

  // ---- loading the measurement settings ----
  void LoadPointMeasurement(IPoint* point, const OBJID& object, ULONG channel);
  void LoadWaveSignal(IPoint* point, const OBJID& wave);
  void LoadParamSignal(IPoint* point, const OBJID& parameter);
  void LoadSpectrumSignal(IPoint* point, const OBJID& spectrum, bool envelope);
  void AddLevelParameter(IPoint* point, const OBJID& parameter);
  void LoadBandParameters(IPoint* point, const OBJID& measurement, ULONG channel);
  void LoadBandParameter(IParameter* parameter, const OBJID& band, ULONG channel);
  bool ReadRegionRecord(const OBJID& object, const GUID& regionClass, PARAMREGIONREC_tag* record);
  void ApplySetpointRegions(IParameter* parameter, const OBJID& object);

  // ---- saving ----
  void SaveGrid();
  void SaveElement(IElement* element, const OBJID& elemModel);
  bool DeleteRemovedPoints(const OBJID& elemModel, IPointArray* points);
  void RenamePoints(const OBJID& elemModel, IPointArray* points);
  bool CreateNewPoints(const OBJID& elemModel, IPointArray* points);
  void ReorderPoints(const OBJID& elemModel, IPointArray* points);
  void RenumberLinkedPoints(const OBJID& elemModel);
  void RenumberPoints(const OBJID& parent);
  void SavePoint(IPoint* point);
  void SavePointSettings(IPoint* point, ULONG channel, const OBJID& objid);
  void SaveChannelSignal(IPoint* point, const OBJID& channelPoint, ULONG channel);
  // The one child of that class below the parent; INVALID_OBJID when it could not be made.
  OBJID EnsureSingleChild(IPoint* point, const GUID& clsid, UINT nameId, const OBJID& parent);
  void SaveWaveSettings(IPoint* point, const OBJID& wave, const OBJID& bandsSet);
  void SaveSpectrumSettings(IPoint* point, const OBJID& spectrum);
  void SaveParameterSettings(IPoint* point, const OBJID& parameter);
  void SaveBands(IPoint* point, const OBJID& holder, ULONG channel);
  void SaveBandSettings(IParameter* parameter, const OBJID& band);
  void SaveRegions(IParameter* parameter, const OBJID& holder);
  void SaveParameterRegions(IPoint* point, const OBJID& parameter);
  // A child named with the resource string; INVALID_OBJID when it could not be made.
  OBJID CreateNamedChild(const OBJID& parent, const GUID& clsid, UINT nameId);
  // The short text of a direction code from the reference data; empty (reported) when none.
  std::u16string DirectionName(ULONG code);
  static std::u16string NewGuidString();

  // ---- route points ----
  HRESULT AddPointsToGrid(const std::vector<OBJID>& points);
  int CollectGridPointObjids(std::vector<OBJID>& points);
  HRESULT FindMachineAndElement(const OBJID& object, OBJID* machine, OBJID* element);
  std::u16string MachineElementName(const OBJID& machine, const OBJID& element);

 protected:
  void FillForPoint(IElementArray* elements, bool multiChannel);
  void FillForModel(IElementArray* elements);
  void FillForRoute();
  void FillForDevice(IElementArray* elements);
  void CollectRouteObjects(std::vector<OBJID>& out);
  void DestroyGridForm();
  void WarnDataLoss();

  TPointsGridForm* m_pGridForm = nullptr;
  LONG m_DeviceType = 0;
  ULONG m_EditMode = 0;
  qx::ComPtr<ICB_obj> m_pCallback;
};

}  // namespace pageviewers
