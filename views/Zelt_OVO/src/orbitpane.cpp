/*
 * Hosts the orbit picture in a child widget and ties painting, the cursor cross, hand labels and
 * the drag-out to one options object. Create has to succeed first: until then painting returns -1,
 * and the cursor and label calls do nothing. A left press reaches OnLButtonDown from a window
 * message or from the Qt mouse event. Painting a shown orbit and changing labels follow one order:
 * erase the cross, draw, show the cross again, because the cross is removed by putting back the
 * pixels saved beneath it.
 */
#include "orbitpane.h"

#include <QMouseEvent>
#include <QPainter>

#include "data.h"
#include "module.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/ui/oledrop.h"
#include "uioptions.h"
#include "Zelt_OVO/Zelt_OVO.h"

using namespace qx::chart;

namespace ovo {

namespace {
// The window's background is never erased: the picture paints every pixel.
constexpr UINT kEraseBackground = 0x0014;
}  // namespace

COrbitPane::COrbitPane() : MessageTarget(this) {}

COrbitPane::~COrbitPane() = default;

bool COrbitPane::Create(QWidget* parent, COV_UIOptions* options) {
  if (!parent || !options) return false;
  options_ = options;
  // Qt hides a widget whose parent changes, so show() has to come after this.
  if (parentWidget() != parent) setParent(parent);
  show();
  // The picture keeps working on this axis set through a plain pointer, so the axes are made
  // first; as the earlier member they are also destroyed after the picture.
  axes_ = std::make_unique<COV_PathAxeSet>(options, nullptr, nullptr, false, false);
  pict_ = std::make_unique<CPathPict>(options, axes_.get());
  return true;
}

CUIOptions* COrbitPane::GetOptions() { return options_; }

void COrbitPane::InvalidatePicture() {
  if (pict_) pict_->InvalidateDrawing();
  Invalidate();
}

void COrbitPane::ResetPicture() {
  if (pict_) pict_->ResetLayout();
  Invalidate();
}

int COrbitPane::OnPaint() {
  if (!pict_) return -1;
  needsPaint_ = false;
  EnsureScreen();
  const RECT rect = GetDrawRect();
  pict_->SetWarningSink(&sink_);
  pict_->InvalidateDrawing();
  if (!orbitShown_) {
    ScreenDC dc(this);
    pict_->Draw(dc.get(), rect);
    return 0;
  }
  {
    ScreenDC dc(this);
    // Erasing also drops the saved pixels and the stored position, so the ShowCursor at the end
    // cannot put old pixels back over the new picture.
    pict_->EraseCursor(dc.get());
  }
  if (memory_.size() != screen_.size()) memory_ = QImage(screen_.size(), QImage::Format_RGB32);
  {
    // The block ends the drawing context on the memory image before the image is copied to the
    // screen.
    ChartDC mdc(&memory_);
    pict_->Draw(&mdc, rect);
  }
  {
    QPainter p(&screen_);
    p.drawImage(0, 0, memory_);
  }
  update();
  ShowCursor(true);
  return 0;
}

LRESULT COrbitPane::onWindowMessage(UINT msg, WPARAM, LPARAM, bool& handled) {
  if (msg == kEraseBackground) {
    handled = true;
    return 1;
  }
  if (msg == WM_PAINT) {
    handled = true;
    return OnPaint();
  }
  if (msg == WM_LBUTTONDOWN) {
    handled = true;
    return OnLButtonDown();
  }
  return 0;
}

void COrbitPane::ShowCursor(bool show) {
  if (!pict_) return;
  ScreenDC dc(this);
  if (show) pict_->DrawCursor(dc.get(), cursorX_, cursorY_);
  else pict_->EraseCursor(dc.get());
}

bool COrbitPane::HasOneDrawnGraph() const {
  return pict_ && pict_->GetGraphCount() == 1 && pict_->GetState() > 3;
}

CLabel* COrbitPane::AddHandLabel(double x, double y, double time) {
  if (!HasOneDrawnGraph()) return nullptr;
  CGraph* g = pict_->GetActiveGraph();
  if (!g) return nullptr;
  // A label drawn under a visible cross would be missing from the saved pixels, and the next erase
  // would wipe part of it.
  ShowCursor(false);
  CLabel* label = nullptr;
  {
    // The time first: the picture shows only labels inside the graph's window.
    label = g->AddLabel(y, x, 0);
    pict_->SetLabelTime(label, time);
    pict_->AppendLabel(label, g);
    ScreenDC dc(this);
    pict_->DrawLabel(dc.get(), label, g, pict_->IsLabelInWindow(label));
  }
  ShowCursor(true);
  return label;
}

void COrbitPane::DeleteHandLabel(int index) {
  if (!HasOneDrawnGraph()) return;
  const auto& list = pict_->GetLabelList();
  if (index < 0 || index >= static_cast<int>(list.size())) return;
  ShowCursor(false);
  {
    ScreenDC dc(this);
    // The pair is copied out of the list, so both pointers stay usable after the picture has
    // removed the label.
    auto [label, graph] = list[static_cast<size_t>(index)];
    pict_->RemoveLabel(dc.get(), label);
    if (graph) graph->RemoveLabel(dc.get(), label);
  }
  ShowCursor(true);
}

// Goes on only when the option allows it and exactly two waves hold data. An injected factory or
// drag function takes the place of the COM call.
int COrbitPane::OnLButtonDown() {
  if (!options_ || !options_->DragDropDelete()) return 0;
  COV_DOControllerBase* data = options_->DataController();
  if (!data || data->Pair().WavesWithData() != 2) return 0;
  qx::ComPtr<IOrbitVO_DataSource> source;
  const HRESULT made = factory_ ? factory_(source.put())
                                : CoCreateInstance(CLSID_OrbitVO_DataSource, nullptr, CLSCTX_ALL,
                                                   IID_IOrbitVO_DataSource, source.put_void());
  if (FAILED(made) || !source) return -1;
  source->put_OperType(OV_OPER_REMOVE_DATA);
  qx::ComPtr<IDropSource> dropSource;
  qx::ComPtr<IDataObject> object;
  if (FAILED(source->QueryInterface(IID_IDropSource, dropSource.put_void())) ||
      FAILED(source->QueryInterface(IID_IDataObject, object.put_void())))
    return -1;
  DWORD effect = DROPEFFECT_NONE;
  const HRESULT hr = drag_ ? drag_(object.get(), dropSource.get(), DROPEFFECT_MOVE, &effect)
                           : DoDragDrop(object.get(), dropSource.get(), DROPEFFECT_MOVE, &effect);
  // A cancelled drag, or a drop the target did not report as a move, sends no delete message and
  // still returns 0.
  if (hr == DRAGDROP_S_DROP && (effect & DROPEFFECT_MOVE)) {
    if (QWidget* owner = options_->GetOwnerWindow()) SendMessageW(owner, ovoMessages().deleteSignal, 0, 0);
  }
  return 0;
}

void COrbitPane::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) OnLButtonDown();
  PassiveGraphBox::mousePressEvent(e);
}

}  // namespace ovo
