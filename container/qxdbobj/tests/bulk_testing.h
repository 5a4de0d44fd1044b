// Helpers of the waveform, spectrum, machine value and event setting tests: the further classes
// they need served in this process, data objects built as object sets, and trend reads.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "dbobj_testing.h"
#include "qx/com.h"
#include "qx/testing.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates_recom.h"
#include "qxdatcls/templates_settings.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/bulkvalues.h"

namespace bulktest {

// FloatArray and EnumArray of the value objects, SyncArray and the event setting templates of
// the data classes (the rest is served by dbobjtest::serveClasses).
inline void serveBulkClasses() {
  dbobjtest::serveClasses();
  static const bool once = [] {
    using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
    auto serve = [](const char* lib, std::initializer_list<const CLSID*> classes) {
      void* h = dlopen(qx::test::componentPath(lib).c_str(), RTLD_NOW);
      EXPECT_TRUE(h) << dlerror();
      if (!h) return;
      auto get = reinterpret_cast<GetClassObjectFn>(dlsym(h, "DllGetClassObject"));
      for (const CLSID* c : classes) {
        qx::ComPtr<IUnknown> f;
        DWORD cookie = 0;
        EXPECT_EQ(get(*c, IID_IUnknown, f.put_void()), S_OK);
        EXPECT_EQ(CoRegisterClassObject(*c, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
      }
    };
    serve("ZeltValueObjects", {&CLSID_FloatArray, &CLSID_EnumArray});
    serve("qxdatcls", {&CLSID_SyncArray, &CLSID_MachineEventTemplate, &CLSID_RecomTemplate});
    return true;
  }();
  (void)once;
}

inline qx::ComPtr<IObjectSet> newSet() {
  qx::ComPtr<IObjectSet> s;
  EXPECT_EQ(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectSet, s.put_void()), S_OK);
  return s;
}

template <class I>
qx::ComPtr<I> member(IObjectSet* s, const CLSID& cls, const GUID& key) {
  const IID& itf = qx::InterfaceId<I>::value;
  EXPECT_EQ(s->AddSchema(&cls, &itf, &key), S_OK);
  qx::ComPtr<I> m;
  EXPECT_EQ(s->GetMember(&key, itf, m.put_void()), S_OK);
  return m;
}

template <class I>
qx::ComPtr<I> cell(IObjectArray* a, DWORD row, const GUID& key) {
  qx::ComPtr<I> m;
  EXPECT_EQ(a->GetMember(row, &key, qx::InterfaceId<I>::value, m.put_void()), S_OK);
  return m;
}

inline LONG intCell(IObjectArray* a, DWORD row, const GUID& key) {
  auto m = cell<IIntScalar>(a, row, key);
  return m ? static_cast<LONG>(m->GetValue()) : -999;
}

inline std::string commentCell(IObjectArray* a, DWORD row) {
  auto m = cell<IIntEnum>(a, row, IID_IDbComment);
  return m ? arvtest::u8(m->GetDescription()) : "?";
}

// Every row of a read in one array (blocks of three joined).
template <class Reader>
std::vector<qx::ComPtr<IObjectArray>> readBlocks(Reader* v, IUnknown* filter, LONG kind) {
  std::vector<qx::ComPtr<IObjectArray>> blocks;
  qx::ComPtr<ITrendDataIterator> it;
  EXPECT_EQ(v->OpenIterator(filter, kind, IID_ITrendDataIterator, it.put_void()), S_OK) << arvtest::lastErrorText();
  if (!it) return blocks;
  for (;;) {
    qx::ComPtr<IObjectArray> a;
    HRESULT hr = it->Next(3, IID_IObjectArray, a.put_void());
    EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
    if (!a) break;
    if (a->GetCount()) blocks.push_back(a);
    if (hr != S_OK) break;
  }
  return blocks;
}

// A (row array, row) pair per row of the read.
struct RowRef {
  qx::ComPtr<IObjectArray> a;
  DWORD r;
};
template <class Reader>
std::vector<RowRef> readRows(Reader* v, IUnknown* filter, LONG kind) {
  std::vector<RowRef> rows;
  for (auto& b : readBlocks(v, filter, kind))
    for (DWORD r = 0; r < b->GetCount(); ++r) rows.push_back(RowRef{b, r});
  return rows;
}

}  // namespace bulktest
