// Records of the data storages and calculated objects as the tests build and read them: an object
// set with a member per value class, its attributes and trend, and the value it carries.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "qx/com.h"
#include "qx/comptr.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdbobj/qxdbobj.h"

namespace qxclass_test {

// An object set with a member per (class, (interface, key)).
inline qx::ComPtr<IObjectSet> recordOf(
    std::initializer_list<std::pair<const CLSID*, std::pair<const IID*, const GUID*>>> members) {
  qx::ComPtr<IObjectSet> set;
  EXPECT_EQ(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_ALL, IID_IObjectSet, set.put_void()), S_OK);
  if (!set) return set;
  for (const auto& m : members) EXPECT_EQ(set->AddSchema(m.first, m.second.first, m.second.second), S_OK);
  return set;
}

// Sets the record's time and kind word (the other attribute words at their defaults), its
// inspection (time and identity) and its trend.
inline void setRecordAttributes(IUnknown* record, FILETIME time, DWORD kind, FILETIME inspection, LONG inspectionId,
                                const char16_t* trend) {
  qx::ComPtr<IDataAttr> attrPart;
  qx::ComPtr<IInspData> inspPart;
  qx::ComPtr<IArchId> arch;
  ASSERT_EQ(record->QueryInterface(IID_IDataAttr, attrPart.put_void()), S_OK);
  ASSERT_EQ(record->QueryInterface(IID_IInspData, inspPart.put_void()), S_OK);
  ASSERT_EQ(record->QueryInterface(IID_IArchId, arch.put_void()), S_OK);
  DATAATTR_tag attr = qx::defaultDataAttr();
  attr.time = time;
  attr.value0 = kind;
  attrPart->SetAttr(&attr);
  INSPDATA_tag insp{inspection, inspectionId, 0};
  inspPart->SetInspData(&insp);
  arch->SetArchId(trend ? trend : u"");
}

// The parameter value a record carries; -1 without one.
inline float paramValueOf(IUnknown* record) {
  qx::ComPtr<IObjectSet> set;
  qx::ComPtr<IFloatScalar> v;
  if (!record || FAILED(record->QueryInterface(IID_IObjectSet, set.put_void())) ||
      FAILED(set->GetMember(&IID_IDbParamData, IID_IFloatScalar, v.put_void())) || !v)
    return -1;
  return v->GetValue();
}

}  // namespace qxclass_test
