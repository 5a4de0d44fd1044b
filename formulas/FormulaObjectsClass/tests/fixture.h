// The calculated parameters' tests: a container with an archive (SQLite, and PostgreSQL when the
// test server runs) holding a machine model with its monitoring formulas, an element model linked
// into it, a machine with an instance of the model (links of links) and a parameter of its own, and
// points with stored parameters for the variables to read.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "FormulaObjectDO/formulaedit.h"
#include "FormulaObjects/formulaclasses.h"
#include "FormulaObjects/formulaobjects.h"
#include "ZeltValueObjects/IMarshaledObject.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "archive_support.h"
#include "qx/com.h"
#include "qx/text.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxclass/retention.h"
#include "qxcont/objcont.h"

namespace fotest {

using qxclass_test::ArchiveRowsTest;

// A variable of a settings object.
struct Var {
  Var() = default;
  Var(std::u16string n, OBJID s = INVALID_OBJID, LONG t = 1, LONG d = 0, std::u16string c = u"")
      : name(std::move(n)), source(s), type(t), dimension(d), comment(std::move(c)) {}
  std::u16string name;
  OBJID source = INVALID_OBJID;
  LONG type = 1;
  LONG dimension = 0;
  std::u16string comment;
};

inline qx::ComPtr<IFormulaObject_Variable> makeVariable(const Var& v) {
  qx::ComPtr<IFormulaObject_Variable> p;
  EXPECT_EQ(CoCreateInstance(CLSID_CFormulaObject_Variable_DO_Impl, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IFormulaObject_Variable, p.put_void()),
            S_OK);
  p->SetName(v.name.c_str());
  p->SetComment(v.comment.c_str());
  p->SetSourceId(&v.source);
  p->SetType(v.type);
  p->SetDimension(v.dimension);
  return p;
}

inline std::vector<Var> variablesOf(IFormulaObject_Settings* s) {
  std::vector<Var> out;
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  if (FAILED(s->GetVariables(IID_IZeltCommon_ObjectRefArray, list.put_void()))) return out;
  for (ULONG i = 0; i < list->GetCount(); ++i) {
    qx::ComPtr<IFormulaObject_Variable> v;
    EXPECT_EQ(list->getAt(i, IID_IFormulaObject_Variable, v.put_void()), S_OK);
    Var r;
    LPWSTR t = nullptr;
    v->GetName(&t);
    r.name = t;
    CoTaskMemFree(t);
    v->GetComment(&t);
    r.comment = t;
    CoTaskMemFree(t);
    v->GetSourceId(&r.source);
    v->GetType(&r.type);
    v->GetDimension(&r.dimension);
    out.push_back(r);
  }
  return out;
}

// Replaces the variables of s by these.
inline void setVariables(IFormulaObject_Settings* s, const std::vector<Var>& vars) {
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  ASSERT_EQ(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                             list.put_void()),
            S_OK);
  for (const Var& v : vars) ASSERT_EQ(list->Add(makeVariable(v).get()), S_OK);
  ASSERT_EQ(s->SetVariables(list.get()), S_OK);
}

class CalcParamTest : public ArchiveRowsTest {
 protected:
  CalcParamTest() {
    extraLibraries_ = {"ZeltDict_DomainObjects", "FormulaObjectDO", "FormulaObjectDbObj", "FormulaObjectsClass"};
    kept_ = {&models_,         &model_,           &modelFormulas_, &modelParam_,  &modelPoint_,
             &modelSourceA_,   &modelSourceB_,    &element_,       &elementFormulas_, &elementParam_,
             &machine_,        &machineFormulas_, &machineParam_,  &point_,       &sourceA_,
             &sourceB_,        &instance_,        &instanceParam_, &instanceElementParam_};
  }
  void populate() override;

  OBJID link(const OBJID& parent, const std::u16string& name, const OBJID& source);
  // The object at the absolute path (names below the root, "\\" separated).
  OBJID find(const std::u16string& path);
  // The settings the parameter hands out (a copy).
  qx::ComPtr<IFormulaObject_Settings> settings(const OBJID& param);
  HRESULT setSettings(const OBJID& param, IUnknown* s);
  // The stream "CalculatedParamStream" of the parameter's first storage.
  std::vector<BYTE> settingsStream(const OBJID& param);
  // What the settings object writes as its stream.
  static std::vector<BYTE> streamOf(IUnknown* settings);
  DWORD stateOf(const OBJID& id);
  void setState(const OBJID& id, DWORD state);
  std::string count(const std::string& sql) { return column(qx::toUtf16("SELECT COUNT(*) AS n FROM " + sql), u"n"); }
  std::string settingRow(DWORD id, const char16_t* col) {
    return column(qx::toUtf16("SELECT * FROM tparam_settings WHERE param_setting_id = " + std::to_string(id)), col);
  }
  std::string formulaRow(DWORD id) {
    return column(
        qx::toUtf16("SELECT formula FROM tcalculated_param_settings WHERE param_setting_id = " + std::to_string(id)),
        u"formula");
  }
  void reopen() {
    close();
    ASSERT_EQ(open(3), S_OK);
  }

  OBJID models_ = INVALID_OBJID, model_ = INVALID_OBJID, modelFormulas_ = INVALID_OBJID;
  OBJID modelParam_ = INVALID_OBJID, modelPoint_ = INVALID_OBJID;
  OBJID modelSourceA_ = INVALID_OBJID, modelSourceB_ = INVALID_OBJID;
  OBJID element_ = INVALID_OBJID, elementFormulas_ = INVALID_OBJID, elementParam_ = INVALID_OBJID;
  OBJID machine_ = INVALID_OBJID, machineFormulas_ = INVALID_OBJID, machineParam_ = INVALID_OBJID;
  OBJID point_ = INVALID_OBJID, sourceA_ = INVALID_OBJID, sourceB_ = INVALID_OBJID;
  // The model's instance in the machine, its parameter and the element's parameter in it.
  OBJID instance_ = INVALID_OBJID, instanceParam_ = INVALID_OBJID, instanceElementParam_ = INVALID_OBJID;
};

}  // namespace fotest
