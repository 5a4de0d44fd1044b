// The shell module base, its binary buffer, the WSTRING_tag conversions and the internal-error
// report.
#include "qxfwui/basemodule.h"

#include "qxcont/records.h"

#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <system_error>

#include "qx/com.h"
#include "qx/text.h"
#include "qxfwui/msgbox.h"

// ---- TBinaryBuffer ----

namespace {
// Below this many units the buffer grows by its step; from here on it doubles.
constexpr uint32_t kBinaryBufferDoubling = 256;
constexpr uint32_t kMaxUnits = std::numeric_limits<uint32_t>::max();
}  // namespace

// One unit is allocated at the start, so the pointer is never null, even before the first Reserve.
TBinaryBuffer::TBinaryBuffer(uint32_t growthStep) : m_step(growthStep), m_units(new char16_t[1]) {}

// Makes room for extra more units behind the written ones. A failure leaves the count, capacity
// and contents as they were, which lets the write methods refuse without cleaning up.
bool TBinaryBuffer::Reserve(uint32_t extra) {
  // Summed in 64 bits, because count plus extra could wrap in 32 bits and pass the capacity test.
  const uint64_t need = uint64_t{m_count} + extra;
  if (need <= m_capacity) return true;
  // A growth step of 0 makes a buffer that cannot grow.
  if (m_step == 0 || need > kMaxUnits) return false;
  // By the step while small, then to the next power of two (blocks of the sizes the allocator
  // handles best, so a growing buffer reuses its memory rather than mapping fresh pages).
  uint64_t grown = uint64_t{m_capacity} + m_step;
  // With capacity 256 and 257 units needed this gives 512. The limit on the next line matters for
  // needs above 2^31, where bit_ceil yields 2^32, one more than 32 bits hold.
  if (m_capacity >= kBinaryBufferDoubling) grown = std::bit_ceil(std::max(need, uint64_t{m_capacity} + 1));
  const uint32_t capacity = static_cast<uint32_t>(std::min<uint64_t>(std::max(need, grown), kMaxUnits));
  std::unique_ptr<char16_t[]> units(new (std::nothrow) char16_t[capacity]);
  if (!units) return false;
  if (m_count) std::memcpy(units.get(), m_units.get(), size_t{m_count} * sizeof(char16_t));
  m_units = std::move(units);
  m_capacity = capacity;
  return true;
}

// Used by failed reads: the position moves as if the data had been there and stops at the 32-bit
// maximum instead of wrapping. It may therefore lie beyond the count, and the reads that follow
// fail too.
void TBinaryBuffer::Advance(uint64_t n) {
  m_position = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{m_position} + n, kMaxUnits));
}

int TBinaryBuffer::AppendUnits(const char16_t* units, uint32_t count) {
  if (count == 0) return 0;
  if (!units || !Reserve(count)) return 1;
  std::memcpy(m_units.get() + m_count, units, size_t{count} * sizeof(char16_t));
  m_count += count;
  return 0;
}

// Stores the low half first: 0x00012345 becomes the units 0x2345 and 0x0001. Returns the index of
// the last unit written, so 1 on an empty buffer, or -1 when there is no room.
long TBinaryBuffer::WriteUInt32(uint32_t value) {
  if (!Reserve(2)) return -1;
  m_units[m_count++] = static_cast<char16_t>(value & 0xFFFFu);
  m_units[m_count++] = static_cast<char16_t>(value >> 16);
  return static_cast<long>(m_count) - 1;
}

int TBinaryBuffer::WriteString(const char16_t* text) {
  return WriteString(text ? std::u16string_view(text) : std::u16string_view());
}

