// The editor's data commands on the open container beyond the export: loading inspection files,
// recalculating the bands and parameters of machines, and the picture of the active window saved
// as a bitmap or printed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "qx/comptr.h"
#include "qx/unknown.h"
#include "qxcont/records.h"

class QImage;
class QPrinter;
class QWidget;
struct IObjectContainer;
struct IObjectContainerOpMgr;
struct IEditObjectFrame;

namespace treedesk {

// A reservation of the container's operation manager for the length of one command.
class LockOp {
 public:
  // Reserves operation kind 1 under the name; Result() is the manager's answer (S_OK when the
  // container has no manager: the command goes on without a reservation).
  LockOp(IUnknown* container, const std::u16string& name);
  ~LockOp();
  LockOp(const LockOp&) = delete;
  LockOp& operator=(const LockOp&) = delete;
  HRESULT Result() const { return m_hr; }
  bool Granted() const { return m_granted; }

 private:
  qx::ComPtr<IObjectContainerOpMgr> m_mgr;
  HRESULT m_hr = S_OK;
  bool m_granted = false;
};

// Most inspection files loaded at once.
inline constexpr size_t kImportFilesMax = 100;

// The outcome of loading files: 0 all loaded, 1 some loaded incompletely, 2 some failed; the
// report of every file; the closing box's text id.
struct InspectionImportResult {
  int state = 0;
  std::u16string report;
  UINT box = 0;
};

// The inspection import command on a container: reservation, file choice (at most 100 files),
// confirmation, loading each file through a transfer object, closing box. The returned box is 0
// when the command ended before loading (busy container: 17311 is shown, and box is 17311).
InspectionImportResult ImportInspections(IUnknown* container, IEditObjectFrame* frame, QWidget* owner,
                                         const std::function<bool()>& confirmLong);

// The band calculation command below (or above) the selection. The returned texts name the
// machines that failed (empty when every machine succeeded or nothing was done); *asked tells
// whether the question was asked.
struct BandCalcResult {
  bool asked = false;
  int calculated = 0;
  std::u16string failures;
};
BandCalcResult CalcBandsFor(IObjectContainer* container, IEditObjectFrame* frame, const OBJID& selection,
                            QWidget* owner, const std::function<bool()>& confirmLong);

// The active window's picture in the depth of the display (24 at most when printing); a null
// image when there is no window.
QImage CaptureActiveForm(QWidget* window, bool printing);
// The display's colour depth (tests replace it; 0 restores the screen's).
void SetDisplayDepthForTests(int depth);
// The bitmap depth a display depth gives: 1, 4, 8, 24, or above 24 the display's own when saving
// and 24 when printing.
int BitmapDepth(int displayDepth, bool printing);
// Writes the picture as a BMP file of that depth; false on failure.
bool SavePictureBmp(const QImage& picture, int depth, const std::u16string& path);

// How the print dialog runs (tests set the printer up and answer): true when confirmed.
void SetPrintDialogRunner(std::function<bool(QPrinter& printer)> runner);
// Prints the picture once per copy asked, each on a page of its own, stopping at the first
// failure; the number printed.
int PrintPicture(QPrinter& printer, const QImage& picture, int copies);
// Whether a printer exists.
bool PrinterAvailable();

// The commands on the window: the frame first gets the 0x4005 refresh, then the picture is taken.
void CaptureWindowOf(QWidget* window, IEditObjectFrame* frame);
void PrintScreenOf(QWidget* window, IEditObjectFrame* frame);

}  // namespace treedesk
