// The reader and the writer of inspection values on the framework, and their class table
// (writer first, then reader; in-process, threading model "Both", no ProgID).
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>

#include "SurveyDataShuttle/SurveyDataShuttle.h"
#include "arvdb/ado.h"
#include "qx/comptr.h"
#include "qxclass/qxclass.h"
#include "qxframework.h"

namespace shuttle {

std::span<const tagFactoryData> classTable();

// The four lists of the reader, in the order of their statements.
enum Kind { kWaves, kSpectra, kParams, kRegions, kKinds };
// The list a class selects; false for a class outside the table (or null).
bool kindOf(const CLSID* cls, Kind& kind);

// An owned variant (moved, never copied).
struct OwnedVariant {
  VARIANT v;
  OwnedVariant() { VariantInit(&v); }
  OwnedVariant(OwnedVariant&& o) noexcept : v(o.v) { VariantInit(&o.v); }
  OwnedVariant& operator=(OwnedVariant&& o) noexcept {
    if (this != &o) {
      VariantClear(&v);
      v = o.v;
      VariantInit(&o.v);
    }
    return *this;
  }
  OwnedVariant(const OwnedVariant&) = delete;
  OwnedVariant& operator=(const OwnedVariant&) = delete;
  ~OwnedVariant() { VariantClear(&v); }
};

// What the reader and the writer share: their interface (answered also as the link interface it
// extends), a reset when the last reference goes, and the connection that setConnection opens on
// the source's factory before the object prepares its statements.
template <class Itf>
class TInspectionDataLinkT : public TUnknownT<TUnknown, Itf> {
  using Base = TUnknownT<TUnknown, Itf>;

 public:
  explicit TInspectionDataLinkT(IUnknown* outer = nullptr) : Base(outer) {}
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;
  HRESULT setConnection(IUnknown* source) override;

 protected:
  // Lets go of the statements, then of the connection (disconnect).
  virtual void reset() = 0;
  // Prepares the statements on the new connection.
  virtual HRESULT prepareStatements() = 0;
  // Closes the connection and lets go of it and of the factory.
  void disconnect();

  qx::ComPtr<IARV_ADODB_Factory> factory_;
  qx::ComPtr<Connection15> conn_;
};

class CInspectionDataReader_Impl final : public TInspectionDataLinkT<IQXPL_InspectionDataReader2> {
 public:
  using TInspectionDataLinkT::TInspectionDataLinkT;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT clearInspData() override;
  HRESULT RegisterDbObject(const CLSID* cls, LONG settingsId) override;
  HRESULT UnregisterDbObject(const CLSID* cls, LONG settingsId) override;
  HRESULT ReadFromDb(LONG machineEventId) override;
  HRESULT getData(const CLSID* cls, LONG settingsId, IUnknown** value) override;
  HRESULT getSubMachineData(const CLSID* cls, LONG settingsId, LONG subMachineId, IUnknown** value) override;

 private:
  void reset() override;
  HRESULT prepareStatements() override;
  // The value object of a value read (null or none: E_POINTER).
  HRESULT valueOf(Kind k, const OwnedVariant* read, IUnknown** value);
  // Runs one of the reader's own statements on a new command, with the setting as its one
  // parameter when given.
  HRESULT exec(const char16_t* sql, const LONG* settingsId);
  HRESULT prepareSelection(Kind k);

  qx::ComPtr<_Command> select_[kKinds];
  qx::ComPtr<_Parameter> eventId_[kKinds];
  qx::ComPtr<_Recordset> read_[kKinds];
  // The value of each setting in the record sets read last (the first row of a setting), built
  // once per read.
  std::unordered_map<LONG, OwnedVariant> values_[kKinds];
  // The first value of each setting and sub-machine (the rows whose point event has one); an
  // empty entry where it is the setting's first value.
  std::unordered_map<int64_t, OwnedVariant> subValues_[kKinds];
};

class CInspectionDataWriter_Impl final : public TInspectionDataLinkT<IQXPL_InspectionDataWriter> {
 public:
  using TInspectionDataLinkT::TInspectionDataLinkT;

  HRESULT clearInspData() override;
  HRESULT RegisterDbObject(const CLSID* cls, LONG settingsId, LONG pointId) override;
  HRESULT UnregisterDbObject(const CLSID* cls, LONG settingsId, LONG pointId) override;
  HRESULT WriteToDb(LONG machineEventId) override;
  HRESULT RecalcRegions(LONG machineEventId) override;
  HRESULT setData(const CLSID* cls, LONG settingsId, LONG pointId, IUnknown* value) override;

 private:
  void reset() override;
  HRESULT prepareStatements() override;
  // A stored procedure on a new command, run once and let go.
  HRESULT runOnce(const char16_t* procedure);
  // Prepares a procedure's command and takes its parameters by name.
  HRESULT prepare(const char16_t* procedure, qx::ComPtr<_Command>& cmd, std::initializer_list<const char16_t*> names,
                  std::initializer_list<qx::ComPtr<_Parameter>*> params);
  // Sets the integer and runs the prepared command.
  HRESULT runWith(_Command* cmd, _Parameter* param, LONG value);

  qx::ComPtr<_Command> clear_;
  qx::ComPtr<_Command> insert_;
  qx::ComPtr<_Parameter> insertSetting_, insertValue_, insertPoint_;
  qx::ComPtr<_Command> save_;
  qx::ComPtr<_Parameter> saveEvent_;
  qx::ComPtr<_Command> regions_;
  qx::ComPtr<_Parameter> regionsEvent_;
  qx::ComPtr<_Command> register_;
  qx::ComPtr<_Parameter> registerSetting_;
};

}  // namespace shuttle
