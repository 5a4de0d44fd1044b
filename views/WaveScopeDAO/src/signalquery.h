// SignalQuery: the working object behind the signal view's data access objects. One query
// serves one measured signal (a wave or a spectrum below a point): it turns the container objects
// around the signal into the keys of the measurement tables, lists the measurements of the
// signal in the inspection time window and builds the result objects of chosen machine events.
//
// Keys of a request are bound as integer markers (:k0, :k1, ...) of an IN list that grows with
// the request; more keys than one statement binds are read in several statements whose rows are
// merged as one result: a single signal keeps the data row of an event with the lowest data key,
// a list the one with the highest, whatever order the backend gives. A blob whose size is not a whole number of 4-byte values fails the
// request with HRESULT_FROM_WIN32(ERROR_INVALID_DATA) and hands nothing out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "WaveScopeDO/WaveScopeDO.h"
#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "arvdb/arvdb.h"
#include "qx/comptr.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxdao/timewindow.h"

struct IODRefDataDescShortSymbol;
struct IDBConnectionSource;

namespace qx::dao {
class Statement;
class ZeltMath;
}  // namespace qx::dao

namespace wavescope {

// What the library gives its queries: the language of reference data and resources, and the
// mathematics library (unit conversion).
struct QueryContext {
  DWORD language = 1033;
  qx::dao::ZeltMath* math = nullptr;
};

// Keys bound in one statement at most; longer requests are split.
inline constexpr size_t kKeysPerStatement = 500;

constexpr LONG kUnitHz = 201;
constexpr LONG kUnitRpm = 202;

class SignalQuery {
 public:
  SignalQuery(IObjectContainer* container, IARVConnection* connection, IDBConnectionSource* connectionSource,
              const OBJID& point, const OBJID& signal, const QueryContext& context);
  virtual ~SignalQuery();
  SignalQuery(const SignalQuery&) = delete;
  SignalQuery& operator=(const SignalQuery&) = delete;

  // ---- the variant's part ----
  virtual HRESULT Bind() = 0;
  virtual HRESULT Reset() = 0;
  // The result objects of the machine events (variant), queried for IUnknown into *out.
  virtual HRESULT BuildSignals(const std::vector<LONG>& eventKeys, IUnknown** out) = 0;
  virtual HRESULT SetRunSpeed(LONG, LONG, float) { return E_NOTIMPL; }
  virtual HRESULT GetRunSpeedProps(IUnknown**) { return E_NOTIMPL; }
  HRESULT GetSignalSettings(IUnknown** out);
  // The bound signal's state while the window reaches the latest measurement, else 0.
  HRESULT GetSignalState(LONG* out);

  // The measurements of the signal (one entry per link of a machine event), newest first, as
  // IZeltDict_DataAttributes in an object-reference array. With a shared map: when it is empty
  // it is filled (event key -> attributes, the first one kept) and every row is listed; when it
  // holds keys, only rows of those events are listed.
  HRESULT ListMeasurements(IZeltCommon_ObjectRefArray** out,
                           std::map<LONG, qx::ComPtr<IZeltDict_DataAttributes>>* shared = nullptr);
  // Reads the data rows of the events into the result (the variant's row handler).
  HRESULT LoadData(const std::vector<LONG>& eventKeys, IUnknown** out);
  HRESULT LoadSync();
  HRESULT LoadRunSpeedValues(const std::vector<LONG>& eventKeys);
  HRESULT ResolveKeys();

  // ---- observations (tests, owners) ----
  bool windowAtLatest() const { return windowAtLatest_; }
  LONG pointKey() const { return pointKey_; }
  LONG signalKey() const { return signalKey_; }
  LONG machineKey() const { return machineKey_; }
  LONG subMachineKey() const { return subMachineKey_; }
  const std::vector<LONG>& runSpeedKeys() const { return runSpeedKeys_; }
  const OBJID& model() const { return model_; }
  // The point's property object (after Bind).
  IZeltDict_PointProp* pointProp() const { return pointProp_.get(); }
  // The last statements the query ran (at most kKeptStatements), oldest first (their texts).
  static constexpr size_t kKeptStatements = 64;
  const std::vector<std::u16string>& statements() const { return statements_; }
  void clearStatements() { statements_.clear(); }
  // The statement texts with `count` keys in the IN list (markers :k0 ..).
  std::u16string ListStatementText(bool withWindow) const;
  std::u16string DataStatementText(size_t count) const;
  std::u16string SyncStatementText(size_t count) const;
  std::u16string RunSpeedStatementText(size_t count, bool withWindow) const;

