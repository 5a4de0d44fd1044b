// The main window's data commands: inspection export and import, band calculation, window
// capture and printing. The work is done by archiveexport.cpp and datacmds.cpp.
#include <QDialog>

#include <stdexcept>

#include "archiveexport.h"
#include "datacmds.h"
#include "mainwin.h"
#include "qx/ui/messagebox.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/intervprofile.h"
#include "qxfwui/basemodule.h"
#include "qxfwui/msgbox.h"
#include "settings.h"

namespace treedesk {

namespace {

// The first object of the frame's selection; throws naming the step when there is none.
OBJID mwSelection(TDefaultFrame* frame) {
  // A missing frame, a missing selection, a failed query and an empty list all end in the same
  // throw, so callers get either a real object id or an exception.
  qx::ComPtr<IDragOBJID> sel;
  if (!frame || !frame->m_pSelObject ||
      FAILED(frame->m_pSelObject->QueryInterface(IID_IDragOBJID, sel.put_void())) || !sel || !sel->GetObjid(0))
    throw std::runtime_error("pDefaultFrame->m_pSelObject->QueryInterface(IID_IDragOBJID, pSelObject())");
  // The id is copied out, so it stays usable after sel lets the list go.
  return *sel->GetObjid(0);
}

}  // namespace

// The dialog is asked first and the selection is read only afterwards. A step that fails on the
// way throws its own text, which the handlers at the end show, so no exception leaves the command.
void TMainForm::ExportInspections() {
  if (!pContainer) return;
  TParamArchiveDataForm form(m_pWidget);
  for (;;) {
    if (RunDialog(form) != QDialog::Accepted) return;
    // No returns to the dialog with the user's entries.
    if ((ResMessageBox(nullptr, 14128, 14129, 0, nullptr, MB_YESNO | MB_ICONWARNING) & 0xFF) == IDYES) break;
  }
  try {
    ArchiveExportChoice choice;
    choice.folder = form.Folder();
    // The two forms of output exclude each other: with spreadsheet chosen, the zip choice is not
    // looked at.
    if (form.Spreadsheet())
      choice.flags |= kInspExportSpreadsheet;
    else if (form.ZipPacking())
      choice.flags |= kInspExportZip;
    // Choice 2 takes the interval typed in the dialog and choice 0 the stored interval profile.
    // With another choice hasRange is not set here.
    switch (form.DataChoice()) {
      case 2:
        if (FAILED(form.get_Ranges(&choice.from, &choice.to)))
          throw std::runtime_error("paramForm->get_Ranges(&tm_from, &tm_to)");
        choice.hasRange = true;
        break;
      case 0: {
        TIntervConfigPro interv;
        if (FAILED(interv.Load(pContainer))) throw std::runtime_error("interv.Load(pContainer)");
        const tagIntervProfile& r = interv.Record();
        // In mode "all" the profile gives no limits, so hasRange is not set; the last-only flag
        // below is added in either case.
        if (r.mode != kIntervModeAll) {
          // The profile's interval is local time, as the stored inspection times are.
          choice.from = r.from;
          choice.to = r.to;
          choice.hasRange = true;
        }
        choice.flags |= kInspExportLastOnly;
        break;
      }
      default:
        break;
    }
    // Without a selected object this throws, before machines are collected and the export begins.
    const OBJID selection = mwSelection(pDefaultFrame.get());
    std::vector<ExportMachine> machines = CollectExportMachines(pContainer, selection);
    // The question about a long operation is passed as a callback, so the export itself decides
    // whether and when to ask it.
    RunInspectionExport(pContainer, static_cast<IEditObjectFrame*>(pDefaultFrame.get()), machines, choice,
                        [this] { return ConfirmLongOperation(14124, 14125); });
  } catch (const std::runtime_error& e) {
    qx::fw::ShowInternalError(e.what());
  } catch (...) {
    qx::fw::ShowInternalError("catch(...)");
  }
}

void TMainForm::btnInsertContainerData() {
  if (!pContainer) return;
  const InspectionImportResult r =
      ImportInspections(pContainer, static_cast<IEditObjectFrame*>(pDefaultFrame.get()), m_pWidget,
                        [this] { return ConfirmLongOperation(13001, 13010); });
  // The pages are read again after the import, except when its result box is 0 or 17311.
  if (r.box != 0 && r.box != 17311) RefreshPages();
}

// Unlike the export, a missing selection ends this command silently.
void TMainForm::CalcBand() {
  if (!pContainer || !pDefaultFrame) return;
  OBJID selection{};
  try {
    selection = mwSelection(pDefaultFrame.get());
  } catch (const std::runtime_error&) {
    return;
  }
  const BandCalcResult r = CalcBandsFor(pContainer, static_cast<IEditObjectFrame*>(pDefaultFrame.get()), selection,
                                        m_pWidget, [this] { return ConfirmLongOperation(10606, 12170); });
  // The pages are refreshed only when the calculation reports that it asked.
  if (r.asked) RefreshPages();
}

void TMainForm::CaptureWindow() {
  // Without a frame the capture is still called, with a null frame.
  CaptureWindowOf(m_pWidget, pDefaultFrame ? static_cast<IEditObjectFrame*>(pDefaultFrame.get()) : nullptr);
}

void TMainForm::PrintScreen() {
  PrintScreenOf(m_pWidget, pDefaultFrame ? static_cast<IEditObjectFrame*>(pDefaultFrame.get()) : nullptr);
}

bool TMainForm::HasDefaultPrinter() const { return PrinterAvailable(); }

}  // namespace treedesk
