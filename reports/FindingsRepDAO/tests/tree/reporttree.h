// Test support of the report tests on a real container of the registered plant tree classes over
// its archive (SQLite and PostgreSQL): a plant tree of one machine and the caller's report data.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "FindingsRep/FindingsRep.h"
#include "archive_support.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qxclass/classids.h"

namespace findingsrep_tree {

constexpr uint64_t kT0 = 133'000'000'000'000'000ULL;
inline FILETIME fileTime(uint64_t v) { return {static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

// The caller's report of one period: two samples of one machine.
class WriteData final : public qx::ComObject<WriteData, IFindingsRep_WriteData> {
 public:
  class Bytes final : public qx::ComObject<Bytes, IByteArray> {
   public:
    HRESULT Alloc(ULONG) override { return E_NOTIMPL; }
    HRESULT Expand(ULONG) override { return E_NOTIMPL; }
    HRESULT Detach(ULONG) override { return E_NOTIMPL; }
    ULONG GetCount() override { return static_cast<ULONG>(b.size()); }
    HRESULT SetAutoExpandDelta(ULONG) override { return E_NOTIMPL; }
    HRESULT SetCountToTransmit(ULONG) override { return E_NOTIMPL; }
    BYTE* Ary() override { return b.data(); }
    HRESULT Add(BYTE) override { return E_NOTIMPL; }
    std::vector<BYTE> b;
  };
  class Entries final : public IFindingsRep_WriteMachines {
   public:
    HRESULT QueryInterface(REFIID, void** ppv) override { return *ppv = nullptr, E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT Alloc(ULONG) override { return E_NOTIMPL; }
    HRESULT Expand(ULONG) override { return E_NOTIMPL; }
    HRESULT Detach(ULONG) override { return E_NOTIMPL; }
    ULONG GetCount() override { return static_cast<ULONG>(e.size()); }
    HRESULT SetAutoExpandDelta(ULONG) override { return E_NOTIMPL; }
    HRESULT SetCountToTransmit(ULONG) override { return E_NOTIMPL; }
    FindingsRep_WriteMachine_tag* Ary() override { return e.data(); }
    std::vector<FindingsRep_WriteMachine_tag> e;
  };
  FindingsRep_WriteReport_tag* GetData() override { return &rec; }

  FindingsRep_WriteReport_tag rec{};
  qx::ComPtr<Bytes> states = qx::makeObject<Bytes>(), regimes = qx::makeObject<Bytes>();
  Entries list;
};

// Plants, a plant "Works", its shop "Pumps", the segment "Line" and the machine "Pump", with the
// report libraries registered.
class ReportTreeTest : public qxclass_test::ArchiveRowsTest {
 protected:
  ReportTreeTest() {
    extraLibraries_ = {"FindingsRepDO", "FindingsRepDAO", "ZeltCommon_HelperCls"};
    for (OBJID* id : {&plants_, &plant_, &shop_, &line_, &pump_}) kept_.push_back(id);
  }
  void populate() override {
    plants_ = add(root(), u"Plants", CLSID_PlantRootNode);
    plant_ = add(plants_, u"Works", CLSID_PlantNode);
    shop_ = add(plant_, u"Pumps", CLSID_StationNode);
    line_ = add(shop_, u"Line", CLSID_SegmentNode);
    pump_ = add(line_, u"Pump", CLSID_MachineNode);
    for (const OBJID* id : {&plant_, &shop_, &line_, &pump_}) ASSERT_EQ(update(*id), S_OK);
  }
  // The line's report from start, a sample a minute with the given states and regimes, of the
  // pump (40 run hours); the caller marks the pump's warning or alarm in list.e[0].
  qx::ComPtr<WriteData> pumpReport(uint64_t start, std::vector<BYTE> states, std::vector<BYTE> regimes) {
    auto data = qx::makeObject<WriteData>();
    data->rec.Start = fileTime(start);
    data->rec.Step = 60;
    data->rec.Length = data->rec.Step * static_cast<DWORD>(states.size());
    data->rec.PlantCode = tagOf(plant_);
    data->rec.ShopCode = tagOf(shop_);
    data->rec.SegmentCode = tagOf(line_);
    data->states->b = std::move(states);
    data->regimes->b = std::move(regimes);
    FindingsRep_WriteMachine_tag e{};
    e.MachineCode = tagOf(pump_);
    e.RunHours = 40;
    e.States = data->states.get();
    e.Regimes = data->regimes.get();
    data->list.e.push_back(e);
    data->rec.Machines = &data->list;
    return data;
  }
  // Writes the report through the write interface the plants' node gives.
  void writeAtPlants(WriteData* data) {
    auto object = openObject<IObjectInterface>(plants_, IID_IObjectInterface);
    qx::ComPtr<IFindingsRep_WriteReport> writer;
    ASSERT_EQ(object->GetObjectInterface(CLSID_FindingsRep_WriteReport, IID_IFindingsRep_WriteReport,
                                         writer.put_void()),
              S_OK);
    ASSERT_EQ(writer->WriteReport(IID_IFindingsRep_WriteData, static_cast<IFindingsRep_WriteData*>(data), nullptr),
              S_OK);
  }
  OBJID plants_ = INVALID_OBJID, plant_ = INVALID_OBJID, shop_ = INVALID_OBJID, line_ = INVALID_OBJID,
        pump_ = INVALID_OBJID;
};

}  // namespace findingsrep_tree
