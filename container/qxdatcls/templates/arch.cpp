// The archive database template: seven texts and the page size of an archive database node, with
// a stream order of its own:
//
//   PageSize (4) | RoleName | CredentialName | DatabaseName | UserName | Metadata | Refdata |
//   DbBinTemplate
//
// texts as counted UTF-16. CredentialName sits where the account's password was once kept: the
// template carries only the name of a credential, which the connecting process resolves itself,
// so no secret is ever stored or sent with it.
#include <array>
#include <new>
#include <string>

#include "mbv/marshaled.h"
#include "mbv/streamio.h"
#include "qxdatcls/templates_arch.h"
#include "templates/creators_arch.h"
#include "templates/templatebase.h"

namespace qxdatcls {
namespace {

// Builds a COM object around one plain struct of values that can be streamed, cloned and assigned.
// The size estimate, the writer and the reader all walk the same table of member pointers, so they
// cannot disagree on the order of the texts. Reading and assigning fill a fresh struct and move it
// into place as the last step, while cloning copies the struct whole. The setters change one field
// at a time.
struct ArchFields {
  LONG pageSize = kArchDefaultPageSize;
  std::u16string databaseName;
  std::u16string userName;
  std::u16string roleName;
  std::u16string credentialName;
  std::u16string metadata;
  std::u16string refdata;
  std::u16string dbBinTemplate;
};

// The texts in stream order.
constexpr std::array<std::u16string ArchFields::*, 7> kStreamTexts = {
    &ArchFields::roleName, &ArchFields::credentialName, &ArchFields::databaseName, &ArchFields::userName,
    &ArchFields::metadata, &ArchFields::refdata,        &ArchFields::dbBinTemplate,
};

// A further text needs a field, an entry in kStreamTexts with its array size raised, a getter and
// setter, and a line in Assign. Clone and the stream methods then pick it up, and the stream
// layout changes with it.
class TArchTemplate final : public TUnknownT<TMarshaledObject, IArchTemplate> {
  using Base = TUnknownT<TMarshaledObject, IArchTemplate>;

 public:
  explicit TArchTemplate(IUnknown* pUnkOuter = nullptr) : Base(pUnkOuter) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IArchTemplate) return ReturnInterface(static_cast<IArchTemplate*>(this), ppv);
    return Base::NondelegatingQueryInterface(riid, ppv);
  }

  // ---- IMarshaledObject ----
  const CLSID* GetClassId() override { return &CLSID_ArchTemplate; }

  ULONG GetStreamMaxSize() override {
    // Summed in 64 bits so that long texts cannot wrap the total before clampSize narrows it: two
    // sizes of 0x80000000 plus the 4 would come to just 4 in 32 bits.
    uint64_t n = 4;
    for (auto text : kStreamTexts) n += wstringSize(m_f.*text);
    return clampSize(n);
  }

  HRESULT WriteStream(IStream* pstream) override {
    if (!pstream) return E_POINTER;
    // The signed page size travels as its bit pattern: -1 goes out as 0xFFFFFFFF, and the cast in
    // ReadStream turns it back into -1.
    HRESULT hr = writeU32(pstream, static_cast<uint32_t>(m_f.pageSize));
    // The first failure sticks in hr and the remaining texts are skipped; what was written before
    // it stays in the stream.
    for (auto text : kStreamTexts)
      if (SUCCEEDED(hr)) hr = writeWString(pstream, m_f.*text);
    return FAILED(hr) ? hr : S_OK;
  }

  // All or nothing: the fields change only when the whole stream was read.
  HRESULT ReadStream(IStream* pstream) override {
    if (!pstream) return E_POINTER;
    try {
      ArchFields f;
      uint32_t pageSize = 0;
      HRESULT hr = readU32(pstream, &pageSize);
      for (auto text : kStreamTexts)
        if (SUCCEEDED(hr)) hr = readWString(pstream, &(f.*text));
      if (FAILED(hr)) return hr;
      f.pageSize = static_cast<LONG>(pageSize);
      // Moving the strings allocates nothing, so no failure can occur halfway through the
      // replacement.
      m_f = std::move(f);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT Clone(REFIID iid, void** ppobj) override {
    return CloneWith<TArchTemplate>(iid, ppobj, [this](TArchTemplate& copy) {
      copy.m_f = m_f;
      return true;
    });
  }

  // Reads the source through its public interface, so any implementation of IArchTemplate will do,
  // and assigning an object to itself is harmless.
  HRESULT Assign(IUnknown* pobj) override {
    if (!pobj) return E_INVALIDARG;
    IArchTemplate* src = nullptr;
    HRESULT hr = pobj->QueryInterface(IID_IArchTemplate, reinterpret_cast<void**>(&src));
    if (FAILED(hr)) return hr;
    if (!src) return E_NOINTERFACE;
    try {
      // A null text becomes an empty one, since a string must not be constructed from a null
      // pointer.
      auto text = [](LPCWSTR t) { return std::u16string(t ? t : u""); };
      ArchFields f;
      f.pageSize = src->GetPageSize();
      f.roleName = text(src->GetRoleName());
      f.credentialName = text(src->GetCredentialName());
      f.databaseName = text(src->GetDatabaseName());
      f.userName = text(src->GetUserName());
      f.metadata = text(src->GetMetadata());
      f.refdata = text(src->GetRefdata());
      f.dbBinTemplate = text(src->GetDbBinTemplate());
      m_f = std::move(f);
      hr = S_OK;
    } catch (const std::bad_alloc&) {
      // Kept in hr instead of returned here, so that the Release below runs on this path too.
      hr = E_OUTOFMEMORY;
    }
    src->Release();
    return hr;
  }

  // ---- IArchTemplate ----
  LPCWSTR GetDatabaseName() override { return m_f.databaseName.c_str(); }
  HRESULT SetDatabaseName(LPCWSTR text) override { return copyText(text, &m_f.databaseName); }
  // The text getters return a pointer into the object's own string, valid only until that text is
  // replaced by a setter, ReadStream or Assign, or the object is destroyed.
  LPCWSTR GetUserName() override { return m_f.userName.c_str(); }
  HRESULT SetUserName(LPCWSTR text) override { return copyText(text, &m_f.userName); }
  LPCWSTR GetRoleName() override { return m_f.roleName.c_str(); }
  HRESULT SetRoleName(LPCWSTR text) override { return copyText(text, &m_f.roleName); }
  LPCWSTR GetCredentialName() override { return m_f.credentialName.c_str(); }
  HRESULT SetCredentialName(LPCWSTR name) override { return copyText(name, &m_f.credentialName); }
  LONG GetPageSize() override { return m_f.pageSize; }
  HRESULT SetPageSize(LONG size) override {
    m_f.pageSize = size;
    return S_OK;
  }
  LPCWSTR GetMetadata() override { return m_f.metadata.c_str(); }
  HRESULT SetMetadata(LPCWSTR text) override { return copyText(text, &m_f.metadata); }
  LPCWSTR GetRefdata() override { return m_f.refdata.c_str(); }
  HRESULT SetRefdata(LPCWSTR text) override { return copyText(text, &m_f.refdata); }
  LPCWSTR GetDbBinTemplate() override { return m_f.dbBinTemplate.c_str(); }
  HRESULT SetDbBinTemplate(LPCWSTR text) override { return copyText(text, &m_f.dbBinTemplate); }

 private:
  ArchFields m_f;
};

}  // namespace

HRESULT CreateArchTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TArchTemplate>(pUnkOuter, ppObj);
}

}  // namespace qxdatcls
