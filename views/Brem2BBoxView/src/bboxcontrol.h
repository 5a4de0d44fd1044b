// The black-box viewer control Brem2BBoxView (CBrem2BBoxView): a control on the framework's
// control frame over the view manager. It mirrors the manager's notifications in its events
// (_IBrem2BBoxViewEvents), its file list and its tab host.
//
// Notifications that arrive on a worker's thread are performed on the control's thread, in their
// order, and the worker waits until they have been; the control's thread keeps serving them
// while it waits for a worker.
//
// "Contents" (IPersistStreamInit, and IPersistStorage's stream of that name), little-endian,
// 14 bytes: u32 version 0x0710, u32 _cx, u32 _cy (HIMETRIC), i16 Enabled.
#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <span>

#include "bboxobjects.h"
#include "bboxwindow.h"
#include "qx/dispatch.h"
#include "qx/errorinfo.h"
#include "qx/server.h"
#include "qxfwui/controlframe.h"

namespace bbox {

// Dialog 104 (604 x 234 dialog units: 906 x 380 pixels at 96 dpi) in HIMETRIC units.
inline constexpr SIZEL kBBoxViewExtent{23971, 10054};
// Recompose on resize, can't link inside, inside-out, activate when visible, set client site first.
inline constexpr DWORD kBBoxViewMiscStatus = 131473;
inline constexpr ULONG kContentsVersion = 0x0710;
inline constexpr ULONG kContentsBytes = 14;

// The library's class table (the control and the two description objects) and registration data.
std::span<const qx::ServerClass> serverClasses();
const qx::ServerInfo& serverInfo();

class CBrem2BBoxView final : public qx::DispatchImpl<CBrem2BBoxView, IBrem2BBoxView, IBrem2BBoxView>,
                             public qx::fwui::TControlFrame,
                             public ISupportErrorInfo,
                             public CBBoxViewManager,
                             private BBoxLiveObject {
 public:
  static HRESULT create(IUnknown* outer, REFIID riid, void** ppv);
  static qx::DispTable<IBrem2BBoxView> dispTable();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override;

  // ---- IBrem2BBoxView ----
  HRESULT get_Enabled(VARIANT_BOOL* pbool) override;
  HRESULT put_Enabled(VARIANT_BOOL vbool) override;

  // ---- ISupportErrorInfo ----
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  // ---- IPersistStreamInit, IPersistStorage: "Contents" ----
  HRESULT IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
  HRESULT Load(IStream* pStm) override;
  HRESULT Save(IStream* pStm, BOOL fClearDirty) override;
  HRESULT GetSizeMax(ULARGE_INTEGER* pCbSize) override;
  HRESULT InitNew() override;
  HRESULT InitNew(IStorage* pStg) override;
  HRESULT Load(IStorage* pStg) override;
  HRESULT Save(IStorage* pStg, BOOL fSameAsLoad) override;

  // The control's window while it is in-place active, else null.
  CBBoxControlWindow* Window() const { return window_.data(); }
  // The pages the window makes (tests give recording pages); null: the common page base.
  void SetPageFactory(BBoxPageFactory factory) { pageFactory_ = std::move(factory); }

 protected:
  HRESULT CreateWidget(QWidget* parent, QWidget** widget) override;
  void WidgetDestroying() override;

  // ---- the manager's notifications ----
  void OnMachineViewChanged() override;
  void OnPointViewChanged() override;
  void OnFileLoadChanged(ULONG fileId, bool loaded) override;
  void OnFileChanged(ULONG fileId) override;
  void OnStateChanged(LONG state) override;
  void OnFileError(ULONG fileId, HRESULT hr, IUnknown* errorInfo) override;
  void OnSearchDone(LONG status, HRESULT hr) override;
  void OnSearchStarted() override;
  void OnConfigurationDone(LONG status) override;
  void OnConfigurationStarted() override;
  void OnDataReady(ULONG fileId, BBoxTagData& data) override;
  void OnBusy(bool busy) override;

 private:
  CBrem2BBoxView();
  ~CBrem2BBoxView() override;

  // Runs f on the control's thread and returns when it has run.
  void OnControlThread(const std::function<void()>& f);
  void ShowMessage(UINT id);
  // The pages' content after the configuration or the point view changed.
  void ChoosePageContent(bool configurationRead);
  void FireState(LONG state);
  void FireError(HRESULT hr, const std::u16string& text);
  void FireNextFile(const std::string& path);
  LANGID Language() { return LANGIDFROMLCID(GetViewerLanguage()); }

  std::atomic<ULONG> refs_{1};
  std::unique_ptr<QObject> thread_;  // lives on the control's thread
  QPointer<CBBoxControlWindow> window_;
  CBBoxSelectionMemory memory_;
  BBoxPageFactory pageFactory_;
  VARIANT_BOOL enabled_ = VARIANT_TRUE;  // nonzero until the host sets it
  bool dirty_ = false;
};

}  // namespace bbox