// The text is stored as its length in two units, then its characters without a terminator: "AB"
// takes the four units 2, 0, 'A', 'B'. The first size test keeps the addition of 2 from wrapping.
int TBinaryBuffer::WriteString(std::u16string_view text) {
  // Room for the length and every character first, so that a refused text leaves nothing behind.
  if (text.size() > kMaxUnits - 2 || !Reserve(static_cast<uint32_t>(text.size()) + 2)) return 1;
  // The result needs no check, since the Reserve above already covers these two units.
  WriteUInt32(static_cast<uint32_t>(text.size()));
  if (!text.empty()) std::memcpy(m_units.get() + m_count, text.data(), text.size() * sizeof(char16_t));
  m_count += static_cast<uint32_t>(text.size());
  return 0;
}

// Reads the two halves written by WriteUInt32. With fewer than two units left, *out stays
// untouched but the position still moves on by two.
bool TBinaryBuffer::ReadPair(uint32_t* out) {
  if (uint64_t{m_position} + 2 > m_count) {
    Advance(2);
    return false;
  }
  *out = uint32_t{m_units[m_position]} | (uint32_t{m_units[m_position + 1]} << 16);
  m_position += 2;
  return true;
}

int TBinaryBuffer::ReadUInt32(uint32_t* out) {
  if (!out) return 1;
  return ReadPair(out) ? 0 : 1;
}

int TBinaryBuffer::ReadInt32(int32_t* out) {
  if (!out) return 1;
  uint32_t v = 0;
  if (!ReadPair(&v)) return 1;
  *out = static_cast<int32_t>(v);
  return 0;
}

// On failure out is unchanged. When the stored length exceeds what is left, the position goes past
// the length and the claimed characters: a length of 10 read at position 0 leaves it at 12.
int TBinaryBuffer::ReadString(std::u16string& out) {
  uint32_t length = 0;
  if (!ReadPair(&length)) return 1;
  if (uint64_t{m_position} + length > m_count) {
    Advance(length);
    return 1;
  }
  out.assign(m_units.get() + m_position, length);
  m_position += length;
  return 0;
}

int TBinaryBuffer::ReadString(wstrclass::wstring& out) {
  std::u16string text;
  if (ReadString(text) != 0) return 1;
  // Assigned through a plain pointer, so a text with a zero character inside is cut there, unlike
  // in the u16string overload.
  out = text.c_str();
  return 0;
}

// A negative n moves back by unsigned wrap-around: position 5 and -2 give 3. Position 1 and -2
// wrap to 4294967295, which lies beyond the count and is refused. Unlike a failed read, a refused
// skip leaves the position alone.
int TBinaryBuffer::Skip(int32_t n) {
  const uint32_t position = m_position + static_cast<uint32_t>(n);
  if (position > m_count) return 1;
  m_position = position;
  return 0;
}

// Copies everything written, whatever the read position; the caller's memory must hold the full
// count of units.
void TBinaryBuffer::CopyTo(char16_t* out) const {
  if (out && m_count) std::memcpy(out, m_units.get(), size_t{m_count} * sizeof(char16_t));
}

// Keeps the memory and the capacity, so refilling needs no new allocation up to the old size.
void TBinaryBuffer::Clear() {
  m_count = 0;
  m_position = 0;
}

// ---- WSTRING_tag ----

HRESULT MakeWStringTag(std::u16string_view text, WSTRING_tag* pOut) {
  if (!pOut) return E_POINTER;
  if (text.size() >= kMaxUnits) return E_INVALIDARG;
  return qx::allocWString(text, pOut);
}

HRESULT CharToWStringTag(const char* pszText, WSTRING_tag* pOut) {
  if (!pOut) return E_POINTER;
  const wstrclass::wstring wide(pszText ? pszText : "");
  return MakeWStringTag(wide.view(), pOut);
}

// ---- The internal-error report ----