 protected:
  // Statement parts of the variant.
  virtual const char16_t* ListStatement() const = 0;
  // Text before and after the IN list of the data statement.
  virtual const char16_t* DataStatementHead() const = 0;
  virtual const char16_t* DataStatementTail() const = 0;
  virtual bool ReadsSync() const { return false; }
  virtual bool IsWave() const = 0;
  virtual HRESULT PrepareRunSpeeds() = 0;
  // Row handlers: S_FALSE stops the row loop, a failure ends the request.
  virtual HRESULT OnDataRow(qx::dao::Statement& row) = 0;
  virtual HRESULT OnSyncRow(qx::dao::Statement& row) = 0;
  virtual HRESULT OnRunSpeedRow(qx::dao::Statement& row) = 0;

  HRESULT CollectRunSpeedParameters();
  // Bind's common part: the keys, then the signal's property object of the given interface.
  HRESULT BindCommon(REFIID settingsIid);
  // The database key (mask 0x202) of an object; false when there is none.
  bool DatabaseKey(const OBJID& id, LONG* key) const;
  // value converted from one unit to another through the mathematics library.
  HRESULT ConvertValue(float value, LONG from, LONG to, float* out) const;
  // A binary column's bytes in task memory, freed with the holder.
  struct Blob {
    BYTE_BUFFER_tag buffer{};
    Blob() = default;
    Blob(const Blob&) = delete;
    Blob& operator=(const Blob&) = delete;
    ~Blob();
    size_t size() const { return buffer.pData ? buffer.nSize : 0; }
    const BYTE* data() const { return buffer.pData; }
  };
  // The samples of a binary column: S_OK, or ERROR_INVALID_DATA when not a whole number of
  // 4-byte values.
  static HRESULT ReadBlob(qx::dao::Statement& row, const char16_t* column, Blob& bytes);
  // The blob's samples into a data array (copied once).
  static HRESULT SetSamples(IZeltDict_DataArrayRaw* array, const Blob& bytes);
  template <class I>
  static HRESULT Create(REFCLSID clsid, qx::ComPtr<I>& out, DWORD context = CLSCTX_SERVER) {
    out.reset();
    HRESULT hr = CoCreateInstance(clsid, nullptr, context, qx::InterfaceId<I>::value, out.put_void());
    if (SUCCEEDED(hr) && !out) hr = E_NOINTERFACE;
    return hr;
  }
  // Runs `text` over the keys in parts, calling `bind` after each prepare and `row` per row.
  HRESULT RunKeyed(const std::vector<LONG>& keys, const std::function<std::u16string(size_t)>& text,
                   const std::function<HRESULT(qx::dao::Statement&)>& bind,
                   const std::function<HRESULT(qx::dao::Statement&)>& row);
  HRESULT RunSyncRecord(qx::dao::Statement& row, LONG timePrecision, qx::ComPtr<IZeltDict_SynhroWave_Data>& record,
                        DWORD context);

  const QueryContext context_;
  bool windowAtLatest_ = true;
  LONG signalState_ = 0;
  qx::ComPtr<IODRefDataDescShortSymbol> frequencyUnits_;
  LONG targetUnit_ = 0;
  std::map<LONG, LONG> unitOfParameter_;
  LONG syncCount_ = 0;
  qx::ComPtr<IZeltDict_SynhroWave_Data> syncItems_[3];
  qx::ComPtr<IZeltDict_PointProp> pointProp_;
  std::map<LONG, LONG> dataToEvent_;
  std::map<LONG, int64_t> eventTimes_;
  qx::ComPtr<IUnknown> result_;
  std::vector<OBJID> runSpeedParams_;
  OBJID model_ = INVALID_OBJID;
  std::vector<LONG> runSpeedKeys_;
  OBJID point_, pointSource_ = INVALID_OBJID, signal_, signalSource_ = INVALID_OBJID;
  qx::ComPtr<IARVConnection> connection_;
  qx::ComPtr<IDBConnectionSource> connectionSource_;
  IObjectContainer* container_;  // its owner outlives the query: no reference
  OBJID machine_ = INVALID_OBJID, element_ = INVALID_OBJID;
  LONG pointKey_ = 0, signalKey_ = 0, machineKey_ = 0, subMachineKey_ = 0;
  qx::ComPtr<IUnknown> signalSettings_;
  std::vector<std::u16string> statements_;
  // Keeps the text of a statement about to run; a long-lived query keeps only the last ones.
  void noteStatement(const std::u16string& sql) {
    if (statements_.size() >= kKeptStatements) statements_.erase(statements_.begin());
    statements_.push_back(sql);
  }

 private:
  bool IsWindowAtLatest(const FILETIME& end);
};

// Single-signal and orbit variants: a Wave or Spectrum object with its rotation speeds as
// Parameter objects.
class SingleSignalQuery : public SignalQuery {
 public:
  using SignalQuery::SignalQuery;
  HRESULT Reset() override;

 protected:
  HRESULT PrepareRunSpeeds() override;
  HRESULT OnDataRow(qx::dao::Statement& row) override;
  HRESULT OnSyncRow(qx::dao::Statement& row) override;
  HRESULT OnRunSpeedRow(qx::dao::Statement& row) override;
  // The data array of the first data row; E_FAIL when the event has no data row.
  HRESULT LoadSignalData(const std::vector<LONG>& eventKeys, qx::ComPtr<IDispatch>& data);

