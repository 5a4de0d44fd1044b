// Dispatch tables of the machine data objects. Name and Description carry the ids 1 and 2, GetSize
// and DeleteAt of the arrays 1 and 2; the members an interface adds after them start at 5, those
// of an interface derived from IDispatch alone at 1. The user-data members pass raw bytes and are
// reached through the interface table only.
#include "machine.h"

namespace rigeditor {

namespace {

// T must be the class whose table is being built, since the member pointers handed to get, put and
// method are its own.
template <class T>
using B = qx::DispBuilder<T>;

// Makes the two entries of a read-write property under one id; automation tells a read from a
// write by the flags of the call, not by the number. QX_ME_PROP(CTransModel, ModelID, 1) pastes
// the name into get_ModelID and put_ModelID and turns it into the literal u"ModelID". Both members
// must exist in T, so a property with only one of them needs a plain get or put entry.
#define QX_ME_PROP(T, name, id) B<T>::get<&T::get_##name>(u## #name, id), B<T>::put<&T::put_##name>(u## #name, id)

// Automation callers may keep an id instead of the name, so an entry keeps its number for good and
// a new one takes the next free id, here 8.
constexpr auto kTransModelTable = qx::makeDispTable<CTransModel>(
    QX_ME_PROP(CTransModel, ModelID, 1), QX_ME_PROP(CTransModel, TypeName, 2),
    QX_ME_PROP(CTransModel, SensitivityUnit, 3), QX_ME_PROP(CTransModel, SensorUnit, 4),
    QX_ME_PROP(CTransModel, SensitivityDef, 5), QX_ME_PROP(CTransModel, DisplacementDef, 6),
    QX_ME_PROP(CTransModel, SerialNumberDef, 7));

// Serves the arrays that offer just these four members; ItemI is the interface of their items. Add
// and GetAt go through dispOut and dispOutArg because their typed out-pointer has to become an
// IDispatch** for a late-bound caller.
template <class T, class ItemI>
constexpr auto arrayTable() {
  // B<T> depends on T here, so the template keyword is needed before method, and again before
  // dispOut and dispOutArg inside the member pointers.
  return qx::makeDispTable<T>(B<T>::template method<&T::GetSize>(u"GetSize", 1),
                              B<T>::template method<&T::DeleteAt>(u"DeleteAt", 2),
                              B<T>::template method<&T::template dispOut<ItemI, &T::Add>>(u"Add", 5),
                              B<T>::template method<&T::template dispOutArg<ItemI, &T::GetAt, LONG>>(u"GetAt", 6));
}

// Written out instead of taken from arrayTable because of the fifth member, GetByType. The last
// argument of dispOutArg is the type of the value passed in: LONG for GetAt, ULONG for GetByType.
constexpr auto kTransModelArrayTable = qx::makeDispTable<CTransModelArray>(
    B<CTransModelArray>::method<&CTransModelArray::GetSize>(u"GetSize", 1),
    B<CTransModelArray>::method<&CTransModelArray::DeleteAt>(u"DeleteAt", 2),
    B<CTransModelArray>::method<&CTransModelArray::dispOut<ITransModel, &CTransModelArray::Add>>(u"Add", 5),
    B<CTransModelArray>::method<&CTransModelArray::dispOutArg<ITransModel, &CTransModelArray::GetAt, LONG>>(
        u"GetAt", 6),
    B<CTransModelArray>::method<&CTransModelArray::dispOutArg<ITransModel, &CTransModelArray::GetByType, ULONG>>(
        u"GetByType", 7));

// The interface named here must be the one that Add and GetAt hand out, or the calls inside
// dispOut and dispOutArg do not compile.
constexpr auto kParameterArrayTable = arrayTable<CParameterArray, IParameter>();
constexpr auto kPointArrayTable = arrayTable<CPointArray, IPoint>();
constexpr auto kElementArrayTable = arrayTable<CElementArray, IElement>();

using PA = B<CParameter>;
// Ids 3 and 4 have no entry here. GetChanged and SetChanged are two methods with an id each, not a
// property sharing one, so a script calls them as functions.
constexpr auto kParameterTable = qx::makeDispTable<CParameter>(
    QX_ME_PROP(CParameter, Name, 1), QX_ME_PROP(CParameter, Description, 2),
    PA::method<&CParameter::GetChanged>(u"GetChanged", 5), PA::method<&CParameter::SetChanged>(u"SetChanged", 6),
    QX_ME_PROP(CParameter, BandParam, 7), QX_ME_PROP(CParameter, UnitType, 8),
    QX_ME_PROP(CParameter, HighFrequency, 9), QX_ME_PROP(CParameter, CentralFrequency, 10),
    QX_ME_PROP(CParameter, CentralFrequencyN, 11), QX_ME_PROP(CParameter, LowFrequency, 12),
    QX_ME_PROP(CParameter, Calculated, 13), QX_ME_PROP(CParameter, HighAlarmLevel, 14),
    QX_ME_PROP(CParameter, HighWarningLevel, 15), QX_ME_PROP(CParameter, LowWarningLevel, 16),
    QX_ME_PROP(CParameter, LowAlarmLevel, 17), QX_ME_PROP(CParameter, LevelD, 18), QX_ME_PROP(CParameter, LevelS, 19),
    QX_ME_PROP(CParameter, TimeInterval, 20), PA::method<&CParameter::ControlMask>(u"ControlMask", 21),
    PA::method<&CParameter::ClearControlMask>(u"ClearControlMask", 22), QX_ME_PROP(CParameter, CentralFreqType, 23),
    QX_ME_PROP(CParameter, BandRangesType, 24));

using FI = B<CFilter>;
constexpr auto kFilterTable =
    qx::makeDispTable<CFilter>(QX_ME_PROP(CFilter, Type, 1), QX_ME_PROP(CFilter, CentralFrequency, 2));

using SI = B<CSignal>;
// GetFilter has no argument besides its out-pointer, so dispOut is enough: it calls the member
// with an IFilter** and passes the result on as IDispatch*.
constexpr auto kSignalTable = qx::makeDispTable<CSignal>(
    QX_ME_PROP(CSignal, SignalType, 1), QX_ME_PROP(CSignal, UnitType, 2), QX_ME_PROP(CSignal, Samples, 3),
    QX_ME_PROP(CSignal, HighFrequency, 4), QX_ME_PROP(CSignal, LowFrequency, 5), QX_ME_PROP(CSignal, AverageType, 6),
    QX_ME_PROP(CSignal, AverageCount, 7), QX_ME_PROP(CSignal, AverageSync, 8),
    QX_ME_PROP(CSignal, SpectrumWindow, 9), QX_ME_PROP(CSignal, SpectrumAveraging, 10),
    QX_ME_PROP(CSignal, SpectrumSync, 11), QX_ME_PROP(CSignal, Lines, 12), QX_ME_PROP(CSignal, OverlapPercent, 13),
    SI::method<&CSignal::dispOut<IFilter, &CSignal::GetFilter>>(u"GetFilter", 14));

constexpr auto kTransducerTable = qx::makeDispTable<CTransducer>(
    QX_ME_PROP(CTransducer, ModelID, 1), QX_ME_PROP(CTransducer, SensitivityVal, 2),
    QX_ME_PROP(CTransducer, DisplacementVal, 3), QX_ME_PROP(CTransducer, SerialNumber, 4));

using PO = B<CPoint>;
// Transducer takes a ULONG besides its out-pointer and so needs dispOutArg, while Signal and
// Control go through dispOut.
constexpr auto kPointTable = qx::makeDispTable<CPoint>(
    QX_ME_PROP(CPoint, Name, 1), QX_ME_PROP(CPoint, Description, 2),
    PO::method<&CPoint::GetChanged>(u"GetChanged", 5), PO::method<&CPoint::SetChanged>(u"SetChanged", 6),
    QX_ME_PROP(CPoint, Channels, 7), QX_ME_PROP(CPoint, PointNumber, 8),
    PO::method<&CPoint::GetDirection>(u"GetDirection", 9), PO::method<&CPoint::SetDirection>(u"SetDirection", 10),
    QX_ME_PROP(CPoint, Label, 11), QX_ME_PROP(CPoint, Rotation, 12),
    PO::method<&CPoint::dispOut<ISignal, &CPoint::Signal>>(u"Signal", 13),
    PO::method<&CPoint::dispOutArg<ITransducer, &CPoint::Transducer, ULONG>>(u"Transducer", 14),
    PO::method<&CPoint::dispOut<IParameterArray, &CPoint::Control>>(u"Control", 15));

using EL = B<CElement>;
// An id has a meaning only within its class: 5 is GetPoints here, GetChanged for points and
// parameters, and Add for the arrays.
constexpr auto kElementTable = qx::makeDispTable<CElement>(
    QX_ME_PROP(CElement, Name, 1), QX_ME_PROP(CElement, Description, 2),
    EL::method<&CElement::dispOut<IPointArray, &CElement::GetPoints>>(u"GetPoints", 5),
    QX_ME_PROP(CElement, Convolute, 6),
    EL::method<&CElement::dispOut<INameIDArray, &CElement::GetRotationTypes>>(u"GetRotationTypes", 7));

#undef QX_ME_PROP

}  // namespace

// The tables have internal linkage, so these functions are the way for the dispatch base to reach
// them. A new object class needs both a table above and its function here.
qx::DispTable<CTransModel> CTransModel::dispTable() { return kTransModelTable; }
qx::DispTable<CTransModelArray> CTransModelArray::dispTable() { return kTransModelArrayTable; }
qx::DispTable<CParameter> CParameter::dispTable() { return kParameterTable; }
qx::DispTable<CParameterArray> CParameterArray::dispTable() { return kParameterArrayTable; }
qx::DispTable<CFilter> CFilter::dispTable() { return kFilterTable; }
qx::DispTable<CSignal> CSignal::dispTable() { return kSignalTable; }
qx::DispTable<CTransducer> CTransducer::dispTable() { return kTransducerTable; }
qx::DispTable<CPoint> CPoint::dispTable() { return kPointTable; }
qx::DispTable<CPointArray> CPointArray::dispTable() { return kPointArrayTable; }
qx::DispTable<CElement> CElement::dispTable() { return kElementTable; }
qx::DispTable<CElementArray> CElementArray::dispTable() { return kElementArrayTable; }

}  // namespace rigeditor