namespace qx::fw {

namespace {
// The hook lives in the shared runtime library: one for every copy of the framework.
InternalErrorHook currentInternalErrorHook() { return qx::ui::internalErrorHandler(); }
void showInternalErrorBox(const char* trace) {
  const std::u16string details = qx::toUtf16(trace ? trace : "");
  ResMessageBox(nullptr, 930, 929, 0, details.c_str(), MB_ICONERROR);
}
}  // namespace

void SetInternalErrorHook(InternalErrorHook hook) { qx::ui::setInternalErrorHandler(std::move(hook)); }

// An installed hook replaces the message box; its second argument tells a fatal error (true) from
// this kind (false).
void ShowInternalError(const char* trace) {
  if (InternalErrorHook hook = currentInternalErrorHook()) {
    hook(trace ? trace : "", false);
    return;
  }
  showInternalErrorBox(trace);
}

// Returns only when a hook is installed, so callers still need a valid path after the call.
// Without a hook the process ends here.
void FatalInternalError(const char* trace) {
  if (InternalErrorHook hook = currentInternalErrorHook()) {
    hook(trace ? trace : "", true);
    return;
  }
  showInternalErrorBox(trace);
  // _Exit runs no destructors or exit handlers and need not flush the streams, so pending output
  // is written first.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}

}  // namespace qx::fw

// ---- BaseModule ----

namespace {
constexpr const char* kTraceBeforeDestroyQuery =
    "[HostMain.exe [BaseModule.cpp [BaseModule::BeforeDestroy] ] ] -  m_aLockedModules[i].pmodule->QueryInterface ";
constexpr const char* kTraceBeforeDestroyException =
    "[HostMain.exe [BaseModule.cpp [BaseModule::BeforeDestroy] ] ] - ( QueryInterface( IID_IUserModuleReferenses )";
}  // namespace

BaseModule::BaseModule(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter), m_aLockedModules(16, 16) {}

BaseModule::~BaseModule() {
  // Modules still recorded when BeforeDestroy never ran: their references go, their locks stay.
  for (tagLockModuleItem& item : m_aLockedModules)
    if (item.pmodule) item.pmodule->Release();
}

HRESULT BaseModule::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUserModule) return ReturnInterface(static_cast<IUserModule*>(this), ppv);
  if (riid == IID_IUserModuleReferenses) return ReturnInterface(static_cast<IUserModuleReferenses*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

HRESULT BaseModule::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IUserModule || riid == IID_IUserModuleReferenses ? S_OK : S_FALSE;
}

HRESULT BaseModule::Lock() {
  ++m_nModuleRefs;
  return S_OK;
}

HRESULT BaseModule::ReleaseReference() {
  if (m_nModuleRefs <= 0) return S_OK;  // more releases than locks: nothing further
  if (--m_nModuleRefs == 0) {
    // Set before the host is called, so that code running inside UnloadModule already sees it. No
    // member is touched after that call.
    m_bClosing = true;
    if (m_pHost) m_pHost->UnloadModule();
  }
  return S_OK;
}

// The form must be passed as a QWidget pointer turned into void*, since the cast back adjusts
// nothing. It is stored even when the main object is null and E_POINTER is returned.
HRESULT BaseModule::AfterCreate(void* pForm, IUserModuleInteraction* pMainObject) {
  m_pForm = static_cast<QWidget*>(pForm);
  if (!pMainObject) return E_POINTER;
  // Takes over the caller's reference; no AddRef is made here.
  m_pHost = qx::ComPtr<IUserModuleInteraction>::attach(pMainObject);
  WSTRING_tag data{0, nullptr};
  const HRESULT hr = m_pHost->GetModuleData(&data);
  // The text up to its terminator, never past its count.
  std::u16string text;
  if (data.pszText)
    for (DWORD i = 0; i < data.nLength && data.pszText[i]; ++i) text.push_back(data.pszText[i]);
  m_ConfigText = text.c_str();
  if (data.pszText) CoTaskMemFree(data.pszText);
  return hr;
}

HRESULT BaseModule::CanUnload() { return S_OK; }

