// CFormulaEditModel: the editing core of the formula editor. It holds the
// host's array of calculated parameters and edits those objects in place
// through their own interfaces, checks every change (names, units, formulas,
// levels, data sources), keeps the data-source selector tree marked with what
// the edited parameter may reference, answers whether anything changed and
// turns its last refusal into a message. It draws nothing.
//
// Positions passed in are visible positions (items marked deleted are skipped);
// the model stores array positions. Getters read the selected parameter and
// variable, setters write the edited ones. Results: S_OK; S_FALSE when there is
// nothing to act on or a check refused (the code tells which); negative on
// failure. Texts are UTF-8, the system's code page.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "FormulaObjectDO/formulaedit.h"
#include "StoreObjectPickerDO/selectortree.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/comptr.h"
#include "qx/module.h"

namespace formulas {

// Error codes of the model (GetLastError); the texts are the control library's
// strings.
enum FormulaEditError : LONG {
  kErrCreate = 0,
  kErrInterface = 1,
  kErrAlarmHigh = 2,
  kErrAlarmLow = 3,
  kErrWarningHigh = 4,
  kErrWarningLow = 5,
  kErrAbsChange = 6,
  kErrRelChange = 7,
  kErrDays = 8,
  kErrNameEmpty = 9,
  kErrNameLong = 10,
  kErrNameChars = 11,
  kErrNameNotUnique = 12,
  kErrUnit = 13,
  kErrFormula = 14,
  kErrFormulaLong = 15,
  kErrVarNameEmpty = 16,
  kErrVarNameLong = 17,
  kErrVarNameChars = 18,
  kErrVarNameNotUnique = 19,
  kErrVarType = 20,
  kErrVarDimension = 21,
  kErrSource = 22,
  kErrReadOnly = 23,
  kErrParamEditOpen = 24,
  kErrNoParamEdit = 25,
  kErrVarEditOpen = 26,
  kErrNoVarEdit = 27,
  kErrInternal = 28,
};

// Limits, in characters.
inline constexpr size_t kMaxParamName = 64;
inline constexpr size_t kMaxVariableName = 255;
inline constexpr size_t kMaxFormula = 6800;
// The unit of a new parameter (EN_UNIT_TYPE_percent).
inline constexpr LONG kNewParamUnit = 326;

class CFormulaEditModel {
public:
  // `resources`: the control's resource library (kept, not freed); null: the
  // model loads "FormulaObjectsX.dll" itself the first time it needs a text.
  explicit CFormulaEditModel(HMODULE resources = nullptr);
  ~CFormulaEditModel();
  CFormulaEditModel(const CFormulaEditModel &) = delete;
  CFormulaEditModel &operator=(const CFormulaEditModel &) = delete;

  // mode: 0 read-only, 1 editing. Every stored parameter is checked through the
  // ordinary operations; the first refusal or failure is returned.
  HRESULT Init(LONG mode, IUnknown *params, IUnknown *unitGroups,
               IUnknown *treeRoot, LANGID language);
  HRESULT Clear();
  HRESULT GetLastError(LONG &code, std::string &text) const;
  // 0 changed, 1 unchanged (and always 1 in read-only mode).
  HRESULT IsDirty();
  LONG GetParamCount();

  HRESULT AddParam(LONG pos);
  HRESULT DeleteParam(LONG pos);
  HRESULT MoveParam(LONG pos, LONG delta);
  HRESULT DuplicateParam(LONG pos);

  HRESULT SelectParam(LONG pos);
  HRESULT BeginEditParam(LONG pos);
  HRESULT EndEditParam();
  HRESULT SelectVariable(LONG pos);
  HRESULT BeginEditVariable(LONG pos);
  HRESULT EndEditVariable();

