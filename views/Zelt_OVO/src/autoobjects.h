// The automation sub-objects of the orbit view: initialisation, configuration (with the control's
// configuration link COVO_ConfigDo), storages, user properties and the scale, cursor, label and
// additional-line objects. Each holds a link to the object that does the work and only converts
// arguments; the control clears every link when it goes, so that an object a host still holds
// answers E_NOTIMPL (the configuration object E_POINTER) and never reaches a destroyed controller.
#pragma once

#include <atomic>

#include "Zelt_OVO/Zelt_OVO.h"
#include "module.h"
#include "qx/comptr.h"

namespace ovo {

class COV_UIController;
class COVO_Config;

// The reference count, QueryInterface over the interface (and its base) and the link shared by
// the wrappers.
template <class Self, class I, class Base = IDispatch>
class COVO_Wrapper : public qx::DispatchImpl<Self, I, Self>, private LiveObject {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == QX_UUIDOF(I) || riid == QX_UUIDOF(Base)) {
      *ppv = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (r == 0) static_cast<Self*>(this)->Final();
    return r;
  }
  void SetLink(COV_UIController* link) { link_ = link; }
  COV_UIController* Link() const { return link_; }

 protected:
  explicit COVO_Wrapper(COV_UIController* link) : link_(link) {}
  virtual ~COVO_Wrapper() = default;
  void Final() { delete static_cast<Self*>(this); }

  std::atomic<ULONG> refs_{1};
  COV_UIController* link_;
};

class COVO_Init final : public COVO_Wrapper<COVO_Init, IOrbitVO_Init> {
 public:
  explicit COVO_Init(COV_UIController* link) : COVO_Wrapper(link) {}
  static qx::DispTable<COVO_Init> dispTable();
  HRESULT SetLanguage(USHORT wLangID) override;
  HRESULT SetSystemOfUnits(LONG nSystemId) override;
  HRESULT SetWavesCentering(VARIANT_BOOL fCenter) override;
};

// The control's side of the configuration object: the controller and the one object a host holds.
class COVO_ConfigDo {
 public:
  explicit COVO_ConfigDo(COV_UIController* controller) : controller_(controller) {}
  virtual ~COVO_ConfigDo();
  COVO_ConfigDo(const COVO_ConfigDo&) = delete;
  COVO_ConfigDo& operator=(const COVO_ConfigDo&) = delete;

  // The object, opened; 0x80001013 while it is open already.
  HRESULT Open(IOrbitVO_Config** ppConfig);
  virtual HRESULT Commit();
  virtual HRESULT EnablePanels(ULONG panels);
  virtual HRESULT SetMinWaveWidth(LONG width);
  virtual HRESULT SetMinOrbitWidth(LONG width);
  virtual HRESULT EnableToolbar(bool) { return E_NOTIMPL; }
  virtual HRESULT SetBtnTextStyle(ULONG style);
  virtual HRESULT SetImageSize(bool large);
  virtual HRESULT EnablePopupMenu(bool on);
  virtual HRESULT EnableDragDropAdd(bool on);
  virtual HRESULT EnableDragDropDelete(bool on);
  virtual HRESULT EnableActions(ULONG actions);
  // The object a host holds is gone.
  void Forget(COVO_Config* config);
  // The control goes: the object is closed without committing and unlinked.
  void Detach();
  COVO_Config* Wrapper() const { return wrapper_; }

 private:
  COV_UIController* controller_;
  COVO_Config* wrapper_ = nullptr;  // not reference-counted
};

class COVO_Config final : public COVO_Wrapper<COVO_Config, IOrbitVO_Config, IOrbitVO_Update> {
 public:
  explicit COVO_Config(COVO_ConfigDo* link) : COVO_Wrapper(nullptr), config_(link) {}
  ~COVO_Config() override;
  static qx::DispTable<COVO_Config> dispTable();
  HRESULT Commit() override;
  HRESULT EnablePanels(ULONG dwPanelSet) override;
  HRESULT SetMinWaveWidth(LONG lWidth) override;
  HRESULT SetMinOrbitWidth(LONG lWidth) override;
  HRESULT EnableToolbar(VARIANT_BOOL fShow) override;
  HRESULT SetBtnTextStyle(ULONG dwStyle) override;
  HRESULT SetImageSize(VARIANT_BOOL fLarge) override;
  HRESULT EnablePopupMenu(VARIANT_BOOL fShow) override;
  HRESULT EnableDragDropAdd(VARIANT_BOOL fAllow) override;
  HRESULT EnableDragDropDelete(VARIANT_BOOL fAllow) override;
  HRESULT EnableActions(ULONG dwActionSet) override;

  // The last release of an open object commits it first.
  void Final();
  bool IsOpen() const { return open_; }
  void SetOpen(bool open) { open_ = open; }
  void Unlink() { config_ = nullptr; }

 private:
  friend class COVO_Wrapper<COVO_Config, IOrbitVO_Config, IOrbitVO_Update>;
  COVO_ConfigDo* config_;
  bool open_ = false;
};

