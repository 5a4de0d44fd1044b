// Reading black-box files: the blocking file reader over the trend file sessions, the worker
// that loads the record configuration of the newest readable file, and the worker that loads
// the samples of the requested tags from the files marked for display.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "bboxdata.h"
#include "bboxfiles.h"
#include "brem2tndfile/brem2tndfile.h"
#include "qx/comptr.h"

namespace bbox {

// Notifications of a reader to its worker, on the worker's thread.
struct IBBoxReaderSink {
  virtual void OnReaderCancelled() = 0;
  virtual void OnReaderProgress(LONG value) = 0;
  virtual void OnReaderError() = 0;

 protected:
  ~IBBoxReaderSink() = default;
};

// Turns the asynchronous answers of a trend file read session into blocking calls: each call
// opens the current file, starts one request, waits for its answer or a cancel, closes the
// session and hands back the result. Answers of an earlier call's session are ignored. While
// the session is held, the calls on one file share its session (the file is unpacked once): a
// call that was answered leaves the session open and advised for the next, whose number its
// handler then answers to; a cancel or a failure closes it, as do SetFile and the end of holding.
class CBBoxFileReader {
 public:
  CBBoxFileReader();
  ~CBBoxFileReader();
  CBBoxFileReader(const CBBoxFileReader&) = delete;
  CBBoxFileReader& operator=(const CBBoxFileReader&) = delete;

  void SetSink(IBBoxReaderSink* sink) { sink_ = sink; }
  // Copies the entry once a running call has ended (closing a held session); false for null.
  bool SetFile(const CBBoxFileEntry* entry);
  // Starts or ends holding the session between calls; ending closes a held session.
  void HoldSession(bool hold);
  // Ends a running call (0x00040000); with wait, returns only after it ended.
  void Cancel(bool wait);
  // The error object of the last call that ended with one; E_INVALIDARG for null, S_FALSE and
  // null when the last call had none.
  HRESULT GetError(ITndFileError** error);

  HRESULT ReadCommonInfo(TTndFileCommonInfo* info);
  HRESULT ReadMachineInfo(TTndFileMachineInfo* info);
  HRESULT ReadTags(std::vector<TTndFileTagMInfo>* tags);
  HRESULT ReadBandTags(std::vector<TTndFileTagMInfo>* tags, std::vector<TTndFileBandTagMInfo>* bands);
  // The samples of tags (two or four numbers, in request order) from start to end into data's
  // first, second (third, fourth) arrays, each sample's flag kept.
  HRESULT ReadTagData(const std::vector<USHORT>& tags, const FILETIME& start, const FILETIME& end,
                      BBoxTagData* data);

  struct Channel;  // shared with the event handler of each call

 private:
  HRESULT Call(INT kind, const IID* parameter, IUnknown* object, qx::ComPtr<IUnknown>& result);
  void CloseHeldSession();  // with the call lock held

  std::mutex callLock_;
  std::shared_ptr<Channel> channel_;
  IBBoxReaderSink* sink_ = nullptr;
  CBBoxFileEntry file_;
  bool hold_ = false;                     // guarded by the call lock
  qx::ComPtr<ITndFileReadSession> held_;  // the session kept open for the next call, or null
  std::shared_ptr<uint64_t> heldToken_;   // the call number its handler answers to
  qx::ComPtr<ITndFileError> error_;       // guarded by the channel's lock
};

// The configuration of a machine's black-box records.
struct BBoxRecordConfig {
  std::vector<TTndFileTagMInfo> tags;  // the tag descriptions followed by the band tag descriptions
  TTndFileMachineInfo machine{};
  std::vector<TTndFileTagMInfo> bandTags;
  std::vector<TTndFileBandTagMInfo> bandRecords;
  ULONG interval = 0;  // milliseconds between two samples; 0 below two samples
};

// (end - start) in 100-ns units x 0.0001 / (count - 1), truncated; 0 below two samples.
ULONG SampleInterval(const TTndFileCommonInfo& info);

struct IBBoxConfigSink {
  virtual void ConfigDone(LONG status) = 0;
  virtual void ConfigRead(ULONG fileId, const BBoxRecordConfig& config) = 0;
  virtual void ConfigStarted() = 0;
  virtual void ConfigFileStarted(ULONG fileId) = 0;
  virtual void ConfigFileFailed(ULONG fileId, HRESULT hr, ITndFileError* error) = 0;

 protected:
  ~IBBoxConfigSink() = default;
};

class CBBoxConfigLoader : public CBBoxWorker, private IBBoxReaderSink {
 public:
  explicit CBBoxConfigLoader(IBBoxConfigSink* sink);
  ~CBBoxConfigLoader() override { Stop(); }

  // Queues loading from a copy of files, sorted newest first (equal times keep their order).
  HRESULT RequestConfiguration(const std::vector<CBBoxFileEntry>* files);

 protected:
  HRESULT Step() override;
  void OnCancel() override { reader_.Cancel(false); }

 private:
  void OnReaderCancelled() override {}
  void OnReaderProgress(LONG) override {}
  void OnReaderError() override {}
  HRESULT ReadFile(BBoxRecordConfig* config, bool* cancelled);

  IBBoxConfigSink* sink_;
  std::vector<CBBoxFileEntry> files_;
  CBBoxFileReader reader_;
};

struct IBBoxDataSink {
  virtual void DataFileStarted(ULONG fileId) = 0;
  virtual void DataFileFailed(ULONG fileId, HRESULT hr, ITndFileError* error) = 0;
  virtual void DataDone(LONG status) = 0;
  virtual void DataStarted() = 0;
  virtual void DataReady(ULONG fileId, BBoxTagData& data) = 0;

 protected:
  ~IBBoxDataSink() = default;
};

inline constexpr USHORT kNoTag = 0xFFFF;

class CBBoxDataLoader : public CBBoxWorker, private IBBoxReaderSink {
 public:
  explicit CBBoxDataLoader(IBBoxDataSink* sink);
  ~CBBoxDataLoader() override { Stop(); }

  // A new tag request; tags 3 and 4 both other than 0xFFFF make a four-tag request.
  HRESULT RequestTags(USHORT tag1, USHORT tag2, const BBoxRecordConfig& config, USHORT tag3 = kNoTag,
                      USHORT tag4 = kNoTag);
  // Appends a copy; while a request is active the new file is read at once. E_INVALIDARG for null.
  HRESULT AddFile(const CBBoxFileEntry* entry);
  bool RemoveFile(ULONG fileId);
  void ClearFiles();
  size_t FileCount();

 protected:
  HRESULT Step() override;
  void OnCancel() override;

 private:
  void OnReaderCancelled() override {}
  void OnReaderProgress(LONG) override {}
  void OnReaderError() override {}
  HRESULT LoadFile(const CBBoxFileEntry& file, const std::vector<USHORT>& tags, const BBoxRecordConfig& base,
                   BBoxTagData* data, bool* cancelled);
  void FailFile(ULONG id, HRESULT hr);

  IBBoxDataSink* sink_;
  USHORT tags_[4] = {kNoTag, kNoTag, kNoTag, kNoTag};
  BBoxRecordConfig config_;
  std::mutex listLock_;
  std::vector<CBBoxFileEntry> files_;
  ptrdiff_t lastIndex_ = -1;
  CBBoxFileReader reader_;
};

}  // namespace bbox