  HRESULT GetParamName(std::string &name);
  HRESULT GetParamUnit(LONG &unit);
  HRESULT GetParamFormula(std::string &formula);
  HRESULT GetAlarmHigh(float &v);
  HRESULT GetAlarmLow(float &v);
  HRESULT GetWarningHigh(float &v);
  HRESULT GetWarningLow(float &v);
  HRESULT GetAbsChange(float &v);
  HRESULT GetRelChange(float &v);
  HRESULT GetChangeDays(ULONG &days);
  HRESULT GetParamIconName(std::string &icon);
  HRESULT GetParamComment(std::string &comment);
  HRESULT GetLevelCount(LONG &count);

  HRESULT SetParamName(const std::string &name);
  HRESULT SetParamUnit(LONG unit);
  HRESULT SetParamFormula(const std::string &formula);
  HRESULT SetAlarmHigh(float v);
  HRESULT SetAlarmLow(float v);
  HRESULT SetWarningHigh(float v);
  HRESULT SetWarningLow(float v);
  HRESULT SetAbsChange(float v);
  HRESULT SetRelChange(float v);
  HRESULT SetChangeDays(ULONG days);
  HRESULT ClearAlarmHigh();
  HRESULT ClearAlarmLow();
  HRESULT ClearWarningHigh();
  HRESULT ClearWarningLow();
  HRESULT ClearAbsChange();
  HRESULT ClearRelChange();
  HRESULT ClearChangeDays();

  LONG GetVariableCount();
  HRESULT AddVariable(LONG pos);
  HRESULT DeleteVariable(LONG pos);
  HRESULT MoveVariable(LONG pos, LONG delta);
  HRESULT GetVariableName(std::string &name);
  HRESULT GetVariableType(LONG &type);
  HRESULT GetVariableDimension(LONG &dimension);
  HRESULT GetSourcePath(std::string &path);
  HRESULT GetSourceIconName(std::string &icon);
  HRESULT SetVariableName(const std::string &name);
  HRESULT SetVariableType(LONG type);
  HRESULT SetVariableDimension(LONG dimension);
  HRESULT SetVariableDataSource(ISelectorTreeNode *node);

  HRESULT GetParamNameHint(std::string &text);
  HRESULT GetParamUnitHint(std::string &text);
  HRESULT GetParamFormulaHint(std::string &text);
  HRESULT GetLevelsHint(std::string &text);
  HRESULT GetWarningHighHint(std::string &text);
  HRESULT GetAlarmHighHint(std::string &text);
  HRESULT GetWarningLowHint(std::string &text);
  HRESULT GetAlarmLowHint(std::string &text);
  HRESULT GetAbsChangeHint(std::string &text);
  HRESULT GetRelChangeHint(std::string &text);
  HRESULT GetChangeDaysHint(std::string &text);
  HRESULT GetVariablesHint(std::string &text);
  HRESULT GetVariableNameHint(std::string &text);
  HRESULT GetVariableTypeHint(std::string &text);
  HRESULT GetVariableDimensionHint(std::string &text);
  HRESULT GetSourcePathHint(std::string &text);

  // The state the control and the tests look at.
  LONG mode() const { return mode_; }
  LONG editedParam() const { return editParam_; }
  LONG editedVariable() const { return editVar_; }
  LONG selectedParam() const { return selParam_; }
  LONG selectedVariable() const { return selVar_; }
  bool paramEditOpen() const { return paramEditOpen_; }
  bool variableEditOpen() const { return varEditOpen_; }

private:
  enum class Level { AlarmHigh, AlarmLow, WarningHigh, WarningLow };
  enum class Region { AbsLevels, AbsChange, RelChange };
  struct InitCache;

  HRESULT fail(LONG code, HRESULT hr);
  // A field of a parameter or variable through its getter (a text converted to UTF-8): S_FALSE
  // when there is no object, a failing getter an internal error.
  template <class I, class Getter, class Out>
  HRESULT field(I *object, Getter get, Out &out);
  std::u16string text(UINT id) const;
  void resetState();

