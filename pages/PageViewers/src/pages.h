// The page classes of PageViewers: the property pages of the plant tree (plants root, plant,
// segment, division, station and machine), each an editor and a viewer, with their forms.
#pragma once

#include <QImage>
#include <QLabel>
#include <QString>

#include <vector>

#include "pageids.h"
#include "qxclass/classids.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_model.h"
#include "qxfw/unknown.h"
#include "qxfwui/viewer.h"
#include "qxfwui/waitcursor.h"

class QComboBox;
class QIcon;
class QLineEdit;
class QPlainTextEdit;
namespace qx::fwui {
class TPanel;
}

namespace pageviewers {

// The library's class table.
extern const tagFactoryData kPageClassTable[];
extern const size_t kPageClassTableSize;

// String ids of the default resource library used by the pages.
inline constexpr UINT IDS_PLANT = 10620;
inline constexpr UINT IDS_SEGMENT = 10621;
inline constexpr UINT IDS_DIVISION = 10632;
inline constexpr UINT IDS_STATION = 10633;
inline constexpr UINT IDS_ID_CODE = 12004;
inline constexpr UINT IDS_DESCRIPTION = 12001;
inline constexpr UINT IDS_COMMENTS = 12002;
inline constexpr UINT IDS_MODEL = 12003;
inline constexpr UINT IDS_MANUFACTURER = 12010;
inline constexpr UINT IDS_SERIAL_NUMBER = 12011;
inline constexpr UINT IDS_MACHINE_SCHEME = 12012;
inline constexpr UINT IDS_NO_SCHEME = 12015;
inline constexpr UINT IDS_MACHINE_NAME = 12030;
inline constexpr UINT IDS_MACHINE_CODE = 12031;
inline constexpr UINT IDS_WARNING = 12099;
inline constexpr UINT IDS_MESSAGE = 12170;
inline constexpr UINT IDS_OPEN_FILE_ERROR = 12250;
inline constexpr UINT IDS_NO_MODEL = 12554;
inline constexpr UINT IDS_BAD_CODE = 17313;
inline constexpr UINT IDS_FILE_TOO_LARGE = 14027;
inline constexpr UINT IDS_NOT_DEFINED = 10540;
inline constexpr UINT IDS_PROPERTIES = 2150;

// The container's answer when a name is taken below the parent, and how many further names a new
// object tries after the first one refused.
inline constexpr HRESULT kNameTaken = static_cast<HRESULT>(0x80040050u);
inline constexpr int kMaxNameRetries = 1000;

// The internal-error box: text 930, caption 929, the error icon, and the detail (the failed call
// and its result).
inline constexpr UINT IDS_INTERNAL_ERROR = 930;
inline constexpr UINT IDS_INTERNAL_ERROR_CAPTION = 929;
void ShowInternalError(const QString& detail);
// The detail of a failed call: the prefix and "HRESULT = 0x%X".
QString HResultDetail(const char* prefix, HRESULT hr);

// The result of a save refused after the page's own warning.
inline constexpr HRESULT kSaveRefused = static_cast<HRESULT>(0x8000000Au);

// The text of a string id of the default resource library.
QString resText(UINT id);
// An image of the default resource library as an icon (a null icon when the library or the image
// is missing or cannot be read).
QIcon resIcon(const char16_t* name);
// The name of an object (at most 256 characters); false when it cannot be read.
bool ReadObjectName(IObjectContainer* container, const OBJID& id, QString* name);
// The caption of a field: the string followed by ":".
QString fieldCaption(UINT id);
// The first n UTF-16 units of a text.
QString cutText(const QString& text, int n);
// A memo's text with its lines joined by CR LF, as it is stored.
QString memoStoredText(const QPlainTextEdit* memo);
// A stored text as a memo shows it.
QString memoShownText(LPCWSTR stored);
// A memo at the geometry with its vertical scroll bar always shown; a read-only one has the
// window's background.
QPlainTextEdit* makeMemo(QWidget* parent, int x, int y, int w, int h, bool readOnly);

// ---- forms ----

// A label with the design of the pages' data labels: no automatic size, optionally bold.
QLabel* makeLabel(QWidget* parent, int x, int y, int w, int h, bool bold = false);

class TPlantsForm : public TBaseViewerForm {
 public:
  explicit TPlantsForm(QWidget* owner = nullptr, bool scale = false);
};

// Plant, segment, division and station forms share one layout: the name field, the code field and
// the description. The editor has an edit and an editable memo, the viewer a label and a
// read-only memo.
class TStructForm : public TBaseViewerForm {
 public:
  TStructForm(bool editor, int commentMaxLength, QWidget* owner = nullptr, bool scale = false);
  QLabel* lblName;       // lblNamePlant / lblNameSegment
  QLabel* lblData;       // lblDataPlant / lblDataSegment: the name, bold
  QLabel* lblNameCode;   // lblNamePlantCode / lblNameSegmentCode
  QLineEdit* edCode = nullptr;   // editor: edDataPlantCode / edDataSegmentCode
  QLabel* lblDataCode = nullptr;  // viewer: lblDataPlantCode / lblDataSegmentCode
  QLabel* lblNameComment;
  QPlainTextEdit* memoDataComment;
};

class TSchemeImage;

class TMachineForm : public TBaseViewerForm {
 public:
  explicit TMachineForm(bool editor, QWidget* owner = nullptr, bool scale = false);
  QLabel* lblNameMachine;
  QLabel* lblDataMachineName;
  QLabel* lblNameModel;
  QComboBox* cbbDataModelName = nullptr;  // editor
  QLabel* lblDataModelName = nullptr;     // viewer
  qx::fwui::TPanel* pnlSettings;
  QLabel* lblNameMachineCode;
  QLineEdit* edDataMachineCode = nullptr;   // editor
  QLabel* lblDataMachineCode = nullptr;     // viewer
  QLabel* lblNameSerialNumber;
  QLineEdit* edDataSerialNumber = nullptr;  // editor
  QLabel* lblDataSerialNumber = nullptr;    // viewer
  QLabel* lblNameCommentMachine;
  QPlainTextEdit* memoCommentMachine;
  QLabel* lblNameManufacturer;
  QLabel* lblDataManufacturer;
  QLabel* lblNameCommentModel;
  QPlainTextEdit* memoCommentModel;
  QLabel* lblScheme;
  QLabel* lblNoScheme;
  qx::fwui::TPanel* Panel1;
  TSchemeImage* imgScheme;
};

// ---- pages ----

// What every page of the library adds to the viewer base: its own class and the served class.
class TPageBase : public TBaseViewer {
 public:
  TPageBase(IUnknown* outer, const GUID& served, const GUID& page);
  const GUID& ServedClass() const { return m_DataClass; }
  const GUID& PageClass() const { return m_clsidPage; }
  bool OpensStorage() const { return m_bOpenDataStorage != 0; }
  // A save refused after the page's own warning needs no second box.
  void ShowSaveError(HRESULT hr) override;

