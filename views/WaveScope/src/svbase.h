// The signal viewers' shared routines: filling the signal view control's data tree (machines,
// elements, points, sigs with their run speeds, band lines and synchronous data) and moving
// the control's settings images: the view settings per user in the registry ("SignalViewerCfg"),
// the user settings as a byte array in an object's user properties.
//
// Every routine answers E_INVALIDARG for a missing argument and reports every other failure with
// ReportHResultError before returning it.
#pragma once

#include "qxfwui/viewerreport.h"

#include <cstdint>
#include <vector>

#include "Zelt_SVO/Zelt_SVO.h"
#include "qx/comptr.h"

struct IObjectContainer;
struct IUserPropStorage;
struct IZeltCommon_ObjectRefArray;
struct ISgnView_SignalData;

namespace wavescope {

// A call that succeeded without handing out its interface counts as a failure (the pages'
// shared check, and the same for a raw pointer the call filled).
using ::Present;
template <class T>
HRESULT Present(HRESULT hr, T* const* pp) {
  return SUCCEEDED(hr) && !(pp && *pp) ? E_NOINTERFACE : hr;
}

// The registry value of the view settings (HKEY_CURRENT_USER, the work key).
inline constexpr char16_t kViewSettingsValue[] = u"SignalViewerCfg";

// S_FALSE when nothing is stored; else the control's answer.
HRESULT LoadViewSettings(IZelt_SignalViewObject* control);
HRESULT SaveViewSettings(IZelt_SignalViewObject* control);
HRESULT LoadUserSettings(IZelt_SignalViewObject* control, IUserPropStorage* storage);
HRESULT SaveUserSettings(IZelt_SignalViewObject* control, IUserPropStorage* storage);
// The container's system of units and the dB references of the three vibration kinds.
HRESULT SetUnitsAndReferences(IZelt_SignalViewObject* control, IObjectContainer* container);

// S_OK when both name one signal (equal EventId and ContextId), S_FALSE when not.
HRESULT SameSignalAttributes(IZeltDict_DataAttributes* a, IZeltDict_DataAttributes* b);
// The Ident of the Description of a property object (IZeltDict_StructProp).
HRESULT GetStructIdent(IUnknown* props, LONG* ident);
HRESULT CopyMachineHeader(ISvo_Machine* source, ISvo_Machine* target);
// S_FALSE when found, S_OK when added.
HRESULT FindOrAddMachine(IZelt_SignalViewObject* control, ISvo_Machine* source, ISvo_Machine** machine);
HRESULT FindOrAddElement(ISvo_Machine* machine, IZeltDict_MachineElementProp* settings, ISvo_Element** element);
HRESULT FindOrAddPoint(ISvo_Element* element, IZeltDict_PointProp* settings, ISvo_Point** point);
// S_FALSE when the element or point already has its descriptions.
HRESULT FillElementRunSpeeds(ISvo_Element* element, IZeltCommon_ObjectRefArray* sources);
HRESULT FillPointBands(ISvo_Point* point, IZeltCommon_ObjectRefArray* bands);
HRESULT FillSignalRunSpeeds(ISvo_Signal* signal, IZeltCommon_ObjectRefArray* sources);
// A run speed given in a unit of rotation, in hertz: rpm and cpm divided by 60 through the
// mathematics library's ConvertUnits; a unit its table does not convert (Hz, rps) stays as given.
HRESULT RunSpeedInHertz(LONG unit, FLOAT* value);
// Adds the synchronous data 1 to 3 that the signal data holds to the wave's list.
HRESULT CopyWaveSynchro(ISgnView_SignalData* data, ISvo_Wave* wave);
// S_FALSE when the point already shows the signal.
HRESULT AddDictionarySignal(ISvo_Point* point, IUnknown* object, bool withRunSpeeds);
// S_OK with the point's signal array and the index, S_FALSE when the control has no such signal.
HRESULT FindSignalInView(IZelt_SignalViewObject* control, IZeltDict_DataAttributes* attributes,
                         ISvo_SignalArray** sigs, ULONG* index);

// A new data id for AddDictionarySignal: the milliseconds since the system started, never equal
// to or below the last one handed out in this process.
LONG NextDataId();

}  // namespace wavescope
