// The editor's data commands: inspection import, band calculation, window capture and printing.
#include "datacmds.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>

#include "cmdsupport.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qx/text.h"
#include "qx/ui/filedialog.h"
#include "qx/ui/messagebox.h"
#include "qx/wholefile.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcollectors/inspexchange.h"
#include "qxcont/contsvc.h"
#include "qxcont/objcont.h"
#include "qxcontsup/txtstruct.h"
#include "qxdao/wavescope.h"
#include "qxfw/registry.h"
#include "qxfwui/basemodule.h"
#include "qxfwui/msgbox.h"
#include "qxreport/printdevice.h"
#include "mainwin.h"
#include "structfile.h"
#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"

namespace treedesk {

// ---- LockOp ----

LockOp::LockOp(IUnknown* container, const std::u16string& name) {
  // The failure path leaves m_granted false and the pointer empty, so the destructor has nothing
  // to end.
  if (!container || FAILED(container->QueryInterface(IID_IObjectContainerOpMgr, m_mgr.put_void())) || !m_mgr) {
    m_mgr.reset();
    return;
  }
  BSTR bname = SysAllocString(name.c_str());
  // Whatever string BeginOperation leaves in current is freed here; SysFreeString accepts null, so
  // an unset one needs no test.
  BSTR current = nullptr;
  m_hr = m_mgr->BeginOperation(bname, 1, &current);
  SysFreeString(bname);
  SysFreeString(current);
  m_granted = SUCCEEDED(m_hr);
}

// Ends the reservation only if BeginOperation succeeded, and with the same kind 1 it was begun
// with. Every return path of a command that holds a LockOp thus gives the container back.
LockOp::~LockOp() {
  if (m_granted && m_mgr) m_mgr->EndOperation(1);
}

// ---- inspection import ----

InspectionImportResult ImportInspections(IUnknown* c, IEditObjectFrame* frame, QWidget* owner,
                                         const std::function<bool()>& confirmLong) {
  // state is 0 on an early return as well as after a clean import, so a caller tells the two apart
  // by box and not by state.
  InspectionImportResult result;
  if (!c) return result;
  // The reservation lasts until the function returns, so it covers the file dialog and the closing
  // box as well as the loading.
  LockOp lock(c, CmdText(4400));
  if (lock.Result() == E_PENDING) {
    CmdBox(17311, 13001, MB_OK | MB_ICONINFORMATION);
    result.box = 17311;
    return result;
  }
  std::vector<std::u16string> files;
  // Asks again until the choice fits: 101 files bring the warning and the dialog once more, 100
  // pass. A cancelled or empty choice ends the command.
  for (;;) {
    qx::ui::FileDialogOptions o;
    o.title = CmdText(13010);
    o.filter = CmdText(13011);
    o.mustExist = true;
    const auto chosen = qx::ui::showOpenFilesDialog(o, owner);
    if (!chosen || chosen->empty()) return result;
    if (chosen->size() <= kImportFilesMax) {
      files = *chosen;
      break;
    }
    CmdBox(14026, 13001, MB_OK | MB_ICONWARNING);
  }
  if (confirmLong && !confirmLong()) return result;
  qx::ComPtr<IObjectContainerGlobals> globals;
  if (FAILED(c->QueryInterface(IID_IObjectContainerGlobals, globals.put_void())) || !globals) {
    qx::fw::FatalInternalError(
        "[TreeDesk.dll [mainwin [TMainForm::btnInsertContainerData] ] ] - pContainer->QueryInterface( "
        "IID_IObjectContainerGlobals ");
    return result;
  }
  qx::ComPtr<INonBlockedInspectionImport> importer;
  if (FAILED(globals->OpenGlobalObject(CLSID_XMLConverter, IID_INonBlockedInspectionImport, importer.put_void())) ||
      !importer) {
    qx::fw::FatalInternalError(
        "[TreeDesk.dll [mainwin [TMainForm::btnInsertContainerData] ] ] - pGlobals->OpenGlobalObject( "
        "&CLSID_CollectorXML, &IID_IInspectionImport ");
    return result;
  }
  const size_t n = files.size();
  {
    // This inner block ends before the closing box is shown, so the close disabler, the status
    // object and the wait cursor are gone by then, in that order.
    TWaitCursor wait;
    StatusScope<> status(frame, importer.get());
    TCloseDisabler noClose;
    for (size_t i = 0; i < n; ++i) {
      const std::u16string& path = files[i];
      // Cuts the name off after the last slash of either kind; with none, the path is already a
      // bare name. The status line and the importer get the name, the report the full path.
      const size_t slash = path.find_last_of(u"/\\");
      const std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
      char head[64];
      if (status.get()) {
        // Only the counters pass through the 64-byte buffer; names of any length are appended as
        // strings. For i = 1 of 5 files the text is " (2/5): ".
        std::snprintf(head, sizeof head, " (%d/%d): ", static_cast<int>(i + 1), static_cast<int>(n));
        status.SetText(CmdText(13001) + qx::toUtf16(head) + name + u"...");
      }
      std::snprintf(head, sizeof head, "---- %d/%d ----\r\n", static_cast<int>(i + 1), static_cast<int>(n));
      result.report += qx::toUtf16(head) + path + u"\r\n";
      std::u16string error;
      HRESULT hr = S_OK;
      // A file that fails, by return value or by exception, must not stop the ones after it: both
      // ways end in hr and an error text, and the loop goes on.
      try {
        qx::ComPtr<IFileTransferSync> file;
        hr = OpenTransferFile(path, 2, file.put());
        if (FAILED(hr)) {
          error = CmdHResultText(hr);
        } else {
          // The length passed includes the terminating null: a.xml gives 6.
          hr = importer->ImportFile(file.get(), static_cast<DWORD>(name.size() + 1), name.c_str());
          if (FAILED(hr)) {
            // The error description is preferred; the plain text of hr is used when that is empty.
            const std::u16string d = CmdErrorDescription();
            error = CmdText(13028) + u"\r\n" + (d.empty() ? CmdHResultText(hr) : d);
          }
        }
      } catch (...) {
        hr = E_UNEXPECTED;
        error = CmdHResultText(E_UNEXPECTED);
      }
      // 1 is S_FALSE, the incomplete load. state keeps the worst outcome so far: max leaves an
      // earlier 2 in place, so a failed file followed by an incomplete one still ends as 2.
      if (hr == 1) {
        result.report += CmdText(13021) + u"\r\n";
        result.state = std::max(result.state, 1);
      } else if (hr == 0) {
        result.report += CmdText(13023) + u"\r\n";
      } else {
        result.report += CmdText(13022) + u"\r\n" + error + u"\r\n";
        result.state = 2;
      }
    }
  }
  // Several files get a heading above their entries. One file loaded completely leaves the report
  // empty, in the box and in the returned result alike.
  if (n > 1) result.report = CmdText(13020) + u"\r\n" + result.report;
  if (n == 1 && result.state == 0) result.report.clear();
  // The closing text follows the worst state and, for states 0 and 2, whether one file or several
  // were chosen; state 1 uses the same text for both.
  UINT icon = MB_ICONINFORMATION;
  if (result.state == 2) {
    icon = MB_ICONWARNING;
    result.box = n == 1 ? 13024 : 13025;
  } else if (result.state == 1) {
    result.box = 14025;
  } else {
    result.box = n == 1 ? 13026 : 13027;
  }
  CmdBox(result.box, 13001, MB_OK | icon, result.report);
  return result;
}

// ---- band calculation ----

BandCalcResult CalcBandsFor(IObjectContainer* c, IEditObjectFrame* frame, const OBJID& selection, QWidget* owner,
                            const std::function<bool()>& confirmLong) {
  BandCalcResult result;
  GUID cls{};
  if (!c || FAILED(c->GetObjectClass(&selection, &cls))) return result;
  // Machines are looked for in three places in turn: the selection itself, the nodes below it,
  // then one above it. named is the object the question mentions, which is the selection except in
  // the last case.
  std::vector<OBJID> machines;
  OBJID named = selection;
  if (cls == CLSID_MachineNode) {
    machines.push_back(selection);
  } else {
    qx::ObjInfoHolder info;
    if (SUCCEEDED(c->FindSubChildren(&selection, &CLSID_MachineNode, nullptr, 0, 5, info.get())) && info->aObjectId)
      machines.assign(info->aObjectId, info->aObjectId + info->nCount);
    // With no machine below, the one above the selection is calculated. Any answer but S_OK ends
    // the command before the question, so asked stays false.
    if (machines.empty()) {
      OBJID above = INVALID_OBJID;
      if (c->FindSubParent(&selection, &CLSID_MachineNode, nullptr, &above) != S_OK) return result;
      machines.push_back(above);
      named = above;
    }
  }
  const auto nameOf = [c](const OBJID& id) { return WholeObjectName(c, id); };
  std::u16string question = CmdText(12323);
  // The name is put in by replacing the first %s, not by formatting, so a per cent sign inside an
  // object's name stays plain text.
  if (const size_t at = question.find(u"%s"); at != std::u16string::npos) question.replace(at, 2, nameOf(named));
  const std::u16string caption = CmdText(10606);
  result.asked = true;
  // Only the low byte of the answer is compared with the button id; the higher bits are masked off
  // first.
  if ((LangMessageBox(owner, question.c_str(), caption.c_str(), MB_YESNO | MB_ICONINFORMATION, 0, nullptr, nullptr,
                      0) &
       0xFF) != IDYES)
    return result;
  if (confirmLong && !confirmLong()) return result;
  {
    TWaitCursor wait;
    TCloseDisabler noClose;
    for (const OBJID& id : machines) {
      // Adds one line with the machine's name, the step and the error text. Each use is followed
      // by continue, so the remaining machines are still calculated.
      const auto fail = [&](const char* step, HRESULT hr) {
        result.failures += nameOf(id) + u": " + qx::toUtf16(step) + u" - " + CmdHResultText(hr) + u"\r\n";
      };
      qx::ComPtr<IObjectInterface> object;
      HRESULT hr = c->OpenObject(&id, nullptr, IID_IObjectInterface, object.put_void(), 0);
      if (FAILED(hr) || !object) {
        // A call may succeed and yet leave no pointer; E_NOINTERFACE then replaces the success
        // code, which would make no sense in a failure line.
        fail("OpenObject", FAILED(hr) ? hr : E_NOINTERFACE);
        continue;
      }
      qx::ComPtr<IUnknown> recalc;
      hr = object->GetObjectInterface(CLSID_SurveyDataRecalcDAO, IID_IUnknown, recalc.put_void());
      if (FAILED(hr) || !recalc) {
        fail("GetObjectInterface", FAILED(hr) ? hr : E_NOINTERFACE);
        continue;
      }
      qx::ComPtr<IQXPL_InspectionDataRecalculating> calc;
      hr = recalc->QueryInterface(IID_IQXPL_InspectionDataRecalculating, calc.put_void());
      if (FAILED(hr) || !calc) {
        fail("IQXPL_InspectionDataRecalculating", FAILED(hr) ? hr : E_NOINTERFACE);
        continue;
      }
      // Made anew for each machine because it is tied to that machine's recalculation object.
      // Declared after recalc and calc, it is destroyed before they are released.
      StatusScope<TStatusObjectEx> status(frame, recalc.get(), c);
      status.SetText(caption + u" ");
      // The whole history of the machine: both bounds open.
      hr = calc->Recalculate_TimeInterval(nullptr, nullptr);
      if (FAILED(hr)) {
        fail("Recalculate_TimeInterval", hr);
        continue;
      }
      // The call answers S_OK whatever the run's outcome: its status tells.
      BOOL succeeded = FALSE;
      // Both results start out as failures, so a status that leaves them untouched is not counted
      // as a calculated machine.
      HRESULT outcome = E_FAIL;
      qx::ComPtr<IUnknown> progress;
      hr = calc->GetStatus(&succeeded, &outcome, IID_IUnknown, progress.put_void());
      if (FAILED(hr)) {
        fail("GetStatus", hr);
        continue;
      }
      if (!succeeded) {
        // An unsuccessful run may still carry a success code in outcome; E_FAIL then takes its
        // place so that the line names an error.
        fail("Recalculate_TimeInterval", FAILED(outcome) ? outcome : E_FAIL);
        continue;
      }
      ++result.calculated;
    }
  }
  if (result.failures.empty())
    CmdBox(14015, 12170, MB_OK | MB_ICONINFORMATION, {}, owner);
  else
    CmdBox(14016, 12170, MB_OK | MB_ICONWARNING, result.failures, owner);
  return result;
}

// ---- capture and printing ----

namespace {
std::atomic<int> g_displayDepth{0};
std::mutex g_printMutex;
std::function<bool(QPrinter&)> g_printRunner;

// A depth set by SetDisplayDepthForTests wins unless it is 0; without a screen the answer is 24.
int displayDepth() {
  if (const int d = g_displayDepth.load()) return d;
  const QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->depth() : 24;
}

// Appends the lowest bytes of v, least significant first, as BMP fields need on any machine: 54 in
// 4 bytes becomes 36 00 00 00 in hexadecimal.
void putLe(QByteArray& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}
}  // namespace

// The frame passes the 0x4005 refresh on to the active viewer before its picture is taken.
void dcRefreshViewer(IEditObjectFrame* frame) {
  qx::ComPtr<IEventHandler> handler;
  if (frame && SUCCEEDED(frame->QueryInterface(IID_IEventHandler, handler.put_void())) && handler)
    handler->EvDataChanged(nullptr, 0x4005, nullptr);
}

void SetDisplayDepthForTests(int depth) { g_displayDepth = depth; }

// Rounds up to the next depth in the list: 2 gives 4, 5 gives 8 and 16 gives 24. A display depth
// of 30 stays 30 for saving and becomes 24 for printing.
int BitmapDepth(int display, bool printing) {
  if (display <= 1) return 1;
  if (display <= 4) return 4;
  if (display <= 8) return 8;
  if (display <= 24) return 24;
  return printing ? 24 : display;
}

QImage CaptureActiveForm(QWidget* window, bool printing) {
  // The application's active window comes first. The window passed in serves only when none is
  // active, and then through its top-level window, so that a child widget still gives the whole
  // form.
  QWidget* w = QApplication::activeWindow();
  if (!w) w = window ? window->window() : nullptr;
  if (!w) return {};
  QImage image = w->grab().toImage();
  switch (BitmapDepth(displayDepth(), printing)) {
    case 1:
      return image.convertToFormat(QImage::Format_Mono);
    // QImage has no 4-bit format, so depths 4 and 8 share the 8-bit palette format.
    case 4:
    case 8:
      return image.convertToFormat(QImage::Format_Indexed8);
    case 24:
      return image.convertToFormat(QImage::Format_RGB888);
    default:
      return image.convertToFormat(QImage::Format_RGB32);
  }
}

namespace {

// The file takes the picture only when written whole: a save that fails (a full disk) keeps the
// file that was there (QImage::save wrote straight into it and answered true after a flush that
// stopped short).
bool WritePicture(const std::u16string& path, const QByteArray& bytes) {
  const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                      static_cast<size_t>(bytes.size()));
  return SUCCEEDED(qx::replaceFileWhole(QFile::encodeName(QString::fromStdU16String(path)).toStdString(), data));
}

}  // namespace