 protected:
  // Creates the page form once, parented to the container form.
  template <class F, class... A>
  F* EnsureForm(F*& typed, A&&... args) {
    if (!m_pForm) {
      typed = new F(std::forward<A>(args)..., nullptr, true);
      SetPageForm(typed);
    }
    return typed;
  }
  // Warns that the code field is empty and puts the focus there; kSaveRefused.
  HRESULT RefuseEmptyCode(QWidget* field);

  GUID m_clsidPage;
};

class TPlantsEditor : public TPageBase {
 public:
  explicit TPlantsEditor(IUnknown* outer = nullptr, const GUID& page = CLSID_PlantsEditor);
  HRESULT LoadData() override;
  TPlantsForm* m_pPlantsForm = nullptr;
};
class TPlantsViewer : public TPlantsEditor {
 public:
  explicit TPlantsViewer(IUnknown* outer = nullptr) : TPlantsEditor(outer, CLSID_PlantsViewer) {}
};

// The editor of the plant and of the segment, division and station: the name, the code and the
// description of an IStructTemplate-based template.
class TStructEditor : public TPageBase {
 public:
  HRESULT LoadData() override;
  HRESULT SaveData() override;
  void OnObjectChanged() override;
  TStructForm* Form() const { return m_pStructForm; }
  bool CodeEdited() const { return m_bCodeEdited; }

 protected:
  TStructEditor(IUnknown* outer, const GUID& served, const GUID& page, REFIID templ, int codeCut, int commentCut);
  // The field caption of the name.
  virtual UINT NameCaptionId() const = 0;
  // The stored code as the edit shows it.
  virtual QString CodeForEdit(const QString& stored) const { return stored; }
  HRESULT GetTemplate(IStructTemplate** pp);

  TStructForm* m_pStructForm = nullptr;
  const IID& m_iidTemplate;
  int m_nCodeCut;
  int m_nCommentCut;
  // The user typed into the code field since the last load: only then is the code written.
  bool m_bCodeEdited = false;
};

class TStructViewer : public TPageBase {
 public:
  HRESULT LoadData() override;
  TStructForm* Form() const { return m_pStructForm; }

