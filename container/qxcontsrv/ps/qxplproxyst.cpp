// qxpl_proxyst: the proxies and stubs of the interfaces a workstation reaches through the
// objects of a container served by another process: the objects' data storages, event logs,
// reference data, user properties, texts, event log settings, panels and helper objects, the
// plants root's inspection schedule, their data events, the support classes the tree editor
// drives (structure export and import, the minimal container, the band recalculation, routes),
// the database objects of the archive (values, events, their iterators, the container's units,
// time ranges and base values), the file transfer objects that the structure export and import
// pass, and the reference collections' bulk access that the pages of references use (with a model
// variable's change of source that the frequency page saves through it). Generated from the
// headers at build time (IFileTransferSync and IObjectRefCollectionInit by hand:
// filetransferremote.cpp, objrefremote.cpp); registered by interface (ProxyStubClsid32).
#include "SurveyGather/SurveyGather.h"
#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "qx/proxystub.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/parts.h"
#include "qxbasecf/qxbasecf.h"
#include "qxbasecf/userprop.h"
#include "qxclass/nodes.h"
#include "qxclass/qxclass.h"
#include "qxcollectors/portabledev.h"
#include "qxcollectors/statdevice.h"
#include "qxcontsup/qxcontsup.h"
#include "qxcontsup/recalcbands.h"
#include "qxcontsup/route.h"
#include "qxcontsup/txtstruct.h"
#include "qxdbobj/dbservices.h"
#include "qxdbobj/qxdbobj.h"
#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"

void registerObjectRemoting();
void registerFileTransferRemoting();
void registerObjRefCollectionRemoting();

namespace {

// The class of the library is the first interface's IID.
const qx::remote::ProxyStubInterface kObjectInterfaces[] = {
    {&IID_ITrendDataIterator, u"ITrendDataIterator"},
    {&IID_IDBDataValue, u"IDBDataValue"},
    {&IID_IDBPointEvent, u"IDBPointEvent"},
    {&IID_IDBEventLink, u"IDBEventLink"},
    {&IID_IDBMachineEvent, u"IDBMachineEvent"},
    {&IID_IDBMachineValue, u"IDBMachineValue"},
    {&IID_IQX_SystemOfUnits, u"IQX_SystemOfUnits"},
    {&IID_IInspTimeRange, u"IInspTimeRange"},
    {&IID_IMeasTimeRange, u"IMeasTimeRange"},
    {&IID_ICalcBaseParam, u"ICalcBaseParam"},
    {&IID_IDataStorage, u"IDataStorage"},
    {&IID_IWriteEventLog, u"IWriteEventLog"},
    {&IID_IReadEventLog, u"IReadEventLog"},
    {&IID_IQueryRefData, u"IQueryRefData"},
    {&IID_IObjectInterface, u"IObjectInterface"},
    {&IID_IShortcut, u"IShortcut"},
    {&IID_IEventHandler, u"IEventHandler"},
    {&IID_IEventSource, u"IEventSource"},
    {&IID_IEventSourceInfo, u"IEventSourceInfo"},
    {&IID_IRecalcBands, u"IRecalcBands"},
    {&IID_IExportStruct, u"IExportStruct"},
    {&IID_IImportStruct, u"IImportStruct"},
    {&IID_IStructExportNewFile, u"IStructExportNewFile"},
    {&IID_IQXMinimizeContainer, u"IQXMinimizeContainer"},
    {&IID_IRouteTransducer, u"IRouteTransducer"},
    {&IID_IRouteRotate, u"IRouteRotate"},
    {&IID_IRouteSynchroPoints, u"IRouteSynchroPoints"},
    {&IID_IFileTransferSync, u"IFileTransferSync"},
    {&IID_IFileTransferAsync, u"IFileTransferAsync"},
    {&IID_IUserPropStorage, u"IUserPropStorage"},
    {&IID_IUnknownContainerObject, u"IUnknownContainerObject"},
    {&IID_ICollectorStatDevice, u"ICollectorStatDevice"},
    {&IID_IScheduledInspConfig, u"IScheduledInspConfig"},
    {&IID_ITextProperty, u"ITextProperty"},
    {&IID_IEventLogConfig, u"IEventLogConfig"},
    {&IID_IObjectRefCollectionInit, u"IObjectRefCollectionInit"},
    {&IID_IVariableChanging, u"IVariableChanging"},
    {&IID_IPanelObject, u"IPanelObject"},
};

void registerObjectLibrary() {
  registerObjectRemoting();
  registerFileTransferRemoting();
  registerObjRefCollectionRemoting();
}

}  // namespace

// What these interfaces carry by value is read only once the classes' libraries have put them on
// the value-object allow-list. The container's own templates, reference tables and value arrays
// come with the container's remoting (qxcontremote loads qxdatcls, ZeltValueObjects and
// ValueObjects). Loaded with this library: the templates that IDataStorage hands out for the
// classes of other libraries (an online device's of SurveyGatherDO, a portable collector's of
// FieldUnitsDO, a trend parameter's properties of the domain dictionary), which the pages of a
// workstation on a served container read before any proxy of those classes' own interfaces has
// loaded their libraries, and the error object a stationary device's collection hands its sink
// when it fails (ZeltCommon_HelperCls).
QX_PROXY_STUB_LIBRARY(registerObjectLibrary, IID_ITrendDataIterator, kObjectInterfaces, &CLSID_OnLineDeviceTemplate,
                      &CLSID_QXPortableDevTemplate, &CLSID_ParamProp, &CLSID_TARVErrorInfo)
