// The container's class library beside the shared dictionary: both name a "CLSID_Wave" and a
// "CLSID_Spectrum" (the container's object classes and the dictionary's data objects). Include
// this header first, before any other header that brings in qxclass/qxclass.h: here the
// container's two class ids are known as CLSID_WaveObject and CLSID_SpectrumObject.
#pragma once

#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"

#define CLSID_Wave CLSID_WaveObject
#define CLSID_Spectrum CLSID_SpectrumObject
#include "qxclass/qxclass.h"
#undef CLSID_Wave
#undef CLSID_Spectrum
