// The base of every shell module (the modules of qxmodules, the tree editor, the viewers, the text
// editor): the module side of the shell's module contract, the module's settings text, the
// modules it holds locked and a buffer of 16-bit units for binary settings. Beside it: the
// conversions modules use to hand texts out through WSTRING_tag, and the internal-error report.
//
// Everything here runs on the shell's one user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "qx/comptr.h"
#include "qxcont/records.h"
#include "qxfw/containers.h"
#include "qxfw/strings.h"
#include "qxfw/supporterrorinfo.h"
#include "qxshell/qxshell.h"

class QWidget;

// A buffer of 16-bit units written and read in order: 32-bit values as two units, low half
// first; texts as their length (a 32-bit value) followed by their characters, no terminator.
// Results: 0 done, 1 not possible.
class TBinaryBuffer {
 public:
  // growthStep 0: a full buffer refuses appends.
  explicit TBinaryBuffer(uint32_t growthStep = 256);
  TBinaryBuffer(const TBinaryBuffer&) = delete;
  TBinaryBuffer& operator=(const TBinaryBuffer&) = delete;

  int AppendUnits(const char16_t* units, uint32_t count);
  // The index of the last unit written, or -1 when the buffer refused.
  long WriteUInt32(uint32_t value);
  void WriteInt32(int32_t value) { WriteUInt32(static_cast<uint32_t>(value)); }
  // A null text is written as an empty one.
  int WriteString(const char16_t* text);
  int WriteString(std::u16string_view text);

  // A read past the end returns 1, leaves the out value as it was and still moves the read
  // position (never beyond 0xFFFFFFFF, so that a damaged length cannot wrap it back).
  int ReadUInt32(uint32_t* out);
  int ReadInt32(int32_t* out);
  int ReadString(wstrclass::wstring& out);
  int ReadString(std::u16string& out);
  // Moves the read position by n in unsigned 32-bit arithmetic (a negative n steps back);
  // refused (1, position kept) when the new position is beyond the units in use.
  int Skip(int32_t n);

  uint32_t GetSize() const { return m_count; }
  uint32_t GetPosition() const { return m_position; }
  const char16_t* Data() const { return m_units.get(); }
  // Copies every unit in use; the caller gives room for GetSize() units.
  void CopyTo(char16_t* out) const;
  // No units in use (the room is kept), read position 0.
  void Clear();

 private:
  // Room for `extra` more units; false when the buffer refuses.
  bool Reserve(uint32_t extra);
  // Moves the read position past n units, saturating.
  void Advance(uint64_t n);
  bool ReadPair(uint32_t* out);

  uint32_t m_position = 0;
  uint32_t m_count = 0;
  uint32_t m_capacity = 1;
  uint32_t m_step;
  std::unique_ptr<char16_t[]> m_units;
};

// A module that this module holds locked: one COM reference and one IUserModuleReferenses lock.
struct tagLockModuleItem {
  IUnknown* pmodule;
};

struct BaseModuleInterfaces : IUserModule, IUserModuleReferenses {};

// Concrete modules derive from TUnknownT<BaseModule, TheirInterfaces>, answer their own IIDs in
// NondelegatingQueryInterface and InterfaceSupportsErrorInfo first and pass the rest here.
class BaseModule : public TUnknownT<TUnknownSupportErrorInfo, BaseModuleInterfaces> {
 public:
  explicit BaseModule(IUnknown* pUnkOuter = nullptr);
  ~BaseModule() override;

  // IUserModule and IUserModuleReferenses, then ISupportErrorInfo and IUnknown.
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  // S_OK for IUserModule and IUserModuleReferenses, S_FALSE for the rest.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  // ---- IUserModuleReferenses ----
  HRESULT Lock() override;
  // At the fall from 1 to 0 the module is marked closing and asks its host to unload it (once);
  // releases below 0 do nothing further.
  HRESULT ReleaseReference() override;

  // ---- IUserModule ----
  // Keeps the form and the host object (taking over the reference the host hands over), reads
  // the module's settings text and returns the host's answer.
  HRESULT AfterCreate(void* pForm, IUserModuleInteraction* pMainObject) override;
  HRESULT CanUnload() override;  // S_OK
  // Releases the locked modules in order, then hands the settings text to the host and returns
  // its answer.
  HRESULT BeforeDestroy() override;

  // Gets the named module's interface through the host, locks the module and records it, so
  // that BeforeDestroy releases it. The caller receives its own reference.
  HRESULT LockModule(const char16_t* pszModuleName, REFIID riid, void** ppv);

  // The full form of a path (made absolute, "." and ".." resolved); the path itself when it
  // cannot be resolved.
  static wstrclass::wstring _GetFullNamePath(const char16_t* pszPath);
  // The full path of a file that a setting names: a relative name is taken in the folder of the
  // shell's configuration file (the host form's qx::kConfigFileProperty), so that it does not
  // depend on where the program was started; without that property as _GetFullNamePath does.
  wstrclass::wstring _GetSettingPath(const char16_t* pszPath) const;
  // A copy of a wide text; null gives an empty text.
  static wstrclass::wstring _MakeWString(const char16_t* pszText);

  LONG ModuleReferenceCount() const { return m_nModuleRefs; }
  bool IsClosing() const { return m_bClosing; }
  QWidget* HostForm() const { return m_pForm; }
  IUserModuleInteraction* Host() const { return m_pHost.get(); }
  const wstrclass::wstring& ConfigText() const { return m_ConfigText; }
  void SetConfigText(const wstrclass::wstring& text) { m_ConfigText = text; }
  TBinaryBuffer& Buffer() { return m_Buffer; }

 protected:
  LONG m_nModuleRefs = 0;
  bool m_bClosing = false;
  QWidget* m_pForm = nullptr;
  wstrclass::wstring m_ConfigText;
  tovik_container::TVector<tagLockModuleItem> m_aLockedModules;
  TBinaryBuffer m_Buffer;
  qx::ComPtr<IUserModuleInteraction> m_pHost;
};

// Hands a text out through WSTRING_tag: the count is the characters plus the terminator, the
// text a CoTaskMemAlloc block the receiver frees. A null text gives an empty one (count 1). On a
// failure the record stays as the caller set it. The 8-bit form converts from the ANSI code page.
HRESULT MakeWStringTag(std::u16string_view text, WSTRING_tag* pOut);
HRESULT CharToWStringTag(const char* pszText, WSTRING_tag* pOut);

namespace qx::fw {

// The internal-error box: strings 930 (text) and 929 (caption) of the default resource library,
// the error icon and the trace as details.
void ShowInternalError(const char* trace);
// A failure the module cannot recover from: the internal-error box, then the process ends at
// once with exit code 254. With a hook set, the hook receives the trace instead (no box, no
// exit) and the call returns; the caller then fails the operation.
void FatalInternalError(const char* trace);
// Replaces the box and the exit of FatalInternalError and the box of ShowInternalError (tests),
// for every module library of the process at once. An empty function restores them.
using InternalErrorHook = std::function<void(const std::string& trace, bool fatal)>;
void SetInternalErrorHook(InternalErrorHook hook);

inline constexpr int kFatalExitCode = 254;

}  // namespace qx::fw
