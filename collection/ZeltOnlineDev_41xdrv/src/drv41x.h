// ZeltOnlineDev_41xdrv: the block protocol of the DRK-410 and DRK-411 monitors over the FDL
// master (channels, item assembly, progress, the classification of exchange results), the
// converter base shared with SurveyGatherOb, and the classes of the library.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "ZeltErrorInfo/ErrorReporter.h"
#include "ZeltOnlineDev/ZeltOnlineDev.h"
#include "qx/bytes.h"
#include "qx/comptr.h"
#include "qxframework.h"

namespace drv41x {

// ---- Models ----

struct Model {
  const char* name;   // as the configuration block names it
  ULONG channels;     // A: vibration channels of a channel mask
  ULONG paramWords;   // C: 32-bit values of the parameter block
  ULONG paramsEdSteps;  // E: exchanges of a ParamsED read
};
inline constexpr Model kDrk410{"DRK-410", 6, 123, 4};
inline constexpr Model kDrk411{"DRK-411", 16, 345, 8};

// ---- Error reporting ----

// The error texts of one factory and its drivers, in the factory's language.
class Reporter {
 public:
  explicit Reporter(LANGID language);
  // Records a failure (source unit, method, line) for the calling thread; returns hr.
  HRESULT fail(HRESULT hr, const char* unit, const char* method, DWORD line);

 private:
  zerr::ErrorReporter reporter_;
};
using ReporterPtr = std::shared_ptr<Reporter>;

// ---- Channels ----

// An answer block of a poll: the payload after the control word.
struct PollAnswer {
  BYTE data[PROFIBUS_MAX_ANSWER_DATA];
  size_t length = 0;
  bool final = false;
};

// One service access point of the monitor. Without a master every exchange gives
// ZELTDEV_E_NOT_READY.
class Channel {
 public:
  Channel(IProfibus* master, BYTE segment, BYTE station, BYTE sap);

  HRESULT start();
  // Parameters of more than 243 bytes go in several telegrams, `last` on the final one only;
  // the first failing telegram's result is returned.
  HRESULT command(BYTE c, std::span<const BYTE> params, bool reset, bool repeat, bool last = true);
  HRESULT poll(bool repeat, PollAnswer* answer);
  void close();

  USHORT counter() const { return counter_; }
  void setCounter(USHORT c) { counter_ = static_cast<USHORT>(c & 0x3FFF); }

  static constexpr size_t kMaxPiece = 243;

 private:
  HRESULT exchange(LONG type, USHORT word, std::span<const BYTE> rest, TProfibusTelegram* rec);

  std::mutex lock_;
  qx::ComPtr<IProfibus> master_;
  USHORT counter_ = 0;
  BYTE segment_, station_, sap_;
};
using ChannelPtr = std::shared_ptr<Channel>;

// ---- Classification of exchange results ----

enum class Outcome { Done, Repeat, Failed };
struct Classified {
  Outcome outcome;
  HRESULT error;  // the driver error of a failure
};

// The driver error of a master result or of a failure status byte.
HRESULT mapResult(HRESULT result);
HRESULT mapStatus(BYTE status);

// Each adds to the statistics (requests always, no answer and busy by kind).
Classified classifyLongCommand(HRESULT result, IZeltDev_DrvStatistics* stats);
Classified classifyShortCommand(HRESULT result, IZeltDev_DrvStatistics* stats);
Classified classifyPoll(HRESULT result, IZeltDev_DrvStatistics* stats, bool paramsEd);

// ---- Item assembly ----

inline constexpr uint32_t kMaxItemSize = 300000;

// Joins the answer blocks of one item: the first block carries the 32-bit total (the two bytes
// after it and the data), a byte and the status byte, then data; later blocks are data.
class ItemAssembler {
 public:
  // E_FAIL: a first block of less than six bytes, a total below 2, a later block without a first
  // or data beyond the capacity; ZELTDEV_E_ITEM_TOO_LARGE: a total above 300000.
  HRESULT add(std::span<const BYTE> block, bool first, bool last);
  void reset();
  bool complete() const;
  // The item's data (valid until the next add or reset).
  std::span<const BYTE> data() const;

 private:
  mutable std::mutex lock_;
  std::vector<BYTE> buffer_;
  size_t capacity_ = 0;
  bool started_ = false;
  bool complete_ = false;
};

// ---- Progress ----

// The progress of an item's blocks: from p over span s in ceil((t - 249) / 230) + 1 steps (at
// least one), never beyond p + s.
class ProgressScale {
 public:
  void set(double p, double s, int64_t total);
  void advance(double* progress) const;
  double step() const { return step_; }

 private:
  double end_ = 0;
  double step_ = 0;
};

// ---- Converter base ----

// IZeltDev_Converter over two hooks, under one lock; states 0 ready, 1 delivered, 2 failed.
class CZeltDev_ConverterBase : public TUnknownT<TUnknown, IZeltDev_Converter> {
 public:
  using TUnknownT::TUnknownT;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;

  HRESULT Initialize(LCID locale, DWORD reserved) override;
  HRESULT Reset() override;
  HRESULT Convert(ULONG count, const TZeltDevRequestRecord* records) override;
  HRESULT GetResult(ULONG count, const TZeltDevRequestRecord* records, IUnknown** result) override;

 protected:
  virtual HRESULT convertHook(ULONG count, const TZeltDevRequestRecord* records);
  // Sets result_ (or leaves it empty: E_POINTER).
  virtual HRESULT resultHook(ULONG count, const TZeltDevRequestRecord* records) = 0;

  qx::ComPtr<IUnknown> result_;

 private:
  HRESULT guarded(HRESULT (CZeltDev_ConverterBase::*hook)(ULONG, const TZeltDevRequestRecord*), ULONG count,
                  const TZeltDevRequestRecord* records);

  std::recursive_mutex lock_;
  LONG state_ = 0;
};

// Creates a class of this library in-process and hands out interface I.
template <class T, class I>
HRESULT createInternal(const IID& iid, I** out) {
  TUnknown* obj = nullptr;
  HRESULT hr = CreateFrameworkObject<T>(nullptr, &obj);
  if (FAILED(hr)) return hr;
  hr = obj->Init();
  if (SUCCEEDED(hr)) hr = obj->NondelegatingQueryInterface(iid, reinterpret_cast<void**>(out));
  obj->NondelegatingRelease();
  return hr;
}

// ---- The configuration record (conversion without the objects, for the converters) ----

// Fills the 29784-byte record from a configuration block of `model`; E_INVALIDARG for a short
// block or wrong magic, ZELTDEV_E_WRONG_MODEL for another model.
HRESULT decodeConfiguration(const Model& model, std::span<const BYTE> block, BYTE* record);

std::span<const tagFactoryData> classTable();

}  // namespace drv41x
