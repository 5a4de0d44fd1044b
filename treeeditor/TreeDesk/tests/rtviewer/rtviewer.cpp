// A stand-in real-time viewer library: its form records what the editor filled in, calls the
// event-log callback while "shown" and is destroyed by the editor. RtViewerLast tells the test.
#include <cstring>

#include "TreeDesk/TreeDesk.h"

namespace {

struct Seen {
  IObjectContainer* container = nullptr;
  IClassesInfo* info = nullptr;
  OBJID selected{};
  int shown = 0;
  int destroyed = 0;
};
Seen seen;

class Form final : public IRtForm {
 public:
  void SetContainer(IObjectContainer* c) override { seen.container = c; }
  void SetClassesInfo(IClassesInfo* i) override { seen.info = i; }
  void SetSelectedObject(const OBJID* o) override { std::memcpy(&seen.selected, o, sizeof(OBJID)); }
  void SetEventLogCallback(TRtCallback cb, void* ctx) override { log_ = cb, logContext_ = ctx; }
  void SetPrintCallback(TRtCallback, void*) override {}
  int ShowModal() override {
    ++seen.shown;
    if (log_) log_(logContext_);
    return 1;
  }
  void Destroy() override {
    ++seen.destroyed;
    delete this;
  }

 private:
  TRtCallback log_ = nullptr;
  void* logContext_ = nullptr;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) IRtForm* GetRtForm() { return new Form; }
extern "C" __attribute__((visibility("default"))) const void* RtViewerLast() { return &seen; }
