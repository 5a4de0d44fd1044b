// The control's signal array and its update bracket.
//
// CSV_DOSignalArray holds the signal data objects with what a rebuild reads from the host's tree
// for all of them: the run-speed table, the elements' masks and band definitions, the system of
// units and the unit the signals share. A rebuild runs in two phases: the host's tree is read
// into new tables and new objects first, and only a rebuild that succeeded replaces the array's
// tables, removes the objects the tree no longer has and appends the new ones. A failed rebuild
// leaves the array as it was, except after a unit check, which empties it.
//
// CSV_DOController keeps the host's machine array and the open updates (CSvo_Update, the host's
// ISvo_Update): the rebuild runs once, when the last open update is committed or released, and
// its result goes to the view (data changed, or the data error).
#pragma once

#include <unordered_map>
#include <vector>

#include "dataobjects.h"
#include "signaldata.h"

namespace svo {

class CSV_WaveAttr;

struct RunSpeedTableEntry {
  LONG ident = 0;
  std::u16string name;
  LONG elementIdent = 0;
};

// An element's spectrum mask: the float buffers of the host's mask, held by reference.
struct ElementMask {
  int32_t count = 0;
  int32_t unitIndex = 0;
  const float* frequencies = nullptr;
  const float* levels = nullptr;
};

struct ElementRecord {
  LONG ident = 0;
  std::vector<BandDefinition> bands;
  ElementMask mask;
  qx::ComPtr<IFloatArray> maskFrequencies;
  qx::ComPtr<IFloatArray> maskLevels;
};

class CSV_DOSignalArray {
 public:
  CSV_DOSignalArray() = default;
  ~CSV_DOSignalArray() { Clear(); }
  CSV_DOSignalArray(const CSV_DOSignalArray&) = delete;
  CSV_DOSignalArray& operator=(const CSV_DOSignalArray&) = delete;

  HRESULT Build(ISvo_MachineArray* machines);
  // Destroys every object (last first) and empties the tables; the active run speed, the system
  // of units and the array unit stay.
  void Clear();
  // S_FALSE when equal; 0x80003005 and an empty array when a signal is not of the system.
  HRESULT SetSystemOfUnits(int system);
  HRESULT CheckSignalUnit(const CSV_DOSignal& signal);
  // The ident becomes active in every case; 0x80003004 (and an empty name) when not in the table.
  HRESULT SetActiveRunSpeed(LONG ident);
  CSV_DOSignal* FindByDataId(LONG id) const;
  const ElementMask* FindElementMask(LONG elementIdent) const;
  const BandDefinition* FindBandDefinition(LONG bandIdent) const;
  bool ApplySpectrumParameters();
  bool ApplyWaveFilterChanges();
  void UseSpectrumAttr(qx::chart::FourierParams* params);
  void SetWaveAttr(CSV_WaveAttr* attr) { waveAttr_ = attr; }
  double MinRunSpeed(LONG ident) const;
  double GetMaxRunSpeed() const;
  bool AllHaveRunSpeed(LONG ident) const;
  int CountSpectra() const;

  size_t size() const { return signals_.size(); }
  CSV_DOSignal* at(size_t i) const { return signals_[i]; }
  const std::vector<CSV_DOSignal*>& objects() const { return signals_; }
  LONG activeRunSpeed() const { return activeRunSpeed_; }
  const std::u16string& activeRunSpeedName() const { return activeRunSpeedName_; }
  const std::vector<RunSpeedTableEntry>& runSpeedTable() const { return runSpeeds_; }
  const std::vector<ElementRecord>& elements() const { return elements_; }
  int systemOfUnits() const { return system_; }
  int arrayUnit() const { return arrayUnit_; }

 private:
  struct BuildState;
  HRESULT readTree(ISvo_MachineArray* machines, BuildState& s);
  HRESULT readSignal(ISvo_Signal* signal, ISvo_Machine* machine, const std::vector<ElementRunSpeed>& runSpeeds,
                     IZeltDict_Description* element, IZeltDict_PointProp* point, LONG channel,
                     const BandDefinition* bands, size_t bandCount, BuildState& s);
  static HRESULT checkUnit(int& arrayUnit, int code, int system);

  std::vector<CSV_DOSignal*> signals_;
  std::unordered_map<LONG, CSV_DOSignal*> byDataId_;
  LONG activeRunSpeed_ = -1;
  std::u16string activeRunSpeedName_;
  std::vector<RunSpeedTableEntry> runSpeeds_;
  std::vector<ElementRecord> elements_;
  qx::chart::FourierParams* spectrumParams_ = nullptr;
  CSV_WaveAttr* waveAttr_ = nullptr;
  int system_ = 1;
  int arrayUnit_ = 0;
};

// What the controller tells the control about a rebuild.
class CSV_DataView {
 public:
  // The data changed: refresh panes and list; the result goes back to the committer.
  virtual HRESULT OnDataChanged() = 0;
  // The rebuild failed with the code.
  virtual void ShowDataError(HRESULT code) = 0;

 protected:
  ~CSV_DataView() = default;
};

class CSvo_Update;

class CSV_DOController {
 public:
  explicit CSV_DOController(CSV_DataView* view) : view_(view) {}
  ~CSV_DOController();
  CSV_DOController(const CSV_DOController&) = delete;
  CSV_DOController& operator=(const CSV_DOController&) = delete;

  HRESULT BeginUpdate(ISvo_Update** out);
  HRESULT GetData(ISvo_MachineArray** out);
  HRESULT OnCommit();
  void OnUpdateReleased(CSvo_Update* update);
  bool HasOpenUpdate() const;
  // Removes the signal with the data identifier from its signal array in a bracket of its own.
  bool DeleteSignal(LONG dataId);

  CSV_DOSignalArray& signalArray() { return signals_; }

 private:
  bool FindSignal(LONG dataId, qx::ComPtr<ISvo_SignalArray>& array, ULONG& index);

  CSV_DataView* view_;
  std::vector<CSvo_Update*> updates_;
  qx::ComPtr<ISvo_MachineArray> machines_;
  bool destroying_ = false;
  CSV_DOSignalArray signals_;
};

// One update bracket of the host. Not creatable by class id.
class CSvo_Update final : public CSvo_Object<CSvo_Update, ISvo_Update, CSvo_Update> {
 public:
  static CSvo_Update* create() { return new (std::nothrow) CSvo_Update; }
  static qx::DispTable<CSvo_Update> dispTable();

  // The final release commits an open update.
  ~CSvo_Update();

  HRESULT Commit() override;
  HRESULT SetController(CSV_DOController* controller);
  void Detach() { controller_ = nullptr; }
  bool isOpen() const { return open_; }

 private:
  CSvo_Update() = default;

  bool open_ = false;
  CSV_DOController* controller_ = nullptr;
};

}  // namespace svo
