// The data side of the daily trend archive control: the archive host's HTTP client, the trend list
// of a machine from the archive index, the trend and family choices, the user settings and their
// stream, and the error texts the control hands to its sinks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "acmfdecoder.h"
#include "machinedata.h"
#include "qx/comptr.h"
#include "qx/storage.h"
#include "trendsetsbuilder.h"

namespace ac24 {

// ---- Error codes of the data provider (0x30000 + n) ----
inline constexpr DWORD AC24P_BASE = 0x30000;
inline constexpr DWORD AC24P_E_NO_LIST = 0x30002;        // no archive index, so no trend list
inline constexpr DWORD AC24P_E_NO_TRENDS = 0x30003;      // the index has no trend nodes
inline constexpr DWORD AC24P_E_UNKNOWN_TREND = 0x30006;  // unknown trend id or empty object name
inline constexpr DWORD AC24P_E_FETCH = 0x30007;          // the trend file could not be fetched
inline constexpr DWORD AC24P_E_DECODE = 0x30008;         // the trend file could not be decoded
inline constexpr DWORD AC24P_E_NO_TREND = 0x30009;       // a family chosen with no current trend
inline constexpr DWORD AC24P_E_BUILD = 0x3000A;          // the family object could not be built
inline constexpr DWORD AC24P_E_CALL = 0x3000C;           // a call to the archive host failed
inline constexpr DWORD AC24P_E_NO_BYTES = 0x3000D;       // the host returned no bytes
inline constexpr DWORD AC24P_E_NO_DATA = 0x3000E;        // GetTrendData answered false
inline constexpr DWORD AC24P_E_NO_SCHEME = 0x30018;      // GetArchiveScheme failed or answered false
inline constexpr DWORD AC24P_E_BAD_XML = 0x3001A;        // the index is not well-formed XML
inline constexpr DWORD AC24P_E_NO_PROXY = 0x30020;       // the host's address cannot be reached at all

// "Error: %08x. Details: %s", at most 16384 characters.
std::u16string errorText(DWORD code, std::u16string_view details = {});

// ---- The archive host's HTTP client ----
// One POST per call to /CurveArchiveUri with a form-encoded UTF-8 body; a 200 answer of the
// expected type is true with its data, 404 is false, anything else is a call error.
enum class ArchiveAnswer { True, False, Error, NoAddress };

inline constexpr uint16_t kArchivePort = 19439;
inline constexpr size_t kArchiveMaxHeaders = size_t{16} << 10;
inline constexpr size_t kArchiveMaxIndex = size_t{16} << 20;
inline constexpr size_t kArchiveMaxFile = size_t{256} << 20;

// The port every client calls (the archive host's 19439; the tests set their host's port).
uint16_t& archivePort();

class CCurveArchiveClient {
 public:
  // An empty server name addresses the host of this computer.
  explicit CCurveArchiveClient(std::u16string server, int timeoutMs = 10000);
  ArchiveAnswer GetArchiveScheme(std::u16string_view dataSource, std::u16string& xml);
  ArchiveAnswer GetTrendData(std::u16string_view dataSource, std::u16string_view objectName, std::vector<uint8_t>& data);

 private:
  ArchiveAnswer call(const std::string& body, std::string_view type, size_t limit, std::vector<uint8_t>& out);
  std::u16string server_;
  int timeoutMs_;
};

// application/x-www-form-urlencoded of the UTF-8 text.
std::string formEncode(std::u16string_view text);

// ---- Trend list ----
struct IndexTrend {
  std::u16string text;        // "yyyy.mm.dd  HH:00"
  std::u16string objectName;  // the archive object of the file
};
// The machine's trends of the index in document order; 0, AC24P_E_BAD_XML or AC24P_E_NO_TRENDS.
DWORD parseArchiveIndex(std::u16string_view xml, int32_t machineId, std::vector<IndexTrend>& out);

struct TrendItem {
  int32_t m_Id = -1;
  std::u16string m_Text;
  int64_t m_Date = INT64_MIN;  // minutes since 0001-01-01 of "yyyy.MM.dd HH:mm"; the minimum when it does not parse
};
int64_t parseTrendDate(std::u16string_view text);
// Newest first.
void sortTrendItems(std::vector<TrendItem>& items);
// The index of the item of that date in the sorted list (binary search), else 0; -1 for an empty list.
int findTrendItem(const std::vector<TrendItem>& sorted, int64_t date);

// The family to select after a trend choice: by file family id when the previous choice has one
// other than -1, else by GUID; the last match wins; else the first; -1 for an empty list.
int matchFamily(const std::vector<AC24MFamilyInfo>& families, int32_t prevFileId, const GUID& prevId);

// ---- User settings ----
struct AC24CustomModelFamilies {
  int32_t m_Id = 0;
  std::map<GUID, AC24MFamilyInfo> m_FamiliesInfos;
};
struct AC24MUserSettings {
  std::u16string m_SavedTrendId;
  std::optional<GUID> m_SavedFamilyId;
  std::map<int32_t, AC24CustomModelFamilies> m_ModelsFamilies;
  bool operator==(const AC24MUserSettings&) const;
};
inline constexpr uint32_t kSettingsVersion = 1;
inline constexpr size_t kMaxFamilyTags = 32;
inline constexpr size_t kMaxFamilyName = 254;
inline constexpr char16_t kSettingsStream[] = u"AC24VUsrProp 1.0.0.1";

// The stream's bytes: u32 N, then N bytes of the record.
std::vector<uint8_t> encodeSettings(const AC24MUserSettings& s);
// S_OK (N = 0 gives the defaults) or E_FAIL with the defaults.
HRESULT decodeSettings(std::span<const uint8_t> bytes, AC24MUserSettings& s);
HRESULT loadSettings(IStorage* storage, AC24MUserSettings& s);
HRESULT saveSettings(IStorage* storage, const AC24MUserSettings& s);

// ---- The provider ----
class CTrendDataProvider {
 public:
  using ErrorSink = std::function<void(const std::u16string& text, DWORD code)>;
  explicit CTrendDataProvider(ErrorSink sink);

  std::u16string m_ServerName;  // empty: the host of this computer
  std::u16string m_DataSource;
  int32_t m_CurrentTrend = -1;
  AC24MUserSettings m_Settings;

  // Forgets the saved choices and the data, then lists the machine's trends of the index.
  bool LoadTrendList(int32_t machineId);
  const std::map<int32_t, std::u16string>& trendTexts() const { return texts_; }
  std::vector<TrendItem> trendItems() const;
  // Fetches and decodes the trend file; the model's user families replace the file's.
  bool ChooseTrend(int32_t id);
  std::vector<AC24MFamilyInfo> families() const;
  // Builds the family object of the family.
  bool ChooseFamily(const GUID& family);
  IUnknown* familyObject() const { return family_.get(); }
  const CAC24MMachineData& machineData() const { return data_; }
  CAC24MMachineData& machineData() { return data_; }
  // Fetches and decodes another trend file of the list (the families dialog's import).
  bool FetchTrend(int32_t id, CAC24MMachineData& data);
  void report(DWORD code);

 private:
  ErrorSink sink_;
  std::map<int32_t, std::u16string> texts_, names_;
  CAC24MMachineData data_;
  qx::ComPtr<IUnknown> family_;
  CACMFDecoderTT decoder_;
  CTrendSetsBuilderTT builder_;
};

}  // namespace ac24
