// The handbooks object and the device handbook.
//
// Texts come from the library's own string table in the module-wide language that Init sets
// (one value for the process: callers that need both languages at once cannot have them).
// Before Init the language is 0 and the loader takes the installation's configured language,
// else the thread's resource language.
#include "handbooks.h"

#include <atomic>
#include <mutex>
#include <string>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/aggregate.h"
#include "qx/com.h"
#include "qxfw/registry.h"

namespace zhb {
namespace {

// Atomic because Init may run while other threads load texts. Each text reads it once, so a single
// text is never split between two languages.
std::atomic<LANGID> g_language{0};
std::atomic<LONG> g_liveObjects{0};
// The module's library cache is not thread-safe; objects of the library are used from any thread.
std::mutex g_textLock;

// A base of both COM classes here, so the count follows construction and destruction themselves,
// including an object dropped because its first QueryInterface failed. Copying is deleted because
// a copy would be subtracted at its end without having been added.
class LiveObject {
 public:
  LiveObject() noexcept { g_liveObjects.fetch_add(1, std::memory_order_relaxed); }
  // Runs after the members of the derived class are destroyed, so a handbooks object has already
  // let go of its device handbook when its own count drops. The ordering pairs with the acquire
  // load in liveObjectCount.
  ~LiveObject() { g_liveObjects.fetch_sub(1, std::memory_order_acq_rel); }
  LiveObject(const LiveObject&) = delete;
  LiveObject& operator=(const LiveObject&) = delete;
};

// Code -> string id, in the order of the reference list.
constexpr DeviceModel kDeviceModels[] = {
    {9, 1}, {10, 2}, {11, 3}, {3, 4}, {4, 5}, {8, 6}, {7, 7}, {6, 8}, {5, 9}, {13, 11},
};

// Device codes and string ids are separate numberings: code 11 has string 3 and code 13 has string
// 11. A code not in the table gives null. The pointer leads into the constant table and stays
// valid.
const DeviceModel* findModel(LONG code) {
  for (const DeviceModel& m : kDeviceModels)
    if (m.code == code) return &m;
  return nullptr;
}

// The text of a string id in the module's language; empty when missing.
std::u16string loadText(UINT id) {
  // Held until the loader is destroyed, since the lock is declared first and so released last. The
  // text returned is a copy, so nothing refers to the loader once the lock is gone.
  std::lock_guard<std::mutex> g(g_textLock);
  // A loader is made for each text, so a change by Init shows from the next text on, also in
  // handbooks already handed out.
  TResLoader loader(kOwnResourceFile, g_language.load(std::memory_order_acquire));
  const wstrclass::wstring text = loader.w(id);
  return std::u16string(text.view());
}

// Creates a T, asks it for riid and gives up the creating reference. On success the caller's
// reference is the one that remains; on failure the release destroys the object.
template <class T>
HRESULT createAggregatable(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // COM's rule for aggregation: the outer object must ask for IUnknown, because it needs the inner
  // object's own IUnknown to control its lifetime.
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  T* obj = new (std::nothrow) T(outer);
  if (!obj) return E_OUTOFMEMORY;
  // The object's ordinary IUnknown methods go to the outer object when there is one, so creation
  // works through the inner one.
  IUnknown* inner = obj->innerUnknown();
  HRESULT hr = inner->QueryInterface(riid, ppv);
  inner->Release();
  return hr;
}

// Keeps no state of its own: codes come from the constant table and texts are loaded at each call.
// That is why one instance can serve several threads without a lock here.
class DeviceHandBook final : public qx::DispatchImpl<DeviceHandBook, IZeltDict_HandBook>,
                             public qx::Aggregatable<DeviceHandBook>,
                             private LiveObject {
 public:
  explicit DeviceHandBook(IUnknown* outer) : Aggregatable(outer) {}
  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) { return qx::findInterfaceOf<DeviceHandBook, IZeltDict_HandBook>(this, riid); }
  static qx::DispTable<IZeltDict_HandBook> dispTable();

  // An unknown code gives S_FALSE and a null string. A known code whose text is missing in the
  // current language gives S_OK and an empty string that is not null. The caller frees the string.
  HRESULT getDescription(LONG Id, BSTR* pDescription) override {
    if (!pDescription) return E_POINTER;
    *pDescription = nullptr;
    const DeviceModel* m = findModel(Id);
    if (!m) return S_FALSE;
    const std::u16string text = loadText(m->stringId);
    *pDescription = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *pDescription ? S_OK : E_OUTOFMEMORY;
  }

  // Builds a new list at each call, with the device codes and their texts in table order. The list
  // class is created through COM, so its server must be available. If an Add fails, the partly
  // filled list is released and the caller gets null.
  HRESULT getRefList(IDispatch** ppHandBookData) override {
    if (!ppHandBookData) return E_POINTER;
    *ppHandBookData = nullptr;
    qx::ComPtr<IEnumArray> list;
    HRESULT hr = CoCreateInstance(CLSID_EnumArray, nullptr, CLSCTX_INPROC_SERVER, IID_IEnumArray, list.put_void());
    if (FAILED(hr)) return hr;
    if (!list) return E_NOINTERFACE;
    for (const DeviceModel& m : kDeviceModels) {
      std::u16string text = loadText(m.stringId);
      if (FAILED(hr = list->Add(static_cast<ULONG>(m.code), text.data()))) return hr;
    }
    // The caller receives a reference of its own; the local one goes when the function returns.
    return list->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(ppHandBookData));
  }
};

