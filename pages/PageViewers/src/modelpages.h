// The machine model page and the model element pages: description, manufacturer, the device kind
// a model is set up for (with its lock) and the scheme picture; an element of a machine model or
// of a machine shows its model read-only, an element of a machine also its own serial number and
// comments.
#pragma once

#include "pages.h"
#include "qxfw/namelist.h"

class QFrame;
class QPushButton;

namespace pageviewers {

class TSchemeImage;

inline constexpr UINT IDS_ELEMENT_SCHEME = 12013;
inline constexpr UINT IDS_MODEL_SCHEME = 12014;
inline constexpr UINT IDS_CLEAR_SCHEME = 12016;
inline constexpr UINT IDS_DEVICE_TYPE = 12017;
inline constexpr UINT IDS_LOCK_MODEL_CHILDREN = 15042;
inline constexpr UINT IDS_LOCK_MODEL_MACHINES = 17032;
inline constexpr UINT IDS_LOCK_ELEMENT_LINKS = 15043;
inline constexpr UINT IDS_ASK_DROP_ELEMENT_LINKS = 10536;
inline constexpr UINT IDS_ASK_DROP_POINTS = 10537;

// The rollback group of the deletions a device-kind change makes.
inline constexpr GUID kKindChangeGroup = {0xF8F2123A, 0x784B, 0x4E2F, {0x9B, 0xB0, 0xCB, 0x76, 0xBB, 0xA6, 0xC8, 0x29}};
// The change bit of the device kind (the model record's second value).
inline constexpr ULONG kDeviceKindChangedBit = 8;
// The one item of a locked kind list whose kind it does not hold.
inline constexpr char16_t kUnsupportedDeviceType[] = u"Unsupported device type.";

// The internal-failure box: text 930, caption 929, the error icon and a detail line naming the
// call that failed and its result.
void ShowInternalFailure(const char16_t* call, HRESULT hr);

// Stores the device kind at once, alone: a template of its own with only the kind's change bit.
HRESULT StoreDeviceKind(IDataStorage* storage, LONG kind);

// ---- forms ----

// The editor of a machine model, also of an element model of the library.
class TModelEditorForm : public TBaseViewerForm {
 public:
  explicit TModelEditorForm(QWidget* owner = nullptr, bool scale = false);
  QWidget* Panel2;
  QLabel* lblNameModel;
  QLabel* lblDataModelName;
  QLabel* lblNameDeviceType;
  QComboBox* cbbDataDeviceType;
  QFrame* BevelDevice;
  QLabel* lblNameManufacturer;
  QLineEdit* edDataManufacturer;
  QLabel* lblNameCommentModel;
  QPlainTextEdit* memoCommentModel;
  QPushButton* btnLoadScheme;
  QPushButton* btnClrScheme;
  qx::fwui::TPanel* Panel1;
  TSchemeImage* imgScheme;
  QLabel* lblNoScheme;
};

// A model shown read-only (an element of a machine model).
class TModelViewerForm : public TBaseViewerForm {
 public:
  explicit TModelViewerForm(QWidget* owner = nullptr, bool scale = false);
  QLabel* lblNameModel;
  QLabel* lblDataModelName;
  QLabel* lblNameDeviceType;
  QLabel* lblDataDeviceType;
  QFrame* BevelDevice;
  QLabel* lblNameManufacturer;
  QLabel* lblDataManufacturer;
  QLabel* lblNameCommentModel;
  QPlainTextEdit* memoCommentModel;
  QLabel* lblScheme;
  QLabel* lblNoScheme;
  qx::fwui::TPanel* Panel1;
  TSchemeImage* imgScheme;
};

// An element of a machine: its own serial number and comments (editable in the editor form),
// its model read-only.
class TElementForm : public TBaseViewerForm {
 public:
  TElementForm(bool editor, QWidget* owner, bool scale);
  QLabel* lblNameModel;
  QLabel* lblDataModelName;
  QLabel* lblNameDeviceType;
  QLabel* lblDataDeviceType;
  QFrame* BevelDevice;
  QLabel* lblNameSerialNumber;
  QLineEdit* edDataSerialNumber = nullptr;   // editor
  QLabel* lblDataSerialNumber = nullptr;     // viewer
  QLabel* lblNameCommentElement;
  QPlainTextEdit* memoCommentElement;
  QLabel* lblNameManufacturer;
  QLabel* lblDataManufacturer;
  QLabel* lblNameCommentModel;
  QPlainTextEdit* memoCommentModel;
  QLabel* lblScheme;
  qx::fwui::TPanel* Panel1;
  TSchemeImage* imgScheme;
  QLabel* lblNoScheme;
};
class TElementEditorForm : public TElementForm {
 public:
  explicit TElementEditorForm(QWidget* owner = nullptr, bool scale = false) : TElementForm(true, owner, scale) {}
};
class TElementViewerForm : public TElementForm {
 public:
  explicit TElementViewerForm(QWidget* owner = nullptr, bool scale = false) : TElementForm(false, owner, scale) {}
};

// ---- pages ----

// What the model pages share: the device kinds, the kind shown, the scheme state and the work on
// a TModelEditorForm (the machine model page and the element editor's first mode).
class TModelPageBase : public TPageBase {
 public:
  const TNameList& DeviceKinds() const { return m_DeviceKinds; }
  LONG DeviceKind() const { return m_nDeviceKind; }
  bool HasScheme() const { return m_bHasScheme; }
  bool SchemeChanged() const { return m_bSchemeChanged; }

