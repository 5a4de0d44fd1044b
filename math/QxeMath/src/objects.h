// The classes of the QxeMath server: the float parameter array and the point-data calculator.
#pragma once

#include <atomic>
#include <mutex>
#include <span>
#include <vector>

#include "QxeMath/QxeMath.h"
#include "qx/aggregate.h"
#include "qx/server.h"

namespace qxe {

// Owns the aggregated free-threaded marshaller of an object and answers IMarshal from it.
class QxeFreeThreaded {
 public:
  QxeFreeThreaded() = default;
  QxeFreeThreaded(const QxeFreeThreaded&) = delete;
  QxeFreeThreaded& operator=(const QxeFreeThreaded&) = delete;
  ~QxeFreeThreaded();
  HRESULT create(IUnknown* controlling);
  // The marshaller's IMarshal without a reference of its own (the caller adds the one it hands out).
  void* marshal() const;

 private:
  IUnknown* ftm_ = nullptr;
};

// Counts the library's live objects (DllCanUnloadNow).
class QxeLiveObject {
 public:
  QxeLiveObject() noexcept;
  ~QxeLiveObject();
  QxeLiveObject(const QxeLiveObject&) = delete;
  QxeLiveObject& operator=(const QxeLiveObject&) = delete;
};
LONG qxeLiveObjects();

// The float parameter array. Every operation holds the array's mutex for its whole duration and
// calls out of the object never while holding it.
class FloatParamArray final : public qx::DispatchImpl<FloatParamArray, IQxeFloatParamArray>,
                              public qx::Aggregatable<FloatParamArray>,
                              private QxeLiveObject {
 public:
  explicit FloatParamArray(IUnknown* outer) : qx::Aggregatable<FloatParamArray>(outer) {}

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid);
  QxeFreeThreaded& ftm() { return ftm_; }
  static qx::DispTable<IQxeFloatParamArray> dispTable();

  HRESULT alloc(LONG lCount) override;
  HRESULT expand(LONG lDelta) override;
  HRESULT detach(LONG lIndex) override;
  HRESULT count(LONG* plCount) override;
  HRESULT clear() override;
  HRESULT item(LONG lIndex, FLOAT* pdVal) override;
  HRESULT add(FLOAT dVal) override;
  HRESULT set(LONG lIndex, FLOAT dVal) override;

  // For the calculator of this library: whole-array operations under the lock.
  HRESULT copyOut(std::vector<float>& out);                // a copy of the values
  HRESULT assign(std::span<const float> values);           // count and values replaced
  void assign(std::vector<float>&& values);                // the same, taking the storage over
  // f(std::span<const float>) with the array's lock held: f must not call out of the library.
  // f(std::span<float>) on the array resized to n values (kept capacity reused), with the lock
  // held; when f fails the array is left empty.
  template <typename F>
  HRESULT withResized(size_t n, F&& f) {
    std::lock_guard lock(mutex_);
    if (HRESULT hr = resize(n); FAILED(hr)) return hr;
    const HRESULT hr = f(std::span<float>(items_));
    if (FAILED(hr)) items_.clear();
    return hr;
  }
  // Empties the array and keeps its storage for the next values.
  void empty();
  template <typename F>
  auto withValues(F&& f) {
    std::lock_guard lock(mutex_);
    return f(std::span<const float>(items_));
  }
  HRESULT overwrite(std::span<const float> values);        // the first min(count, n) values replaced
  size_t size();

 private:
  bool valid(LONG i) const { return i >= 0 && static_cast<size_t>(i) < items_.size(); }
  HRESULT resize(size_t n);

  std::mutex mutex_;  // guards items_
  std::vector<float> items_;
  QxeFreeThreaded ftm_;  // declared last: released first, while the object is still whole
};

// Creates an object of T (with its outer unknown or null) and its marshaller; hands out riid.
HRESULT createFloatParamArray(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createPointData(IUnknown* outer, REFIID riid, void** ppv);

// The class table in registration order and the server's registration data.
std::span<const qx::ServerClass> serverClasses();
const qx::ServerInfo& serverInfo();

}  // namespace qxe