  qx::ComPtr<IFormulaObjectsEdit_Param> param(LONG index);
  qx::ComPtr<IZeltCommon_ObjectRefArray2> variables(IFormulaObjectsEdit_Param *p,
                                                    bool create, HRESULT &hr);
  qx::ComPtr<IFormulaObjectsEdit_Variable> variable(LONG param, LONG index);
  HRESULT resolve(IZeltCommon_ObjectRefArray *array, LONG pos, LONG &index);
  HRESULT resolveParam(LONG pos, LONG &index);
  HRESULT resolveVariable(LONG param, LONG pos, LONG &index);

  HRESULT markModified(IUnknown *object);
  HRESULT region(Region which, bool create, qx::ComPtr<IUnknown> &out);
  HRESULT afterRegionChange(Region which, IUnknown *region);
  HRESULT readLevels(IFormulaObjectsEdit_Param *p, float (&values)[4],
                     bool (&set)[4]);
  HRESULT setLevel(Level which, float v);
  HRESULT clearLevel(Level which);
  HRESULT setChange(Region which, float v);
  HRESULT clearChange(Region which);
  HRESULT getLevel(Level which, float &v);
  HRESULT getChange(Region which, float &v);
  HRESULT getDays(Region which, ULONG &days);

  LONG checkName(const std::u16string &name, LONG self);
  LONG checkVariableName(const std::u16string &name, LONG param, LONG self);
  HRESULT checkUnit(LONG unit);
  HRESULT checkParam(LONG index);
  HRESULT checkVariable(LONG param, LONG index);
  HRESULT checkSource(const OBJID &id, LONG param, LONG self);

  HRESULT openParam(LONG index, bool mark);
  HRESULT closeParam(bool mark);
  HRESULT markTree(LONG param, LONG flag);
  HRESULT allow(const OBJID &id, LONG flag);
  HRESULT indexTree();
  HRESULT uniqueName(LONG self, std::u16string &name);
  HRESULT writeParamName(IFormulaObjectsEdit_Param *p,
                         const std::u16string &name);
  HRESULT moveIn(IZeltCommon_ObjectRefArray2 *array, LONG index, LONG delta,
                 LONG &landed);
  HRESULT copyParam(IFormulaObjectsEdit_Param *from,
                    IFormulaObjectsEdit_Param *to);
  HRESULT changeText(Region which, std::string &text);
  HRESULT hint(UINT id, std::string &out);

  HMODULE resources_;
  mutable HMODULE loaded_ = nullptr;

  LONG mode_ = 0;
  qx::ComPtr<IZeltCommon_ObjectRefArray2> params_;
  qx::ComPtr<IFormulaObjectsEdit_UnitTypeGroups> units_;
  qx::ComPtr<ISelectorTreeNode> root_;
  LANGID language_ = 0;
  LONG editParam_ = -1, editVar_ = -1;
  LONG selParam_ = -1, selVar_ = -1;
  bool paramEditOpen_ = false, varEditOpen_ = false, orderChanged_ = false;
  LONG lastError_ = kErrInternal;

  // The tree's nodes by the GUID part of their objects' identities (the first
  // in depth-first order), sorted by GUID, made once by Init. The nodes are not
  // held: root_ keeps the whole tree, which the model never changes.
  struct NodeEntry {
    uint64_t hi, lo; // the GUID's 16 bytes
    ISelectorTreeNode *node;
  };
  std::vector<NodeEntry> nodes_;
  ISelectorTreeNode *findNode(const GUID &guid) const;
  struct GuidHash {
    size_t operator()(const GUID &g) const noexcept;
  };
  InitCache *init_ = nullptr; // only while Init walks the stored parameters

  // The array positions of the visible parameters, made on the first look-up after a change of
  // the parameter array (an add, a deletion, a move, Init, Clear).
  std::vector<LONG> visible_;
  bool visibleValid_ = false;
  // Forgets the positions when made and when it goes.
  struct VisibleChange {
    explicit VisibleChange(CFormulaEditModel &m) : m_(m) { m_.visibleValid_ = false; }
    ~VisibleChange() { m_.visibleValid_ = false; }
    CFormulaEditModel &m_;
  };
};

} // namespace formulas
