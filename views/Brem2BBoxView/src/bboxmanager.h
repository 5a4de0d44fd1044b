// The non-visual core of the black-box record viewer: the manager of the three workers, the
// file list of the open machine, its base configuration, the open point and the viewer's state.
// The control derives from it and overrides the notification hooks.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bboxload.h"
#include "qx/module.h"

namespace bbox {

enum BBoxState : LONG { BBoxState_Work = 0, BBoxState_Search = 1, BBoxState_CfgLoading = 2, BBoxState_DataLoading = 3 };

// The most files marked for data loading at once.
inline constexpr size_t kMaxLoadedFiles = 32;

// The library's message text of hr (or the system's) in language, without insertions; empty when
// none is found. A result of the Win32 facility is looked up by its low 16 bits.
std::u16string BBoxMessage(HRESULT hr, LANGID language);
// The viewer's resource library (strings, messages, images); null when it cannot be loaded.
HMODULE BBoxResourceModule();
// The library's string id in language; empty when missing.
std::u16string BBoxString(UINT id, LANGID language);

class CBBoxViewManager : public IBrem2BBoxViewMgr,
                         public IBBoxMessageSource,
                         private IBBoxSearchSink,
                         private IBBoxConfigSink,
                         private IBBoxDataSink {
 public:
  CBBoxViewManager();
  virtual ~CBBoxViewManager();

  // IBrem2BBoxViewMgr (IUnknown is the control's).
  HRESULT Initialize(IUnknown* pParams, IStorage* pStg, ULONG lcid) override;
  HRESULT Finalize(IStorage* pStg) override;
  HRESULT OpenMachineView(IUnknown* pMachine, IStorage* pStg) override;
  HRESULT CloseMachineView(IStorage* pStg) override;
  HRESULT OpenPointView(IUnknown* pPoint, IStorage* pStg) override;
  HRESULT ClosePointView(IStorage* pStg) override;
  HRESULT Cancel() override;

  // 0xFFFF in tag3 or tag4 makes a two-tag request.
  void RequestTagData(USHORT tag1, USHORT tag2, USHORT tag3, USHORT tag4, bool reduce);
  void SetSelectedTags(USHORT t1, USHORT t2, USHORT t3, USHORT t4);
  void GetSelectedTags(USHORT* t1, USHORT* t2, USHORT* t3, USHORT* t4) const;
  HRESULT Refresh();
  // A copy of the entry, or nothing.
  std::optional<CBBoxFileEntry> FindFile(ULONG fileId);
  // Marks or unmarks a file for data loading; false for an unknown file or a mark beyond 32.
  bool SetFileLoaded(ULONG fileId, bool loaded);
  // "BBoxViewer.Encoding" read now: its leading digits, else the user's default.
  LCID GetViewerLanguage();
  // Makes error information for hr the thread's and returns hr.
  HRESULT ReportError(HRESULT hr);

  LONG State();
  bool ConfigurationLoaded();
  BBoxRecordConfig Configuration();
  std::vector<CBBoxFileEntry> Files();
  bool MachineViewOpen() const { return machineOpen_; }
  bool PointViewOpen() const { return pointOpen_; }
  BYTE LogicNum() const { return logicNum_; }
  ULONG DirectionID() const { return directionId_; }
  const std::u16string& Suffix() const { return suffix_; }

  bool MessageText(HRESULT hr, std::string* text) const override;

 protected:
  // Notification hooks; the manager's own do nothing. Those from OnFileLoadChanged on run on the
  // workers' threads, never under a lock of the manager.
  virtual void OnMachineViewChanged() {}
  virtual void OnPointViewChanged() {}
  virtual void OnFileLoadChanged(ULONG /*fileId*/, bool /*loaded*/) {}
  virtual void OnFileChanged(ULONG /*fileId*/) {}
  virtual void OnStateChanged(LONG /*state*/) {}
  virtual void OnReserved() {}
  virtual void OnFileError(ULONG /*fileId*/, HRESULT /*hr*/, IUnknown* /*errorInfo*/) {}
  virtual void OnSearchDone(LONG /*status*/, HRESULT /*hr*/) {}
  virtual void OnSearchStarted() {}
  virtual void OnConfigurationDone(LONG /*status*/) {}
  virtual void OnConfigurationStarted() {}
  virtual void OnDataReady(ULONG /*fileId*/, BBoxTagData& /*data*/) {}
  virtual void OnBusy(bool /*busy*/) {}

 private:
  void SearchDone(LONG status, HRESULT hr, ULONG request) override;
  void SearchStarted(ULONG request) override;
  void FileFound(const CBBoxFileEntry& entry) override;
  void ConfigDone(LONG status) override;
  void ConfigRead(ULONG fileId, const BBoxRecordConfig& config) override;
  void ConfigStarted() override;
  void ConfigFileStarted(ULONG fileId) override;
  void ConfigFileFailed(ULONG fileId, HRESULT hr, ITndFileError* error) override;
  void DataFileStarted(ULONG fileId) override;
  void DataFileFailed(ULONG fileId, HRESULT hr, ITndFileError* error) override;
  void DataDone(LONG status) override;
  void DataStarted() override;
  void DataReady(ULONG fileId, BBoxTagData& data) override;

  void FileStarted(ULONG fileId);
  void FileFailed(ULONG fileId, HRESULT hr, IUnknown* error);
  void SetState(LONG state);
  bool StateIs(LONG state);
  HRESULT StartSearch();

  CBBoxFileSearcher searcher_;
  CBBoxConfigLoader configLoader_;
  bool initialized_ = false;
  bool machineOpen_ = false;
  bool pointOpen_ = false;
  BYTE logicNum_ = 0;
  ULONG directionId_ = 0;
  std::u16string suffix_;
  std::string dataPath_;
  ULONG machine_ = 0;
  std::vector<CBBoxFileEntry> files_;
  CBBoxDataLoader dataLoader_;
  BBoxRecordConfig config_;  // guarded by the list lock
  bool configLoaded_ = false;
  std::mutex stateLock_;  // guards the state and the search's request number
  LONG state_ = BBoxState_Work;
  ULONG searchRequest_ = 0;
  std::mutex listLock_;
  std::atomic<LCID> language_;
  USHORT selected_[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  std::atomic<bool> reduce_{true};
};

}  // namespace bbox