// Undoes each LockModule, then hands the configuration text read in AfterCreate back to the host.
// After a failure the settings are not handed over, and records not yet reached stay for the
// destructor.
HRESULT BaseModule::BeforeDestroy() {
  try {
    for (tagLockModuleItem& item : m_aLockedModules) {
      IUnknown* module = item.pmodule;
      if (!module) continue;
      // Cleared before anything can fail, so that the destructor does not release the same module
      // again.
      item.pmodule = nullptr;
      IUserModuleReferenses* refs = nullptr;
      if (FAILED(module->QueryInterface(IID_IUserModuleReferenses, reinterpret_cast<void**>(&refs))) || !refs) {
        module->Release();
        qx::fw::FatalInternalError(kTraceBeforeDestroyQuery);
        return E_FAIL;
      }
      // Gives back the lock first, then the queried interface, and last the record's reference,
      // which keeps the module alive through the other two calls.
      refs->ReleaseReference();
      refs->Release();
      module->Release();
    }
  } catch (...) {
    qx::fw::FatalInternalError(kTraceBeforeDestroyException);
    return E_FAIL;
  }
  m_aLockedModules.Clear(false);
  if (!m_pHost) return S_OK;  // never hosted: nobody to hand the settings to
  return m_pHost->SetModuleData(m_ConfigText.c_str());
}

// On success the caller owns one reference through *ppv, while the record holds another plus a
// lock until BeforeDestroy. S_FALSE means that the host reported no failure but gave no module;
// *ppv is written only on S_OK.
HRESULT BaseModule::LockModule(const char16_t* pszModuleName, REFIID riid, void** ppv) {
  if (!ppv || !pszModuleName) return E_POINTER;
  if (!m_pHost) return E_UNEXPECTED;
  qx::ComPtr<IUnknown> module;
  HRESULT hr = m_pHost->GetModuleInterface(pszModuleName, riid, module.put_void());
  if (hr != S_OK || !module) return FAILED(hr) ? hr : S_FALSE;
  qx::ComPtr<IUserModuleReferenses> refs;
  hr = module->QueryInterface(IID_IUserModuleReferenses, refs.put_void());
  if (FAILED(hr) || !refs) return FAILED(hr) ? hr : E_NOINTERFACE;
  // Recorded before the lock and the AddRef, so a failed Add leaves neither to undo.
  if (m_aLockedModules.Add(tagLockModuleItem{module.get()}) < 0) return E_OUTOFMEMORY;
  refs->Lock();
  module->AddRef();  // the record's reference
  *ppv = module.detach();
  return S_OK;
}

// Makes the path absolute against the current directory and folds "." and ".." by text alone, so
// the file need not exist. An empty path, or one that cannot be resolved, comes back as given.
wstrclass::wstring BaseModule::_GetFullNamePath(const char16_t* pszPath) {
  if (!pszPath || !*pszPath) return _MakeWString(pszPath);
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(qx::toUtf8(pszPath), ec);
  if (ec) return _MakeWString(pszPath);
  return wstrclass::wstring(qx::toUtf16(full.lexically_normal().string()).c_str());
}

// A relative path is taken from the folder of the configuration file named by the form's property:
// with /cfg/main.ini, "sub/a.ini" gives /cfg/sub/a.ini. Absolute paths, or a form without that
// property, fall through to _GetFullNamePath.
wstrclass::wstring BaseModule::_GetSettingPath(const char16_t* pszPath) const {
  const QVariant config = m_pForm ? m_pForm->property(qx::kConfigFileProperty) : QVariant();
  if (pszPath && *pszPath && config.isValid() && !config.toString().isEmpty()) {
    const std::filesystem::path given(qx::toUtf8(pszPath));
    if (given.is_relative()) {
      const std::filesystem::path folder = std::filesystem::path(config.toString().toStdString()).parent_path();
      return _GetFullNamePath(qx::toUtf16((folder / given).string()).c_str());
    }
  }
  return _GetFullNamePath(pszPath);
}

wstrclass::wstring BaseModule::_MakeWString(const char16_t* pszText) {
  return wstrclass::wstring(pszText ? pszText : u"");
}
