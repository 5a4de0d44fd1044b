// The three record pages of the viewer: the amplitude-phase response page over the
// amplitude-phase view control, and the two trend pages (trends over time, trends over shaft
// speed) over the trend chart control, with the pieces of their logic that need no window (the
// parameter list of the band tags, the scaling of samples, the track records, the trend headers
// and units).
//
// Every operation of a page runs on the control's thread. The trend pages reach the chart's
// ITrendsFamily and their current family through the global interface table.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "CurveView/CurveView.h"
#include "TrendSets/TrendSets.h"
#include "ZeltDict_DomainObjects/track.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "Zelt_TVO/Zelt_TVO.h"
#include "bboxtabs.h"
#include "qx/comptr.h"
#include "qx/marshal.h"

namespace bbox {

// ---- The amplitude-phase page's parameter list ----

// One offered harmonic component: its amplitude tag (the item data), the phase and speed tags
// it is drawn with, and the amplitude tag's name.
struct BBoxBandParameter {
  USHORT amplitude = 0;
  USHORT phase = 0;
  USHORT speed = 0;
  std::u16string name;
};

// The components that the configuration records for the point, in tag order. A band tag of the
// point whose channel lies outside 0...15 is reported to badChannel (tag, channel) and left out.
std::vector<BBoxBandParameter> BuildBandParameters(const BBoxRecordConfig& config, BYTE logicNum, ULONG directionId,
                                                   const std::function<void(int, int)>& badChannel);

// engMin + (raw - rawMin) / (rawMax - rawMin) x (engMax - engMin) in single precision, not
// clamped; 0 for an empty raw range.
float ScaleTrackSample(const TTndFileTagMInfo& tag, WORD raw);

// The records of one file's track (amplitude from the second samples, phase from the third,
// frequency from the first, in Hz when the speed is in rpm), by ascending frequency. Only as many
// samples as the shortest of the three arrays holds are read (TrackRecordCount).
std::vector<TrackRecord_tag> BuildTrackRecords(const TTndFileTagMInfo& speed, const TTndFileTagMInfo& amplitude,
                                               const TTndFileTagMInfo& phase, const BBoxTagData& data);
size_t TrackRecordCount(const BBoxTagData& data);
// The same records into out (at most out.size() of them), sorted there.
void FillTrackRecords(const TTndFileTagMInfo& speed, const TTndFileTagMInfo& amplitude, const TTndFileTagMInfo& phase,
                      const BBoxTagData& data, std::span<TrackRecord_tag> out);

// The parameter block given to DefineParameter: u16 0x5A5A, u32 1, 25 zero bytes.
std::array<BYTE, 31> TrackParameterBlock();

// ---- The trend pages' records ----

// The colours of successive trends (0x00BBGGRR).
extern const std::array<LONG, 34> kTrendColours;

// engMin + (raw - rawMin) x (engMax - engMin) / (rawMax - rawMin) in double; 0 for an empty raw
// range.
double RawToEngineering(double raw, double rawMin, double rawMax, double engMin, double engMax);
// The last tag record of the configuration with that number; false when none.
bool FindTagRecord(const BBoxRecordConfig& config, USHORT tag, TTndFileTagMInfo* record);
// "%04d.%02d.%02d %02d:%02d" of the entry's time stamp.
std::string FormatFileStamp(const CBBoxFileEntry& entry);
// The trend header of one file's trend of the tag record (fTagID the file's id, no levels).
tTagHeader MakeTrendHeader(const CBBoxFileEntry& entry, const TTndFileTagMInfo& record);
// The value axis of a parameter: 501/502 0...360 fixed; 201-205 minimum 0 fixed; others on the
// time page fixed to the engineering range, on the speed page not fixed.
tUnitHeader ParameterUnit(const TTndFileTagMInfo& record, bool timePage);
// The time unit of every unit array of the time page: "t,c", 602, 0...3600, both fixed.
tUnitHeader TimeUnit();

// 0x00040000 (stopped early) counts as a failure on the pages.
inline bool PageFailed(HRESULT hr) { return FAILED(hr) || hr == 0x00040000; }

// ---- CBBoxTrackPage: the amplitude-phase response page ----

class CBBoxTrackPage final : public CBBoxPage {
 public:
  CBBoxTrackPage(CBBoxViewManager* manager, QWidget* parent = nullptr);
  ~CBBoxTrackPage() override;

  void OpenPoint(const BBoxPoint& point, const BBoxRecordConfig& config) override;
  void ShowPageMessage(std::string text) override;
  void AddFileData(ULONG fileId, BBoxTagData& data) override;
  int RemoveFileData(ULONG fileId) override;

  // Takes the control as the page's chart and sets it up (mode, language, view types, the
  // parameter, shown). The page's window creation calls it with the hosted control.
  HRESULT UseChart(IUnknown* control);
  bool HasChart() const { return chart_ && tracks_; }
  const std::map<ULONG, LONG>& TrackIndexes() const { return trackIndex_; }
  // The track objects the chart holds, in the chart's order.
  ULONG TrackCount() const;
  LONG LastTrackNumber() const { return counter_; }
  const std::array<USHORT, 4>& Selection() const { return selection_; }

 private:
  void SelectionChanged();
  void RemoveAllTracks();
  void DeriveSelection(USHORT amplitude);

