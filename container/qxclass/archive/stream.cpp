// The archive's "DBObjStream": DatabaseName, UserName, RoleName, the password slot (always
// written empty), PageSize, Metadata, Refdata, DbBinTemplate; a string is a 32-bit count of UTF-16
// units with the terminator, then the units.
#include <cstring>
#include <vector>

#include "archive/archive.h"
#include "qx/storage.h"

namespace qxclass {

namespace {

HRESULT writeAll(IStream* s, const void* p, ULONG n) {
  ULONG done = 0;
  HRESULT hr = s->Write(p, n, &done);
  if (SUCCEEDED(hr) && done != n) hr = STG_E_WRITEFAULT;
  return hr;
}

HRESULT writeString(IStream* s, const std::u16string& text) {
  const DWORD n = static_cast<DWORD>(text.size() + 1);
  HRESULT hr = writeAll(s, &n, 4);
  if (SUCCEEDED(hr)) hr = writeAll(s, text.c_str(), n * sizeof(char16_t));
  return hr;
}

// The bytes left between the stream's position and its end.
ULONGLONG remaining(IStream* s) {
  LARGE_INTEGER zero{};
  ULARGE_INTEGER here{}, end{};
  if (FAILED(s->Seek(zero, STREAM_SEEK_CUR, &here)) || FAILED(s->Seek(zero, STREAM_SEEK_END, &end))) return 0;
  LARGE_INTEGER back{};
  back.QuadPart = static_cast<LONGLONG>(here.QuadPart);
  s->Seek(back, STREAM_SEEK_SET, nullptr);
  return end.QuadPart > here.QuadPart ? end.QuadPart - here.QuadPart : 0;
}

// False when the read must end: the count is missing or runs past the stream.
bool readString(IStream* s, std::u16string* out) {
  DWORD n = 0;
  ULONG got = 0;
  if (FAILED(s->Read(&n, 4, &got)) || got != 4) return false;
  if (ULONGLONG{n} * sizeof(char16_t) > remaining(s)) return false;
  std::u16string text(n, u'\0');
  if (n && (FAILED(s->Read(text.data(), n * sizeof(char16_t), &got)) || got != n * sizeof(char16_t))) return false;
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  if (out) *out = std::move(text);
  return true;
}

}  // namespace

HRESULT WriteArchiveStream(IStream* pStream, const ArchiveStreamData& d) {
  if (!pStream) return E_POINTER;
  HRESULT hr = writeString(pStream, d.databaseName);
  if (SUCCEEDED(hr)) hr = writeString(pStream, d.userName);
  if (SUCCEEDED(hr)) hr = writeString(pStream, d.roleName);
  if (SUCCEEDED(hr)) hr = writeString(pStream, u"");
  if (SUCCEEDED(hr)) hr = writeAll(pStream, &d.pageSize, 4);
  if (SUCCEEDED(hr)) hr = writeString(pStream, d.metadata);
  if (SUCCEEDED(hr)) hr = writeString(pStream, d.refdata);
  if (SUCCEEDED(hr)) hr = writeString(pStream, d.dbBinTemplate);
  return hr;
}

HRESULT ReadArchiveStream(IStream* pStream, ArchiveStreamData& d) {
  if (!pStream) return E_POINTER;
  if (!readString(pStream, &d.databaseName) || !readString(pStream, &d.userName) ||
      !readString(pStream, &d.roleName) || !readString(pStream, nullptr))
    return S_FALSE;
  DWORD page = 0;
  ULONG got = 0;
  if (FAILED(pStream->Read(&page, 4, &got)) || got != 4) return S_FALSE;
  d.pageSize = page;
  if (!readString(pStream, &d.metadata) || !readString(pStream, &d.refdata) || !readString(pStream, &d.dbBinTemplate))
    return S_FALSE;
  return S_OK;
}

}  // namespace qxclass