// The numbers 1 and 2 are DISPIDs that late-bound callers use directly, so they must stay as they
// are. Only the input arguments are listed; the out pointer becomes the result of the call.
constexpr auto kHandBookTable = [] {
  using D = qx::DispBuilder<IZeltDict_HandBook>;
  return qx::makeDispTable<IZeltDict_HandBook>(
             D::method<&IZeltDict_HandBook::getDescription>(u"getDescription", 1).args(qx::arg(u"Id")),
             D::method<&IZeltDict_HandBook::getRefList>(u"getRefList", 2))
      .withTypeInfo(u"IZeltDict_HandBook");
}();
qx::DispTable<IZeltDict_HandBook> DeviceHandBook::dispTable() { return kHandBookTable; }

// Creates the device handbook at the first request and then hands out the same one. The handbook
// holds no reference back, so there is no cycle and it may outlive this object.
class HandBooks final : public qx::DispatchImpl<HandBooks, IZeltDict_HandBooks>,
                        public qx::Aggregatable<HandBooks>,
                        private LiveObject {
 public:
  explicit HandBooks(IUnknown* outer) : Aggregatable(outer) {}
  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) { return qx::findInterfaceOf<HandBooks, IZeltDict_HandBooks>(this, riid); }
  static qx::DispTable<IZeltDict_HandBooks> dispTable();

  // Keeps the low 16 bits of LangId, the size of a LANGID, and accepts any value; a language
  // without texts shows only later, as empty strings.
  HRESULT Init(LONG LangId) override {
    g_language.store(static_cast<LANGID>(LangId), std::memory_order_release);
    return S_OK;
  }

  HRESULT getHandBook(LONG HandBookType, IDispatch** HandBook) override {
    if (!HandBook) return E_POINTER;
    *HandBook = nullptr;
    if (HandBookType != EN_HANDBOOK_DEVICES) return E_NOTIMPL;
    // Covers the test as well as the creation, so two threads making the first request cannot
    // create two handbooks.
    std::lock_guard<std::mutex> g(lock_);
    if (!devices_) {
      // No outer object is passed: the handbook has its own lifetime. After a failure devices_ is
      // still null, and the next call tries again.
      HRESULT hr = createAggregatable<DeviceHandBook>(nullptr, IID_IZeltDict_HandBook, devices_.put_void());
      if (FAILED(hr)) return hr;
    }
    return devices_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(HandBook));
  }

 private:
  std::mutex lock_;  // guards devices_ while it is created
  qx::ComPtr<IZeltDict_HandBook> devices_;
};

constexpr auto kHandBooksTable = [] {
  using D = qx::DispBuilder<IZeltDict_HandBooks>;
  return qx::makeDispTable<IZeltDict_HandBooks>(
             D::method<&IZeltDict_HandBooks::Init>(u"Init", 1).args(qx::arg(u"LangId")),
             D::method<&IZeltDict_HandBooks::getHandBook>(u"getHandBook", 2).args(qx::arg(u"HandBookType")))
      .withTypeInfo(u"IZeltDict_HandBooks");
}();
qx::DispTable<IZeltDict_HandBooks> HandBooks::dispTable() { return kHandBooksTable; }

// The threading model Both lets the objects be created in any apartment and called directly there,
// which the locks and atomics above have to allow for.
const qx::ServerClass kClasses[] = {
    {&CLSID_ZeltDict_HandBooks, u"ZeltDict_DomainObjects.HandBooks.1", u"ZeltDict_DomainObjects.HandBooks",
     u"HandBooks Class", u"Both", &createHandBooks},
};

}  // namespace

std::span<const DeviceModel> deviceModels() { return kDeviceModels; }
LANGID moduleLanguage() { return g_language.load(std::memory_order_acquire); }
LONG liveObjectCount() { return g_liveObjects.load(std::memory_order_acquire); }

HRESULT createHandBooks(IUnknown* outer, REFIID riid, void** ppv) { return createAggregatable<HandBooks>(outer, riid, ppv); }

std::span<const qx::ServerClass> serverClasses() { return kClasses; }

// The local static is initialised once even when threads race for it. It refers to liveObjectCount
// by address, so the server reads the current count and not a value taken at start.
const qx::ServerInfo& serverInfo() {
  static const qx::ServerInfo info = {
      .appId = &APPID_ZeltDict_HandBooks,
      .appIdName = u"ZeltDict_HandBooks",
      .moduleName = u"ZeltDict_HandBooks.DLL",
      .typeLibId = &LIBID_ZeltDict_HandBooksLib,
      .typeLibVersion = u"1.0",
      .typeLibName = u"ZeltDict_HandBooks 1.0 Type Library",
      .programmable = true,
      .liveObjects = &liveObjectCount,
  };
  return info;
}

}  // namespace zhb