bool SavePictureBmp(const QImage& picture, int depth, const std::u16string& path) {
  if (picture.isNull()) return false;
  // Other depths, such as 1, 8 or 30, go to Qt's own BMP writer. It writes into memory, because
  // WritePicture needs all the bytes at once to replace the file whole.
  if (depth != 24 && depth != 32) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    return buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "BMP") && WritePicture(path, bytes);
  }
  // True-colour rows bottom-up, BGR(A), each padded to 4 bytes.
  const QImage src = picture.convertToFormat(QImage::Format_RGB32);
  const int w = src.width(), h = src.height(), bpp = depth / 8;
  // Rounds the row length up to a multiple of 4: 5 pixels at 24 bits take 15 bytes, 15 + 3 = 18,
  // and clearing the two low bits leaves 16. Rows of 32-bit pixels need no padding.
  const uint32_t stride = (static_cast<uint32_t>(w) * bpp + 3u) & ~3u;
  const uint32_t size = stride * static_cast<uint32_t>(h);
  QByteArray out;
  out.reserve(static_cast<qsizetype>(54 + size));
  // The 14-byte file header: signature, file size, reserved zero and the offset of the pixels, 54
  // = 14 + 40. A picture of 5 x 2 pixels at 24 bits has a size field of 54 + 32 = 86.
  out.append("BM", 2);
  putLe(out, 54 + size, 4);
  putLe(out, 0, 4);
  putLe(out, 54, 4);
  // The 40-byte information header begins here. Its positive height declares the rows to be stored
  // bottom-up, so the loop below has to run from h - 1 down to 0.
  putLe(out, 40, 4);
  putLe(out, static_cast<uint32_t>(w), 4);
  putLe(out, static_cast<uint32_t>(h), 4);
  putLe(out, 1, 2);
  putLe(out, static_cast<uint32_t>(depth), 2);
  putLe(out, 0, 4);  // no compression
  putLe(out, size, 4);
  // Horizontal and vertical resolution in pixels per metre; 2835 is about 72 dots per inch.
  putLe(out, 2835, 4);
  putLe(out, 2835, 4);
  putLe(out, 0, 4);
  putLe(out, 0, 4);
  for (int y = h - 1; y >= 0; --y) {
    const auto* row = reinterpret_cast<const QRgb*>(src.constScanLine(y));
    uint32_t written = 0;
    for (int x = 0; x < w; ++x) {
      out.append(static_cast<char>(qBlue(row[x])));
      out.append(static_cast<char>(qGreen(row[x])));
      out.append(static_cast<char>(qRed(row[x])));
      if (bpp == 4) out.append('\0');
      written += static_cast<uint32_t>(bpp);
    }
    // Fills the row up to the stride computed above; a 15-byte row gets one zero byte. Without it
    // each following row would be read from a shifted place.
    for (; written < stride; ++written) out.append('\0');
  }
  return WritePicture(path, out);
}

