// The black-box files of a machine: one entry per file (path, record time and machine number
// from the name, mark and outcome of the last read) and the worker that searches a folder tree
// for the files of one machine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bboxworker.h"
#include "qx/types.h"

namespace bbox {

// Gives the text of a failed result in the viewer language (the view manager); may be absent.
struct IBBoxMessageSource {
  virtual bool MessageText(HRESULT hr, std::string* text) const = 0;

 protected:
  ~IBBoxMessageSource() = default;
};

// Status classes of a file.
enum : LONG { BBoxFile_OK = 0, BBoxFile_NoData = 1, BBoxFile_Unreadable = 2 };

class CBBoxFileEntry {
 public:
  explicit CBBoxFileEntry(const IBBoxMessageSource* owner = nullptr);
  CBBoxFileEntry(const CBBoxFileEntry&) = default;  // copies keep the identifier
  CBBoxFileEntry& operator=(const CBBoxFileEntry&) = default;
  virtual ~CBBoxFileEntry() = default;

  // Parses the file name of path. 0 and the entry valid on success; E_INVALIDARG for null,
  // S_FALSE without a file name, 0xEF010004 for a name that does not parse, the time
  // conversion's HRESULT for an impossible date (the entry stays invalid for all but 0).
  HRESULT Init(const char* path);

  bool IsValid() const { return !invalid_; }
  bool GetRecordTime(FILETIME* time) const;
  bool GetRecordSystemTime(SYSTEMTIME* time) const;
  bool GetMachineNumber(ULONG* number) const;
  bool SetLoaded(bool loaded);
  bool IsLoaded() const { return !invalid_ && loaded_; }
  bool GetPath(std::string* path) const;
  bool GetFileName(std::string* name) const;
  const std::string& Path() const { return path_; }

  // Status 0 for a success, 1 for the codes of missing or unusable tag data, 2 otherwise.
  void SetResult(HRESULT hr, const char* text = nullptr);
  HRESULT Result() const { return result_; }
  LONG Status() const { return status_; }
  ULONG Id() const { return id_; }
  // The stored text; else nothing for a success; else the owner's text of the result.
  bool GetErrorText(std::string* text) const;

 private:
  std::string path_;
  FILETIME recordTime_{};
  ULONG machine_ = 0;
  bool loaded_ = false;
  bool invalid_ = true;
  LONG status_ = BBoxFile_OK;
  ULONG id_;
  HRESULT result_ = S_OK;
  std::string errorText_;
  const IBBoxMessageSource* owner_;
};

// The parse of a black-box file name ("BBD-<text>_YYYYMMDD_HHMM_<machine><rest>").
struct BBoxFileName {
  SYSTEMTIME time{};
  ULONG machine = 0;
};
// 0, S_FALSE for an empty name, 0xEF010004 for a name that does not parse, or the failure of the
// time conversion (ERROR_INVALID_PARAMETER as an HRESULT).
HRESULT ParseBBoxFileName(std::string_view name, BBoxFileName* out, FILETIME* time);
// Whether a file name matches "bbd-*_*_*_*.zip", in any case.
bool MatchesBBoxMask(const std::string& name);
bool MatchesBBoxMask(const char* name);

// Notifications of the search worker, on its thread.
struct IBBoxSearchSink {
  // request: the number StartSearch gave the search.
  virtual void SearchDone(LONG status, HRESULT hr, ULONG request) = 0;
  virtual void SearchStarted(ULONG request) = 0;
  virtual void FileFound(const CBBoxFileEntry& entry) = 0;

 protected:
  ~IBBoxSearchSink() = default;
};

// Folders deeper than this below the searched folder are not entered.
inline constexpr int kBBoxSearchMaxDepth = 64;

class CBBoxFileSearcher : public CBBoxWorker {
 public:
  CBBoxFileSearcher(IBBoxSearchSink* sink, const IBBoxMessageSource* owner = nullptr)
      : sink_(sink), owner_(owner) {}
  ~CBBoxFileSearcher() override { Stop(); }

  // Queues a search of folder (and its sub-folders) for the files of machine; request (may be
  // null) receives the search's number, which its notifications carry.
  HRESULT StartSearch(const char* folder, ULONG machine, ULONG* request = nullptr);

 protected:
  HRESULT Step() override;

 private:
  HRESULT SearchFolder(const std::string& folder, ULONG machine, int depth);

  IBBoxSearchSink* sink_;
  const IBBoxMessageSource* owner_;
  std::string folder_;
  ULONG machine_ = 0;
  ULONG request_ = 0;
};

}  // namespace bbox
