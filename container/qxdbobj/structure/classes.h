// Create functions of the structure classes and of the main object.
#pragma once

#include "qxfw/unknown.h"
#include "structobject.h"

namespace qxdbobj {

// Declares the functions that create the structure objects, so that callers need not see their
// classes, and the accessors of the table descriptions. Each create function takes the outer
// unknown for COM aggregation and hands the new object back through obj. The accessors return
// const references, so callers work with the shared description and not with a copy.
HRESULT CreateMainObject(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBPlant(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBSegment(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBMachine(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBSubMachine(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBModel(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBSubModel(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBModelVars(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBPoint(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBPointSetting(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBTransducer(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBSpectrumSetting(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBWaveSetting(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBParamSetting(IUnknown* outer, TUnknown** obj);
// Phase settings have no table accessor here: their object writes to two tables with fixed
// statements of its own.
HRESULT CreateDBPhaseSetting(IUnknown* outer, TUnknown** obj);
HRESULT CreateDBParamRegion(IUnknown* outer, TUnknown** obj);

// The table descriptions (what the statement texts are built from).
const TDbTable& PlantTable();
const TDbTable& SegmentTable();
const TDbTable& MachineTable();
const TDbTable& ModelTable();
const TDbTable& ModelVariableTable();
const TDbTable& PointSettingTable();
const TDbTable& PointTable();
const TDbTable& TransducerTable();
const TDbTable& SpectrumSettingTable();
const TDbTable& WaveSettingTable();
const TDbTable& ParamSettingTable();
const TDbTable& ParamRegionTable();

}  // namespace qxdbobj