 protected:
  TStructViewer(IUnknown* outer, const GUID& served, const GUID& page, REFIID templ);
  virtual UINT NameCaptionId() const = 0;
  TStructForm* m_pStructForm = nullptr;
  const IID& m_iidTemplate;
};

class TPlantPropEditor : public TStructEditor {
 public:
  explicit TPlantPropEditor(IUnknown* outer = nullptr);

 protected:
  UINT NameCaptionId() const override { return IDS_PLANT; }
};
class TPlantPropViewer : public TStructViewer {
 public:
  explicit TPlantPropViewer(IUnknown* outer = nullptr);

 protected:
  UINT NameCaptionId() const override { return IDS_PLANT; }
};

// The caption id of the name field of a segment page by its served class.
UINT SegmentNameCaptionId(const GUID& served);
// The stored code as the segment editor shows it: the number of the code (qxdatcls/textcode.h),
// 0 when it is no number, at most 999999999.
QString SegmentCodeForEdit(const QString& stored);

class TSegmentPropEditor : public TStructEditor {
 public:
  explicit TSegmentPropEditor(IUnknown* outer = nullptr, const GUID& served = CLSID_SegmentNode,
                              const GUID& page = CLSID_SegmentPropEditor);

 protected:
  UINT NameCaptionId() const override { return SegmentNameCaptionId(m_DataClass); }
  QString CodeForEdit(const QString& stored) const override { return SegmentCodeForEdit(stored); }
};
class TSegmentPropViewer : public TStructViewer {
 public:
  explicit TSegmentPropViewer(IUnknown* outer = nullptr, const GUID& served = CLSID_SegmentNode,
                              const GUID& page = CLSID_SegmentPropViewer);

 protected:
  UINT NameCaptionId() const override { return SegmentNameCaptionId(m_DataClass); }
};
class TDivisionPropEditor : public TSegmentPropEditor {
 public:
  explicit TDivisionPropEditor(IUnknown* outer = nullptr)
      : TSegmentPropEditor(outer, CLSID_DivisionNode, CLSID_DivisionPropEditor) {}
};
class TDivisionPropViewer : public TSegmentPropViewer {
 public:
  explicit TDivisionPropViewer(IUnknown* outer = nullptr)
      : TSegmentPropViewer(outer, CLSID_DivisionNode, CLSID_DivisionPropViewer) {}
};
class TStationPropEditor : public TSegmentPropEditor {
 public:
  explicit TStationPropEditor(IUnknown* outer = nullptr)
      : TSegmentPropEditor(outer, CLSID_StationNode, CLSID_StationPropEditor) {}
};
class TStationPropViewer : public TSegmentPropViewer {
 public:
  explicit TStationPropViewer(IUnknown* outer = nullptr)
      : TSegmentPropViewer(outer, CLSID_StationNode, CLSID_StationPropViewer) {}
};

// ---- machine ----

// Flag of a link object in the container.
inline constexpr DWORD kModelLinkFlag = 0x80000;

class TMachinePage : public TPageBase {
 public:
  HRESULT BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) override;
  HRESULT UnbindFromObject() override;
  TMachineForm* Form() const { return m_pMachineForm; }
  const OBJID& ModelLink() const { return m_objidModelLink; }
  IDataStorage* ModelStorage() const { return m_pModelStorage.get(); }

 protected:
  TMachinePage(IUnknown* outer, const GUID& page);
  // Shows the model's scheme, description and manufacturer; false when its template cannot be had.
  bool LoadModelPart(IModelTemplate** ppModel);

  TMachineForm* m_pMachineForm = nullptr;
  OBJID m_objidModelLink;
  qx::ComPtr<IDataStorage> m_pModelStorage;
};

class TMachinePropEditor : public TMachinePage {
 public:
  explicit TMachinePropEditor(IUnknown* outer = nullptr);
  HRESULT UnbindFromObject() override;
  HRESULT LoadData() override;
  HRESULT SaveData() override;
  void OnObjectChanged() override;
  // The user chose entry `index` of the model list.
  void OnModelChange(int index);
  // Links the machine to the model at `index` of the list.
  HRESULT LinkModel(int index);
  const std::vector<OBJID>& Models() const { return m_aModels; }
  int ModelIndex() const { return m_nModelIndex; }
  bool CodeEdited() const { return m_bCodeEdited; }
  // Fills the model list from the container's model library; `model` is the machine's model.
  void FillModelList(IModelTemplate* model);

 private:
  std::vector<OBJID> m_aModels;
  int m_nModelIndex = -1;
  bool m_bCodeEdited = false;
  bool m_bRebuildPending = false;
};

class TMachinePropViewer : public TMachinePage {
 public:
  explicit TMachinePropViewer(IUnknown* outer = nullptr);
  HRESULT LoadData() override;
};

}  // namespace pageviewers