 protected:
  TModelPageBase(IUnknown* outer, const GUID& served, const GUID& page);

  // The model's kind as the page takes it: a stored kind of 0, 1 or 2 becomes the workstation's
  // default kind, which is stored at once (alone) when the list holds it; a default the list
  // lacks is never stored and the model keeps its stored kind.
  void TakeDeviceKind(IModelTemplate* model);
  // Selects the kind's entry (none when the list lacks it).
  void SelectDeviceKind(QComboBox* combo);
  // Disables the kind list with the reason as the label's hint; a list without a selection then
  // offers only "Unsupported device type.".
  void LockDeviceKind(TModelEditorForm* form, UINT reason);
  // The kind the user chose at `index`; false when it is the kind already shown.
  bool ChooseDeviceKind(int index, LONG* previous);
  // Selects the kind again without it counting as the user's choice.
  void RestoreDeviceKind(TModelEditorForm* form, LONG kind);
  // Description, manufacturer, scheme and kind of the editor form into the model, then stored.
  // The result of the last call made among GetDataTemplate, the setters and SetDataTemplate.
  HRESULT SaveModelForm(TModelEditorForm* form);
  // Loading a picture file and clearing the picture, on the editor form.
  void LoadSchemeOnForm(TModelEditorForm* form);
  void ClearSchemeOnForm(TModelEditorForm* form);
  // Name, description, manufacturer, scheme and kind of a model shown read-only.
  template <class F>
  void ShowModelReadOnly(F* form, IModelTemplate* model);

  bool m_bHasScheme = false;
  bool m_bSchemeShown = false;
  bool m_bSchemeChanged = false;
  LONG m_nDeviceKind = 0;
  TNameList m_DeviceKinds;
};

class TModelMachinePropEditor : public TModelPageBase {
 public:
  explicit TModelMachinePropEditor(IUnknown* outer = nullptr);
  HRESULT LoadData() override;
  HRESULT SaveData() override;
  // The fill step of the load; LoadData calls it directly on the user-interface thread.
  HRESULT ThreadExecute(DWORD dwParam) override;
  void OnObjectChanged() override;
  HRESULT UnbindFromObject() override;

  void OnDeviceKindChange(int index);
  void OnLoadScheme();
  void OnClearScheme();
  void ShowForm();
  void UpdateSchemeControls();
  TModelEditorForm* Form() const { return m_pModelForm; }

 private:
  TModelEditorForm* m_pModelForm = nullptr;
};

class TModelElementPropEditor : public TModelPageBase {
 public:
  explicit TModelElementPropEditor(IUnknown* outer = nullptr);
  HRESULT LoadData() override;
  HRESULT SaveData() override;
  void OnObjectChanged() override;
  HRESULT UnbindFromObject() override;

  void OnDeviceKindChange(int index);
  void OnLoadScheme();
  void OnClearScheme();
  int Mode() const { return m_nMode; }
  TModelEditorForm* ModelForm() const { return m_pModelForm; }
  TModelViewerForm* ModelViewerForm() const { return m_pModelViewerForm; }
  TElementEditorForm* ElementForm() const { return m_pElementForm; }

 private:
  void DropForm();
  TModelEditorForm* m_pModelForm = nullptr;
  TModelViewerForm* m_pModelViewerForm = nullptr;
  TElementEditorForm* m_pElementForm = nullptr;
  int m_nMode = 2;
};

class TModelElementPropViewer : public TModelPageBase {
 public:
  explicit TModelElementPropViewer(IUnknown* outer = nullptr);
  HRESULT LoadData() override;
  HRESULT UnbindFromObject() override;
  TElementViewerForm* Form() const { return m_pElementForm; }

 private:
  TElementViewerForm* m_pElementForm = nullptr;
};

}  // namespace pageviewers