  LONG firstDataKey_ = 0;  // data key of the row in result_
  std::map<LONG, qx::ComPtr<IZeltDict_Parameter>> runSpeedParamObjects_;
  qx::ComPtr<IZeltCommon_ObjectRefArray> runSpeedList_;
};

class WaveQuery : public SingleSignalQuery {
 public:
  using SingleSignalQuery::SingleSignalQuery;
  HRESULT Bind() override;
  HRESULT BuildSignals(const std::vector<LONG>& eventKeys, IUnknown** out) override;

 protected:
  const char16_t* ListStatement() const override;
  const char16_t* DataStatementHead() const override;
  const char16_t* DataStatementTail() const override;
  bool ReadsSync() const override { return true; }
  bool IsWave() const override { return true; }
};

class SpectrumQuery : public SingleSignalQuery {
 public:
  using SingleSignalQuery::SingleSignalQuery;
  HRESULT Bind() override;
  HRESULT BuildSignals(const std::vector<LONG>& eventKeys, IUnknown** out) override;

 protected:
  const char16_t* ListStatement() const override;
  const char16_t* DataStatementHead() const override;
  const char16_t* DataStatementTail() const override;
  bool IsWave() const override { return false; }
};

// One channel of an orbit: rotation speeds in Hz; the orbit object fills its channels itself.
class OrbitChannelQuery : public WaveQuery {
 public:
  using WaveQuery::WaveQuery;
  HRESULT Bind() override;
  HRESULT BuildSignals(const std::vector<LONG>&, IUnknown**) override { return S_OK; }
  // The data array and synchronisation records of one event (for the orbit object).
  HRESULT LoadChannel(LONG eventKey, qx::ComPtr<IDispatch>& data);
  // The data array of one event alone (the synchronisation slots emptied).
  HRESULT LoadSamples(LONG eventKey, qx::ComPtr<IDispatch>& data);
  IZeltDict_SynhroWave_Data* syncItem(size_t i) const { return i < 3 ? syncItems_[i].get() : nullptr; }
  IZeltCommon_ObjectRefArray* runSpeedList() const { return runSpeedList_.get(); }
};

// List variants: one SgnView_SignalData per machine event, rotation speeds as Svo_RunSpeed in Hz.
class SignalListQuery : public SignalQuery {
 public:
  using SignalQuery::SignalQuery;
  HRESULT Reset() override;
  HRESULT BuildSignals(const std::vector<LONG>& eventKeys, IUnknown** out) override;
  HRESULT SetRunSpeed(LONG eventKey, LONG pointNumber, float value) override;
  HRESULT GetRunSpeedProps(IUnknown** out) override;

  // Parts of the rotation-speed write (0 a value row exists, S_FALSE none).
  HRESULT FindExistingRunSpeedValue(LONG eventKey, LONG pointNumber, LONG* valueKey);

 protected:
  HRESULT PrepareRunSpeeds() override;
  HRESULT OnDataRow(qx::dao::Statement& row) override;
  HRESULT OnSyncRow(qx::dao::Statement& row) override;
  HRESULT OnRunSpeedRow(qx::dao::Statement& row) override;
  HRESULT SignalDataFor(LONG eventKey, qx::ComPtr<ISgnView_SignalData>& out);
  HRESULT WriteRunSpeed(LONG eventKey, LONG pointNumber, LONG settingKey, float value);
  HRESULT RequestRecalculation(LONG eventKey);

  qx::ComPtr<IZeltCommon_ObjectRefArray> runSpeedProps_;
  qx::ComPtr<IZeltCommon_ObjectRefArray> resultList_;
  std::map<LONG, qx::ComPtr<ISgnView_SignalData>> signalData_;
  std::map<LONG, qx::ComPtr<IZeltCommon_ObjectRefArray>> runSpeedArrays_;
  std::map<LONG, LONG> pointNumberOfSetting_, settingOfPointNumber_, pointKeyOfNumber_, subMachineOfNumber_;
  std::map<LONG, LONG> nextSyncChannel_;
  std::map<LONG, LONG> lastDataKey_;  // event -> data key of its signal data's samples
};

class WaveListQuery : public SignalListQuery {
 public:
  using SignalListQuery::SignalListQuery;
  HRESULT Bind() override;

 protected:
  const char16_t* ListStatement() const override;
  const char16_t* DataStatementHead() const override;
  const char16_t* DataStatementTail() const override;
  bool ReadsSync() const override { return true; }
  bool IsWave() const override { return true; }
};

class SpectrumListQuery : public SignalListQuery {
 public:
  using SignalListQuery::SignalListQuery;
  HRESULT Bind() override;

 protected:
  const char16_t* ListStatement() const override;
  const char16_t* DataStatementHead() const override;
  const char16_t* DataStatementTail() const override;
  bool IsWave() const override { return false; }
};

}  // namespace wavescope
