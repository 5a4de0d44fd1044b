// TStatusObject: the shell's status bar showing the progress of a long operation. It takes the
// progress item "STATUS_PBAR" and a text item ("STATUS_TEXT" or "STATUS_PATH") from the shell's
// shared visual objects, keeps their module loaded while it lives, and runs a thread that
// redraws them at least once a second and whenever the position or the texts change. The items
// are only ever touched on the user-interface thread: the thread asks that thread to redraw.
// Progress arrives as data events (IEventHandler) from an optional event source.
#pragma once

#include <memory>
#include <string>

#include "TreeDesk/TreeDesk.h"
#include "qxcontsup/qxcontsup.h"
#include "qxfw/unknown.h"

struct IUserStatusBarProgressItem;
struct IUserStatusBarTextItem;

class TStatusObject : public TUnknownT<TUnknown, IEventHandler> {
 public:
  // The frame is asked for the shell's module interaction; the source (may be null) is the
  // object whose progress events are shown after Connect; bTextItem chooses "STATUS_TEXT"
  // (true) or "STATUS_PATH" (false) for the text. The refresh thread starts at once.
  TStatusObject(IEditObjectFrame* pFrame, IUnknown* pSource, bool bTextItem, IUnknown* pUnkOuter = nullptr);
  ~TStatusObject() override;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Advises the source's IEventSource; S_OK without a source. A source without IEventSource is
  // dropped and the failure returned.
  HRESULT Connect();
  // The caption part of the text (text 1) and the object part that follows it (text 2).
  void SetText(std::u16string text);
  void SetObjectText(std::u16string text);
  // Ends the display: empty texts, position 0, the thread stopped and the source unadvised.
  void Finish();

  // ---- IEventHandler ----
  // With data: ignored. Type -1 finishes; any other type is the new position. S_OK.
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) override;
  // As type -1.
  HRESULT EvSourceTerminated(IUnknown* pSender) override;

  // The text (caption followed by the object text) and the position the next redraw shows, and
  // what the last redraw showed.
  std::u16string CurrentText() const;
  LONG CurrentPosition() const;
  std::u16string DisplayedText() const;
  LONG DisplayedPosition() const;

  struct Shared;

 private:
  void StopThread();

  IEditObjectFrame* m_pFrame;
  IUnknown* m_pSource;
  IEventSource* m_pConnection = nullptr;
  DWORD m_dwCookie = 0;
  bool m_bModuleLocked = false;
  std::shared_ptr<Shared> m_shared;
};