  qx::ComPtr<IZelt_TrackViewObject> chart_;
  qx::ComPtr<IZeltCommon_ObjectRefArray> tracks_;
  qx::ComPtr<IZeltDict_ParamProp> parameter_;
  qx::ComPtr<IEN_UNIT_TYPES> unit_;
  std::map<USHORT, USHORT> phaseOf_;
  std::map<USHORT, USHORT> speedOf_;
  std::map<ULONG, LONG> trackIndex_;
  std::array<USHORT, 4> selection_{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  LONG counter_ = 0;
};

// ---- The trend page frame ----

class CBBoxTrendPage : public CBBoxPage {
 public:
  CBBoxTrendPage(BBoxPageKind kind, CBBoxViewManager* manager, QWidget* parent);
  ~CBBoxTrendPage() override;

  void OpenPoint(const BBoxPoint& point, const BBoxRecordConfig& config) override;
  int RemoveFileData(ULONG fileId) override { return RemoveFileTrend(fileId); }

  // Takes the control as the page's chart: its settings, and its ITrendsFamily registered in the
  // global interface table. The page's window creation calls it with the hosted control.
  HRESULT UseChart(IUnknown* control);
  bool HasChart() const { return static_cast<bool>(chart_); }
  // The chart's settings; the first failure, else 0.
  HRESULT ConfigureChart();
  const std::vector<ULONG>& TrendList() const { return trends_; }
  bool TrendsAdded() const { return trendsAdded_; }
  USHORT ShaftTag() const { return shaftTag_; }
  USHORT ParameterTag() const { return parameterTag_; }
  // The current family, from the global interface table (null when none).
  qx::ComPtr<ITrendSets> Family() const;

 protected:
  HRESULT RemoveFileTrend(ULONG fileId, bool ignoreFailures = false);
  // Removes the trends of all listed files from the chart and the family; the list is empty
  // afterwards whatever fails.
  void RemoveAllTrends();
  // The trend of file with the header of the tag's record; 1 for an unknown file.
  HRESULT MakeTrend(ULONG fileId, const TTndFileTagMInfo& record, qx::ComPtr<ITrend>& trend);
  // Registers family in place of the current one, has the chart load it and lists the file.
  HRESULT Publish(ITrendSets* family, ULONG fileId);
  // Registers family in place of the current one.
  HRESULT Register(ITrendSets* family);
  HRESULT ChartFamily(qx::ComPtr<ITrendsFamily>& family) const;
  HRESULT CurrentFamily(qx::ComPtr<ITrendSets>& family) const;
  HRESULT InitChart();
  // The header fields of the configuration's machine (names cut to 254 characters).
  static void FillMachine(tFamilyHeader* header, const TTndFileMachineInfo& machine);
  virtual void SelectionChanged(bool shaft) = 0;
  virtual void TrendRemoved() {}

  qx::ComPtr<IUnknown> chart_;
  qx::ComPtr<IGlobalInterfaceTable> git_;
  DWORD chartCookie_ = 0;
  DWORD familyCookie_ = 0;
  USHORT shaftTag_ = 0xFFFF;
  USHORT parameterTag_ = 0xFFFF;
  bool trendsAdded_ = false;
  std::vector<ULONG> trends_;
};

// ---- CBBoxSpeedTrendPage: trends over shaft speed ----

class CBBoxSpeedTrendPage final : public CBBoxTrendPage {
 public:
  CBBoxSpeedTrendPage(CBBoxViewManager* manager, QWidget* parent = nullptr);

  void ShowPageMessage(std::string text) override;
  void AddFileData(ULONG fileId, BBoxTagData& data) override;
  void RebuildView() override { Rebuild(); }
  int AddTagData(USHORT tag, BBoxTagData& data, ULONG fileId) override;

  // Makes a new, empty family for the selection; 0 or the failure.
  HRESULT Rebuild();
  bool MaximumSet() const { return maximumSet_; }

 protected:
  void SelectionChanged(bool shaft) override;
  void TrendRemoved() override;

 private:
  bool maximumSet_ = false;
};

// ---- CBBoxTimeTrendPage: trends over time ----

class CBBoxTimeTrendPage final : public CBBoxTrendPage {
 public:
  CBBoxTimeTrendPage(CBBoxViewManager* manager, QWidget* parent = nullptr);

  void OpenPoint(const BBoxPoint& point, const BBoxRecordConfig& config) override;
  void ShowPageMessage(std::string text) override;
  void AddFileData(ULONG fileId, BBoxTagData& data) override { AddFile(fileId, data); }
  int AddTagData(USHORT tag, BBoxTagData& data, ULONG fileId) override;
  int RemoveFileData(ULONG fileId) override;

  HRESULT AddFile(ULONG fileId, BBoxTagData& data);
  ULONG Interval() const { return interval_; }
  const std::map<ULONG, BBoxTagData>& StoredData() const { return stored_; }

 protected:
  void SelectionChanged(bool shaft) override;

 private:
  HRESULT BuildTimeFamily(qx::ComPtr<ITrendSets>& family);

  std::map<ULONG, BBoxTagData> stored_;
  // The sample interval and the machine of the record that OpenPoint showed.
  ULONG interval_ = 0;
  TTndFileMachineInfo machine_{};
  // What the current family was made with.
  ULONG familyInterval_ = 0;
  TTndFileMachineInfo familyMachine_{};
};

// The page of a kind: the time, speed and amplitude-phase pages.
CBBoxPage* MakeBBoxPage(BBoxPageKind kind, CBBoxViewManager* manager, QWidget* parent);

}  // namespace bbox
