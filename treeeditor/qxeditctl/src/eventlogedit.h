// The event-log configuration editor: the logs (protocols) of a container object, and for each
// where it lives, which event types it keeps and how many records it holds. It edits a copy of
// the object's configuration and writes it back on OK or Apply.
#pragma once

#include <QPointer>

#include <array>
#include <string>
#include <vector>

#include "qxfwui/editobject.h"

class TEventLogEditForm;
struct IEventLogConfig;
struct IObjectArray;

namespace qx::editctl {

// The filter check boxes in form order (System, User, Info, Warnings, Errors) and their bits.
inline constexpr std::array<DWORD, 5> kEventLogFilterBits = {0x2000, 0x1000, 0x100, 0x200, 0x400};
// The five boxes as a mask: all five checked is the "everything" mask 0xFFFFFF00.
DWORD EventLogMaskFromFilters(const std::array<bool, 5>& checked);
// The boxes of a mask: 0xFFFFFF00 checks all five.
std::array<bool, 5> EventLogFiltersFromMask(DWORD mask);
// Whether a new protocol name is refused: empty, with "<" or ">", or equal to a listed name.
bool EventLogNameRefused(const std::u16string& name, const std::vector<std::u16string>& listed);
// The record count field: 16 to 4096 in steps of 16.
inline constexpr int kEventLogMinRecords = 16;
inline constexpr int kEventLogMaxRecords = 4096;

}  // namespace qx::editctl

class TEventLogEdit : public TBaseEditObject {
 public:
  explicit TEventLogEdit(IUnknown* pUnkOuter = nullptr);
  ~TEventLogEdit() override;

  void FinalRelease() override;
  void DestroyControl() override;

  // OK and Apply write a modified page (a failed SetConfig is shown, the page stays modified and
  // the failure is returned); Cancel and Update reload it.
  HRESULT Command(DWORD dwCode) override;
  HRESULT GetControl(QWidget** ppControl, DWORD dwFlag) override;

  // The user's operations, as the form's controls call them.
  void SelectRow(int row);
  void Store();
  void RecordCountChanged(int value);
  HRESULT AddProtocol();
  HRESULT DeleteProtocol();
  // Renames the row; false (and the old name back) when the name is refused.
  bool RenameRow(int row, const std::u16string& name);
  // A drop on the path field: the relative path to the first dragged object.
  HRESULT DropOnPath(int x, int y);
  bool PathDropAccepted();

  TEventLogEditForm* form() const;
  IObjectArray* config() const { return m_pConfig; }
  const std::vector<DWORD>& readCounts() const { return m_readCounts; }
  const std::vector<DWORD>& editedCounts() const { return m_editedCounts; }

 private:
  HRESULT Reload();
  HRESULT Apply();
  void FillList();
  void releaseConfig();
  void changed();
  int selectedRow() const;

  QPointer<TEventLogEditForm> m_form;
  std::vector<DWORD> m_readCounts;
  std::vector<DWORD> m_editedCounts;
  IObjectArray* m_pConfig = nullptr;
  IEventLogConfig* m_pEventLogConfig = nullptr;
  OBJID m_target = INVALID_OBJID;
  bool m_bDragAccepted = false;
};
