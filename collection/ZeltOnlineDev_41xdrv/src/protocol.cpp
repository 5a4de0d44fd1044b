// The monitors' block protocol: channels and their control words, the classification of exchange
// results, the item assembler and the progress scale; the error texts of a factory.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "drv41x.h"

// The library's own reporter (its converters report through it): the message library first.
ZELT_ERROR_REPORTER_MODULES(u"ZeltOnlineDev_Errors.dll")

namespace drv41x {

// ---- Reporter ----

Reporter::Reporter(LANGID language) : reporter_({u"ZeltOnlineDev_Errors.dll"}) {
  reporter_.SetModuleFileFromAddress(reinterpret_cast<const void*>(&mapResult));
  reporter_.SetLocale(language);
}

// Hands hr back unchanged so that callers can return the call itself; a success code leaves no
// error record.
HRESULT Reporter::fail(HRESULT hr, const char* unit, const char* method, DWORD line) {
  if (FAILED(hr)) reporter_.SetErrorInfoForCode(zerr::Inserts(), hr, line, unit, method);
  return hr;
}

// ---- Channel ----

namespace {

// Both flags lie above the 14 counter bits, so a word such as 0x0001 | 0x4000 | 0x8000 = 0xC001
// can be taken apart again.
constexpr USHORT kCounted = 0x4000;
constexpr USHORT kLast = 0x8000;

// Wrapping at 0x3FFF keeps the counter from running into the kCounted bit.
USHORT next(USHORT counter) { return counter >= 0x3FFF ? 0 : static_cast<USHORT>(counter + 1); }

}  // namespace

Channel::Channel(IProfibus* master, BYTE segment, BYTE station, BYTE sap)
    : segment_(segment), station_(station), sap_(sap) {
  master_ = master;
}

void Channel::close() {
  // The senders hold the same lock during an exchange, so close waits for a running one; later
  // exchanges end with ZELTDEV_E_NOT_READY.
  std::lock_guard<std::mutex> lock(lock_);
  master_ = nullptr;
}

// Callers hold lock_. The record is both request and answer: the control word goes in low byte
// first, then rest, and the master overwrites it. rest must leave room for the word, and the
// length must fit a BYTE.
HRESULT Channel::exchange(LONG type, USHORT word, std::span<const BYTE> rest, TProfibusTelegram* rec) {
  if (!master_) return ZELTDEV_E_NOT_READY;
  std::memset(rec, 0, sizeof *rec);
  rec->type = type;
  rec->dstSegment = segment_;
  rec->dstAddress = station_;
  rec->dstSap = sap_;
  rec->data[0] = static_cast<BYTE>(word);
  rec->data[1] = static_cast<BYTE>(word >> 8);
  if (!rest.empty()) std::memcpy(rec->data + 2, rest.data(), rest.size());
  rec->length = static_cast<BYTE>(2 + rest.size());
  return master_->Request(rec);
}

HRESULT Channel::start() {
  std::lock_guard<std::mutex> lock(lock_);
  // The start itself goes out uncounted as 0x8000, so the next command without reset carries
  // counter 1.
  counter_ = 0;
  TProfibusTelegram rec;
  const BYTE rest[2] = {0, 0};
  return exchange(PROFIBUS_SDA_HIGH, kLast, rest, &rec);
}

HRESULT Channel::command(BYTE c, std::span<const BYTE> params, bool reset, bool repeat, bool last) {
  std::lock_guard<std::mutex> lock(lock_);
  size_t offset = 0;
  // The loop tests at its end, so a command without parameters still sends one telegram.
  do {
    const size_t n = std::min(kMaxPiece, params.size() - offset);
    const bool final = offset + n == params.size();
    USHORT word;
    if (reset && offset == 0) {
      counter_ = 0;
      word = 0;
    } else {
      // A repeat keeps the previous counter for its first piece alone; later pieces count on as
      // usual. With reset the first piece has the plain word 0.
      if (!repeat || offset != 0) counter_ = next(counter_);
      word = static_cast<USHORT>(counter_ | kCounted);
    }
    if (last && final) word |= kLast;
    BYTE rest[2 + kMaxPiece];
    rest[0] = c;
    rest[1] = 0;
    if (n) std::memcpy(rest + 2, params.data() + offset, n);
    TProfibusTelegram rec;
    const HRESULT hr = exchange(PROFIBUS_SDA_LOW, word, {rest, 2 + n}, &rec);
    // A failed piece leaves the rest unsent and the counter where it stands. Both accepted results
    // are reported as PROFIBUS_S_OK_ANSWER at the end.
    if (hr != PROFIBUS_S_OK_ANSWER && hr != S_OK) return hr;
    offset += n;
  } while (offset < params.size());
  return PROFIBUS_S_OK_ANSWER;
}

HRESULT Channel::poll(bool repeat, PollAnswer* answer) {
  std::lock_guard<std::mutex> lock(lock_);
  // Keeping the counter asks for the same block again; a new value asks for the next one.
  if (!repeat) counter_ = next(counter_);
  TProfibusTelegram rec;
  const HRESULT hr = exchange(PROFIBUS_SRD_LOW, static_cast<USHORT>(counter_ | kCounted | kLast), {}, &rec);
  // Cleared before the result is checked, so a failed poll does not leave an earlier block's
  // length behind.
  answer->length = 0;
  answer->final = false;
  if (hr != PROFIBUS_S_DL) return hr;
  // A data answer always carries its control word.
  if (rec.length < 2 || rec.length > PROFIBUS_MAX_ANSWER_DATA) return PROFIBUS_E_BAD_ANSWER;
  answer->length = rec.length - 2u;
  // The same bit as kLast, seen in the high byte of the answer's control word.
  answer->final = (rec.data[1] & 0x80) != 0;
  std::memcpy(answer->data, rec.data + 2, answer->length);
  return hr;
}

// ---- Classification ----

HRESULT mapResult(HRESULT r) {
  // Acknowledgements count as errors here because the classifiers map just those results they do
  // not accept, such as an acknowledgement to a poll.
  switch (r) {
    case PROFIBUS_S_OK_ANSWER:
    case PROFIBUS_S_NR: return ZELTDEV_E_UNEXPECTED;
    case PROFIBUS_S_UE: return ZELTDEV_E_USER_ERROR;
    case PROFIBUS_S_RR: return ZELTDEV_E_NO_RESOURCE;
    case PROFIBUS_S_RS: return ZELTDEV_E_NO_SERVICE;
    case PROFIBUS_S_NO_ANSWER:
    case PROFIBUS_E_BAD_ANSWER: return ZELTDEV_E_NO_ANSWER;
    case ZELTDEV_E_NOT_READY: return ZELTDEV_E_NOT_READY;  // a channel without a master
    default: return ZELTDEV_E_FAILURE;
  }
}

HRESULT mapStatus(BYTE status) {
  // Counts down from the top: 255 gives 0xEE090009 and 250 gives 0xEE09000E.
  if (status >= 250) return static_cast<HRESULT>(0xEE090009u + (255u - status));
  return ZELTDEV_E_FAILURE;
}

namespace {

void add(IZeltDev_DrvStatistics* s, HRESULT (IZeltDev_DrvStatistics::*counter)(ULONG)) {
  if (s) (s->*counter)(1);
}

Classified failed(HRESULT r) { return {Outcome::Failed, mapResult(r)}; }

}  // namespace

// S_OK falls to the default and fails, unlike in classifyShortCommand.
Classified classifyLongCommand(HRESULT r, IZeltDev_DrvStatistics* s) {
  add(s, &IZeltDev_DrvStatistics::AddRequests);
  switch (r) {
    case PROFIBUS_S_OK_ANSWER: return {Outcome::Done, S_OK};
    case PROFIBUS_S_NO_ANSWER:
    case PROFIBUS_E_BAD_ANSWER:
      // A garbled or foreign answer is as good as none: a monitor that only answers garbage
      // must trip the caller's guard of unanswered exchanges.
      add(s, &IZeltDev_DrvStatistics::AddNoAnswer);
      return {Outcome::Repeat, S_OK};
    case PROFIBUS_S_RR: add(s, &IZeltDev_DrvStatistics::AddBusy); return {Outcome::Repeat, S_OK};
    default: return failed(r);
  }
}

Classified classifyShortCommand(HRESULT r, IZeltDev_DrvStatistics* s) {
  add(s, &IZeltDev_DrvStatistics::AddRequests);
  switch (r) {
    case S_OK:
    case PROFIBUS_S_OK_ANSWER: return {Outcome::Done, S_OK};
    case PROFIBUS_S_NO_ANSWER:
    case PROFIBUS_E_BAD_ANSWER: add(s, &IZeltDev_DrvStatistics::AddNoAnswer); return {Outcome::Repeat, S_OK};
    // PROFIBUS_S_RR ends up here too: a short command is not repeated for a busy monitor.
    default: return failed(r);
  }
}

Classified classifyPoll(HRESULT r, IZeltDev_DrvStatistics* s, bool paramsEd) {
  add(s, &IZeltDev_DrvStatistics::AddRequests);
  switch (r) {
    case PROFIBUS_S_DL: return {Outcome::Done, S_OK};
    case PROFIBUS_S_NO_ANSWER:
    case PROFIBUS_E_BAD_ANSWER: add(s, &IZeltDev_DrvStatistics::AddNoAnswer); return {Outcome::Repeat, S_OK};
    case PROFIBUS_S_NR:
      // For ParamsED, having no data yet is an error and is not counted as busy.
      if (paramsEd) return failed(r);
      add(s, &IZeltDev_DrvStatistics::AddBusy);
      return {Outcome::Repeat, S_OK};
    default: return failed(r);
  }
}

// ---- Item assembler ----

HRESULT ItemAssembler::add(std::span<const BYTE> block, bool first, bool last) {
  std::lock_guard<std::mutex> lock(lock_);
  // The old item is dropped before the new header is checked, so after a refused first block the
  // following ones are refused as well.
  if (first) {
    buffer_.clear();
    started_ = complete_ = false;
    if (block.size() < 6) return E_FAIL;
    const uint32_t total = qx::getU32(block.data());
    if (total > kMaxItemSize) return ZELTDEV_E_ITEM_TOO_LARGE;
    if (total < 2) return E_FAIL;
    // The total includes two bytes that are not item data: 7 leaves room for 5. The check above
    // keeps the subtraction from wrapping.
    capacity_ = total - 2;
    block = block.subspan(6);
    buffer_.reserve(capacity_);
    started_ = true;
  } else if (!started_ || complete_) {
    return E_FAIL;
  }
  // The buffer never outgrows capacity_, so the difference cannot wrap.
  if (block.size() > capacity_ - buffer_.size()) return E_FAIL;
  buffer_.insert(buffer_.end(), block.begin(), block.end());
  if (last) complete_ = true;
  return S_OK;
}

void ItemAssembler::reset() {
  std::lock_guard<std::mutex> lock(lock_);
  buffer_.clear();
  capacity_ = 0;
  started_ = complete_ = false;
}

bool ItemAssembler::complete() const {
  std::lock_guard<std::mutex> lock(lock_);
  return complete_;
}

// The span points into buffer_ and holds no lock after the return; use it before the next add or
// reset.
std::span<const BYTE> ItemAssembler::data() const {
  std::lock_guard<std::mutex> lock(lock_);
  return buffer_;
}

// ---- Progress ----

void ProgressScale::set(double p, double s, int64_t total) {
  end_ = p + s;
  // For 250 bytes this is ceil(1 / 230) + 1 = 2 steps. Small totals go negative, and 0 gives 0,
  // hence the minimum of 1 below.
  const int64_t blocks = static_cast<int64_t>(std::ceil(static_cast<double>(total - 243 - 6) / 230.0)) + 1;
  step_ = s / static_cast<double>(std::max<int64_t>(blocks, 1));
}

void ProgressScale::advance(double* progress) const {
  if (*progress < end_) *progress = std::min(*progress + step_, end_);
}

}  // namespace drv41x
