// What the signal-like property classes share: the constant SignalType of a class.
#pragma once

#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "core/class_members.h"
#include "core/property.h"

// SignalType (DISPID 0xFB5): a constant of the class (EN_SIGNAL_TYPES), with no storage and no flag.
#define ZDO_SIGNAL_TYPE(value)                  \
  HRESULT get_SignalType(LONG* v) override {    \
    if (!v) return E_POINTER;                   \
    *v = value;                                 \
    return S_OK;                                \
  }
#define ZDO_DISP_SIGNAL_TYPE(value) ZDO_DISP_CONST_LONG(SignalType, 0xFB5, value)