void SetPrintDialogRunner(std::function<bool(QPrinter&)> runner) {
  std::lock_guard lock(g_printMutex);
  g_printRunner = std::move(runner);
}

int PrintPicture(QPrinter& printer, const QImage& picture, int copies) {
  if (picture.isNull() || copies < 1) return 0;
  // A print into a PDF file replaces the file only when written whole.
  qx::report::PrintDevice device(printer);
  QPainter painter;
  if (!painter.begin(&device.get())) return 0;
  int printed = 0;
  for (int i = 0; i < copies; ++i) {
    // The painter's begin has already opened the first page, so a new one is asked for only from
    // the second copy on.
    if (i > 0 && !device.get().newPage()) break;
    const QRect page = painter.viewport();
    // The largest size that fits the page with the proportions kept, drawn from the top left
    // corner: 800 x 600 on a page of 1600 x 1600 becomes 1600 x 1200.
    const QSize size = picture.size().scaled(page.size(), Qt::KeepAspectRatio);
    painter.drawImage(QRect(page.topLeft(), size), picture);
    ++printed;
  }
  // When the painter cannot finish, the last page is not counted: 3 drawn pages are reported as 2.
  if (!painter.end()) return printed > 0 ? printed - 1 : 0;
  if (!device.finish()) return 0;  // no page reached the file
  return printed;
}