class COVO_Storage final : public COVO_Wrapper<COVO_Storage, IOrbitVO_Storage> {
 public:
  explicit COVO_Storage(COV_UIController* link) : COVO_Wrapper(link) {}
  static qx::DispTable<COVO_Storage> dispTable();
  HRESULT InitStorage(IUnknown* pUserPropStorage, IUnknown* pViewPropStorage) override;
  HRESULT SaveUserProp(IUnknown* pStorage) override;
  HRESULT LoadUserProp(IUnknown* pStorage) override;
  HRESULT SaveViewProp(IUnknown* pStorage) override;
  HRESULT LoadViewProp(IUnknown* pStorage) override;
};

class COVO_Prop_Scale final : public COVO_Wrapper<COVO_Prop_Scale, IOVO_Prop_Scale> {
 public:
  explicit COVO_Prop_Scale(COV_UIController* link) : COVO_Wrapper(link) {}
  static qx::DispTable<COVO_Prop_Scale> dispTable();
  HRESULT SetLimitX(VARIANT_BOOL handmade, DOUBLE rMin, DOUBLE rMax) override;
  HRESULT SetLimitY(VARIANT_BOOL handmade, DOUBLE rMin, DOUBLE rMax) override;
  HRESULT SetRangeX(ULONG flags, DOUBLE rMin, DOUBLE rMax) override;
  HRESULT SetRangeY(DOUBLE rMin, DOUBLE rMax) override;
  HRESULT ShowDialogX() override;
  HRESULT ShowDialogY() override;
};

class COVO_Prop_Cursor final : public COVO_Wrapper<COVO_Prop_Cursor, IOVO_Prop_Cursor> {
 public:
  explicit COVO_Prop_Cursor(COV_UIController* link) : COVO_Wrapper(link) {}
  static qx::DispTable<COVO_Prop_Cursor> dispTable();
  HRESULT get_Show(VARIANT_BOOL* pVal) override;
  HRESULT put_Show(VARIANT_BOOL newVal) override;
  HRESULT get_Fixed(VARIANT_BOOL* pVal) override;
  HRESULT put_Fixed(VARIANT_BOOL newVal) override;
  HRESULT get_type(ULONG* pVal) override;
  HRESULT put_type(ULONG newVal) override;
};

class COVO_Prop_Labels final : public COVO_Wrapper<COVO_Prop_Labels, IOVO_Prop_Labels> {
 public:
  explicit COVO_Prop_Labels(COV_UIController* link) : COVO_Wrapper(link) {}
  static qx::DispTable<COVO_Prop_Labels> dispTable();
  HRESULT get_Direction(VARIANT_BOOL* pVal) override;
  HRESULT put_Direction(VARIANT_BOOL newVal) override;
  HRESULT get_Composition(ULONG* pVal) override;
  HRESULT put_Composition(ULONG newVal) override;
};

class COVO_Prop_AddingLines final : public COVO_Wrapper<COVO_Prop_AddingLines, IOVO_Prop_AddingLines> {
 public:
  explicit COVO_Prop_AddingLines(COV_UIController* link) : COVO_Wrapper(link) {}
  static qx::DispTable<COVO_Prop_AddingLines> dispTable();
  HRESULT EnablePhaseMarks(VARIANT_BOOL fShow) override;
  HRESULT EnablePhaseMarksTracing(VARIANT_BOOL fShow) override;
  HRESULT HideOrbit(VARIANT_BOOL fShow) override;
};

class COVO_UserProp final : public COVO_Wrapper<COVO_UserProp, IOrbitVO_UserProp> {
 public:
  explicit COVO_UserProp(COV_UIController* link) : COVO_Wrapper(link) {}
  ~COVO_UserProp() override;
  static qx::DispTable<COVO_UserProp> dispTable();
  HRESULT get_FrequencyUnit(LONG* pVal) override;
  HRESULT put_FrequencyUnit(LONG newVal) override;
  HRESULT get_OrbitUnit(LONG* pVal) override;
  HRESULT put_OrbitUnit(LONG newVal) override;
  HRESULT get_Scale(IOVO_Prop_Scale** ppVal) override;
  HRESULT get_Cursor(IOVO_Prop_Cursor** ppVal) override;
  HRESULT get_Labels(IOVO_Prop_Labels** ppVal) override;
  HRESULT get_AddingLines(IOVO_Prop_AddingLines** ppVal) override;
  // Late binding of the sub-objects.
  HRESULT dScale(IDispatch** pp) { return get_Scale(reinterpret_cast<IOVO_Prop_Scale**>(pp)); }
  HRESULT dCursor(IDispatch** pp) { return get_Cursor(reinterpret_cast<IOVO_Prop_Cursor**>(pp)); }
  HRESULT dLabels(IDispatch** pp) { return get_Labels(reinterpret_cast<IOVO_Prop_Labels**>(pp)); }
  HRESULT dAddingLines(IDispatch** pp) { return get_AddingLines(reinterpret_cast<IOVO_Prop_AddingLines**>(pp)); }
  // The link of this object and its sub-objects.
  void SetAllLinks(COV_UIController* link);

 private:
  COVO_Prop_Scale* scale_ = nullptr;  // one reference each
  COVO_Prop_Cursor* cursor_ = nullptr;
  COVO_Prop_Labels* labels_ = nullptr;
  COVO_Prop_AddingLines* lines_ = nullptr;
};

}  // namespace ovo
