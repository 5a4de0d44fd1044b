// TARVErrorInfo: the result of an operation handed on to another thread or process, and its
// stream form.
//
// Stream form (all integers 32-bit little-endian): hr, GUID (16 bytes), source, description,
// help file, help context. A text is its character count including the terminating zero (an
// empty text counts 1) followed by those UTF-16 characters; the most it takes is
// 42 + 2 x (characters of the three texts).
#pragma once

#include <string>
#include <vector>

#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "qx/marshal.h"
#include "qxframework.h"

// The interfaces TARVErrorInfo implements, joined for TUnknownT.
struct IARVErrorInfoInterfaces : IARVSetErrorInfo, IARVGetErrorInfo, IMarshal {
 protected:
  ~IARVErrorInfoInterfaces() = default;
};

namespace arv {

struct ErrorResult {
  HRESULT hr = 0;
  GUID guid = GUID_NULL;
  std::u16string source, description, helpFile;
  DWORD helpContext = 0;
  bool operator==(const ErrorResult&) const = default;
};

// Most characters a text read from a stream may announce.
inline constexpr uint32_t kMaxTextChars = 1u << 23;

std::vector<uint8_t> encodeErrorResult(const ErrorResult& r);
uint64_t errorResultSizeMax(const ErrorResult& r);
// A failing read returns its code and a short one E_FAIL; a count beyond the limit is refused
// (RPC_E_INVALID_DATA), one beyond what the stream holds gives E_FAIL. out changes only on success.
HRESULT decodeErrorResult(IStream* stm, ErrorResult& out);

class TARVErrorInfo final : public TUnknownT<TUnknown, IARVErrorInfoInterfaces> {
 public:
  using TUnknownT::TUnknownT;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT SetHR(HRESULT hr) override;
  HRESULT SetGUID(const GUID* pGuid) override;
  HRESULT SetSource(const OLECHAR* s) override;
  HRESULT SetDescription(const OLECHAR* s) override;
  HRESULT SetHelpFile(const OLECHAR* s) override;
  HRESULT SetHelpContext(DWORD ctx) override;

  HRESULT GetHR(HRESULT* phr) override;
  HRESULT GetGUID(GUID* pGuid) override;
  HRESULT GetSource(OLECHAR** out) override;
  HRESULT GetDescription(OLECHAR** out) override;
  HRESULT GetHelpFile(OLECHAR** out) override;
  HRESULT GetHelpContext(DWORD* out) override;

  HRESULT GetUnmarshalClass(REFIID riid, void* pv, DWORD ctx, void* pvCtx, DWORD flags, CLSID* pCid) override;
  HRESULT GetMarshalSizeMax(REFIID riid, void* pv, DWORD ctx, void* pvCtx, DWORD flags, DWORD* pSize) override;
  HRESULT MarshalInterface(IStream* pStm, REFIID riid, void* pv, DWORD ctx, void* pvCtx, DWORD flags) override;
  HRESULT UnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) override;
  HRESULT ReleaseMarshalData(IStream* pStm) override;
  HRESULT DisconnectObject(DWORD dwReserved) override;

 private:
  // No lock: a data object handed from one thread to the next, as the other value objects.
  ErrorResult data_;
};

const tagFactoryData* classTable();
size_t classTableSize();

}  // namespace arv