bool PrinterAvailable() { return !QPrinterInfo::availablePrinters().isEmpty(); }

void CaptureWindowOf(QWidget* window, IEditObjectFrame* frame) {
  qx::ui::FileDialogOptions o;
  o.filter = u"Bitmaps (*.bmp)|*.bmp";
  o.defaultSuffix = u"bmp";
  o.fileName = u"picture";
  const auto chosen = qx::ui::showSaveFileDialog(o, QApplication::activeWindow());
  if (!chosen || chosen->empty()) return;
  TWaitCursor wait;
  dcRefreshViewer(frame);
  // repaint draws at once, where update would only queue the painting, so the refreshed window is
  // on the screen before it is grabbed.
  if (window) window->repaint();
  const QImage picture = CaptureActiveForm(window, false);
  if (picture.isNull()) return;
  if (!SavePictureBmp(picture, BitmapDepth(displayDepth(), false), *chosen)) {
    wait.pause();
    CmdBox(12325, 929, MB_OK | MB_ICONWARNING, {}, window);
  }
}

void PrintScreenOf(QWidget* window, IEditObjectFrame* frame) {
  QPrinter printer;
  std::function<bool(QPrinter&)> runner;
  {
    // The runner is copied under the lock and called after it is released, so it may take long, or
    // call SetPrintDialogRunner itself, without a deadlock.
    std::lock_guard lock(g_printMutex);
    runner = g_printRunner;
  }
  bool confirmed = false;
  if (runner) {
    confirmed = runner(printer);
  } else {
    QPrintDialog dialog(&printer, QApplication::activeWindow());
    confirmed = dialog.exec() == QDialog::Accepted;
  }
  // Handles the events left by the closed dialog, such as repainting what it covered, before the
  // picture is taken.
  QApplication::processEvents();
  if (!confirmed) return;
  TWaitCursor wait;
  dcRefreshViewer(frame);
  if (window) window->repaint();
  const QImage picture = CaptureActiveForm(window, true);
  if (picture.isNull()) return;
  // Has to be read before the count is set to 1 below. If the printer kept a count of 3 while
  // PrintPicture draws 3 pages, the job would ask for 9.
  const int copies = std::max(1, printer.copyCount());
  // The copies are printed one by one, each on a page of its own.
  printer.setCopyCount(1);
  const int printed = PrintPicture(printer, picture, copies);
  if (printed < copies) {
    // printed + 1 is the number of the first copy that was not printed: with 3 asked and 1
    // printed, the text ends in error=2.
    const std::u16string text = CmdText(12326) + u" error=" + qx::toUtf16(std::to_string(printed + 1));
    const std::u16string caption = CmdText(929);
    wait.pause();
    LangMessageBox(window, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING, 0, nullptr, nullptr, 0);
  }
}

}  // namespace treedesk
