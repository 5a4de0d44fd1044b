// CBrem2Error_Impl: the error-information object, and its stream form.
//
// Stream form (all integers 32-bit little-endian):
//   interface id (16 bytes), source, description, help file (texts), help context, record
//   count n, then n records: the 24 bytes of ERROR_RECORD_tag {hr, three pointer slots, line,
//   thread id} followed by its description, source-file and function texts, in that order.
// A text is a byte count L = 2 x characters + 2 and the UTF-16 characters with a terminating
// zero; an absent text is L = 0 and nothing more. The pointer slots carry no meaning on the
// wire: they are written as zeros and ignored when read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ZeltErrorInfo/ZeltErrorInfo.h"
#include "qx/marshal.h"
#include "qxframework.h"

// The interfaces the error object implements, joined for TUnknownT.
struct IErrorObjectInterfaces : IErrorInfo, IErrorRecordList, IMarshal {
 protected:
  ~IErrorObjectInterfaces() = default;
};

namespace zerr {

using Text = std::optional<std::u16string>;  // none: never set (read back as E_POINTER / a null BSTR)

struct Record {
  HRESULT hr = 0;
  Text description, function, sourceFile;
  DWORD line = 0;
  DWORD threadId = 0;
  bool operator==(const Record&) const = default;
};

struct ErrorInfoData {
  GUID iid = GUID_NULL;
  Text source, description, helpFile;
  DWORD helpContext = 0;
  std::vector<Record> records;
  bool operator==(const ErrorInfoData&) const = default;
};

// Largest text and most records a stream may announce.
inline constexpr uint32_t kMaxTextBytes = 1u << 24;
inline constexpr uint32_t kMaxRecords = 1u << 20;

// The stream form of the data.
std::vector<uint8_t> encodeErrorInfo(const ErrorInfoData& data);
// 42 + 2 x (characters of the header texts) + per record 42 + 2 x (characters of its texts).
uint64_t errorInfoSizeMax(const ErrorInfoData& data);
// Reads the stream form. A failing read returns its code and a short one E_FAIL; a text that
// cannot be read puts the stream back before its count. Counts beyond the limits, odd text
// lengths or more than the stream holds are refused (RPC_E_INVALID_DATA, E_FAIL).
HRESULT decodeErrorInfo(IStream* stm, ErrorInfoData& out);

// The framework class: IErrorInfo, IErrorRecordList and IMarshal (by value).
class CBrem2Error_Impl final : public TUnknownT<TUnknown, IErrorObjectInterfaces> {
 public:
  using TUnknownT::TUnknownT;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IErrorInfo
  HRESULT GetGUID(GUID* pGUID) override;
  HRESULT GetSource(BSTR* out) override;
  HRESULT GetDescription(BSTR* out) override;
  HRESULT GetHelpFile(BSTR* out) override;
  HRESULT GetHelpContext(DWORD* out) override;
  // IErrorRecordList
  HRESULT AddRecord(const ERROR_RECORD_tag* pRecord) override;
  HRESULT GetRecord(DWORD dwIndex, ERROR_RECORD_tag* pRecord) override;
  HRESULT GetRecordCount(DWORD* pdwCount) override;
  // IMarshal
  HRESULT GetUnmarshalClass(REFIID riid, void* pv, DWORD ctx, void* pvCtx, DWORD flags, CLSID* pCid) override;
  HRESULT GetMarshalSizeMax(REFIID riid, void* pv, DWORD ctx, void* pvCtx, DWORD flags, DWORD* pSize) override;
  HRESULT MarshalInterface(IStream* pStm, REFIID riid, void* pv, DWORD ctx, void* pvCtx, DWORD flags) override;
  HRESULT UnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) override;
  HRESULT ReleaseMarshalData(IStream* pStm) override;
  HRESULT DisconnectObject(DWORD dwReserved) override;

  const ErrorInfoData& data() const { return data_; }

 private:
  // No lock: the object belongs to one thread at a time (the thread's error slot).
  ErrorInfoData data_;
};

// The library's class table entry and the class's creation (for tests and the component).
const tagFactoryData* errorInfoClassTable();
size_t errorInfoClassTableSize();

}  // namespace zerr

