// The readers of FormulaObjectDO on arbitrary bytes: the first byte picks one of the eight
// classes (class table order). The settings and the variable read the rest with ReadStream; the
// field-table classes get it through CoUnmarshalInterface behind a well-formed header naming
// their class (so their interface members unmarshal nested packets of every class). A read
// either fails, hands out nothing and leaves no object alive, or the object writes again within
// the size it reports.
#include <cstdint>
#include <vector>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "fodo.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/fuzzclasstable.h"
#include "qx/fuzzobjects.h"
#include "qx/fuzzseeds.h"
#include "qx/server.h"
#include "qxplatform.h"

namespace {

struct Classes {
  qx::ServerModule values{zvo::serverClasses(), zvo::serverInfo()};
  Classes() {
    qx::fuzz::serveModule(values);
    qx::fuzz::serveClasses(fodo::classTable());
    zvo::registerValueObjectClasses();
    fodo::registerValueObjectClasses();
  }
};

qx::fuzz::Bytes streamOf(IUnknown* obj) {
  qx::ComPtr<IMarshaledObject> m;
  qx::ComPtr<IStream> stm = qx::fuzz::memoryStream();
  if (FAILED(obj->QueryInterface(IID_IMarshaledObject, m.put_void())) || FAILED(m->WriteStream(stm.get())))
    return {};
  return qx::fuzz::contentOf(stm.get());
}

// A new object of every class, settings with two variables, a parameter with a region and a
// variable list, unit type groups with two groups.
std::vector<qx::fuzz::Seed> seeds() {
  static Classes classes;
  std::vector<qx::fuzz::Seed> out;
  const auto table = fodo::classTable();
  for (size_t i = 0; i < table.size(); ++i) {
    const std::string name = std::to_string(i) + ".bin";
    qx::fuzz::Bytes payload = i < 2 ? streamOf(qx::fuzz::newObject<IUnknown>(*table[i].pClsid).get())
                                    : qx::fuzz::payloadOfNew(*table[i].pClsid);
    out.push_back({name, qx::fuzz::prefixed(static_cast<uint8_t>(i), payload)});
  }
  auto list = qx::fuzz::newObject<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
  for (const char16_t* n : {u"a", u"bb"}) {
    auto v = qx::fuzz::newObject<IFormulaObject_Variable>(CLSID_CFormulaObject_Variable_DO_Impl);
    v->SetName(n);
    list->Add(v.get());
  }
  auto settings = qx::fuzz::newObject<IFormulaObject_Settings>(CLSID_CFormulaObject_Settings_DO_Impl);
  settings->SetName(u"N");
  settings->SetFormula(u"a+bb");
  settings->SetVariables(list.get());
  out.push_back({"settings-two-variables.bin", qx::fuzz::prefixed(0, streamOf(settings.get()))});

  auto region = qx::fuzz::newObject<IFormulaObjectsEdit_AbsLevelRegion>(CLSID_CFormulaObject_AbsLevelRegion_Impl);
  region->SetHighAlarmLevel(5);
  auto variable = qx::fuzz::newObject<IFormulaObjectsEdit_Variable>(CLSID_CFormulaObject_EditVariable_Impl);
  variable->SetName(u"v");
  auto vars = qx::fuzz::newObject<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
  vars->Add(variable.get());
  auto param = qx::fuzz::newObject<IFormulaObjectsEdit_Param>(CLSID_CFormulaObject_EditParam_Impl);
  param->SetName(u"P");
  param->SetAbsLevelRegion(region.get());
  param->SetVariables(vars.get());
  out.push_back({"param-region-variables.bin",
                 qx::fuzz::prefixed(3, qx::fuzz::payloadOf(param.get(), CLSID_CFormulaObject_EditParam_Impl))});

  auto groups = qx::fuzz::newObject<IFormulaObjectsEdit_UnitTypeGroups>(CLSID_CFormulaObject_UnitTypeGroups_Impl);
  groups->AddGroup(7, u"G");
  groups->AddGroup(2, nullptr);
  groups->AddUnitType(7, 3, u"mm");
  out.push_back({"unit-type-groups.bin",
                 qx::fuzz::prefixed(2, qx::fuzz::payloadOf(groups.get(), CLSID_CFormulaObject_UnitTypeGroups_Impl))});
  return out;
}

void readStream(REFCLSID clsid, const uint8_t* data, size_t size) {
  qx::ComPtr<IMarshaledObject> obj = qx::fuzz::newObject<IMarshaledObject>(clsid);
  qx::ComPtr<IStream> in = qx::fuzz::streamOf(data, size);
  if (FAILED(obj->ReadStream(in.get()))) return;
  const ULONG max = obj->GetStreamMaxSize();
  qx::ComPtr<IStream> out = qx::fuzz::memoryStream();
  if (FAILED(obj->WriteStream(out.get()))) __builtin_trap();
  STATSTG st{};
  out->Stat(&st, STATFLAG_NONAME);
  if (st.cbSize.QuadPart > max) __builtin_trap();
  qx::ComPtr<IUnknown> copy;
  if (FAILED(obj->Clone(IID_IUnknown, copy.put_void()))) __builtin_trap();
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Classes classes;
  if (size < 1 || size > (1u << 20)) return 0;
  const auto table = fodo::classTable();
  const size_t pick = data[0] % table.size();
  const LONG before = qx::fw::ModuleObjectCount();
  if (pick < 2)
    readStream(*table[pick].pClsid, data + 1, size - 1);
  else
    qx::fuzz::checkPacketRead(*table[pick].pClsid, data + 1, size - 1);
  if (qx::fw::ModuleObjectCount() != before) __builtin_trap();  // nothing of this library left alive
  return 0;
}
