/*
 * Implements panel controls that share one life cycle around a data record: a captioned panel, a
 * button, a picture and a splitter. GetControl creates the widget once, UpdateControl carries the
 * record into it, and ApplyControl, where present, writes the state back. The base class step runs
 * first and its failure ends the method, except in the splitter, which changes the record before
 * the base reads it. A common event filter turns Qt drags into a single accept question and a drop
 * callback; the panel, button and picture pass such drops to the frame.
 */
#include "panelcontrols.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/text.h"
#include "qxfwui/controls.h"
#include "qxutilcls/textcoder.h"

namespace qx::editctl {
namespace {

// Answers drags for the control it is installed on and is owned by that control. Enter, move and
// drop events are consumed, so the widget's own drag handlers do not run; other events pass
// through.
class PanelDropHook final : public QObject {
 public:
  PanelDropHook(QWidget* control, std::function<bool()> accepts, std::function<void(QPoint)> dropped)
      : QObject(control), accepts_(std::move(accepts)), dropped_(std::move(dropped)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::DragEnter: {
        auto* e = static_cast<QDragEnterEvent*>(event);
        // Asked once per drag: a drag that leaves the control and comes back (its data are the
        // same object) keeps the verdict of its first entry.
        if (!drag_ || drag_.data() != e->mimeData()) {
          // Without an accept callback each drag is refused.
          verdict_ = accepts_ && accepts_();
          // The guarded pointer turns null when the drag's data are destroyed, so a later drag
          // whose data happen to get the same address is still asked about.
          drag_ = e->mimeData();
        }
        if (verdict_)
          e->acceptProposedAction();
        else
          e->ignore();
        return true;
      }
      case QEvent::DragMove: {
        auto* e = static_cast<QDragMoveEvent*>(event);
        // Moves come in large numbers and reuse the verdict from the entry instead of asking
        // again.
        if (verdict_)
          e->acceptProposedAction();
        else
          e->ignore();
        return true;
      }
      case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        // Clearing this makes the next entry ask again, even if it brings the same data object.
        drag_ = nullptr;  // the drag is over
        if (!verdict_) {
          e->ignore();
          return true;
        }
        e->acceptProposedAction();
        // The point is relative to the control that carries the filter.
        if (dropped_) dropped_(e->position().toPoint());
        return true;
      }
      default:
        return false;
    }
  }

 private:
  std::function<bool()> accepts_;
  std::function<void(QPoint)> dropped_;
  QPointer<const QMimeData> drag_;  // the data of the drag the verdict belongs to
  bool verdict_ = false;
};

}  // namespace

// Takes over the string's memory: the text is copied, the buffer freed with the COM allocator and
// the struct reset. A second call on the same struct therefore returns an empty string and frees
// nothing.
std::u16string takeWString(WSTRING_tag& text) {
  std::u16string out = text.pszText ? qx::wstringText(text) : std::u16string();
  if (text.pszText) CoTaskMemFree(text.pszText);
  text = WSTRING_tag{0, nullptr};
  return out;
}

// Qt delivers drag events only to widgets that accept drops, so the flag is needed for the filter
// to see them. The filter is the control's child and needs no separate cleanup.
void installPanelDropHooks(QWidget* control, std::function<bool()> accepts, std::function<void(QPoint)> dropped) {
  control->setAcceptDrops(true);
  control->installEventFilter(new PanelDropHook(control, std::move(accepts), std::move(dropped)));
}

}  // namespace qx::editctl

namespace {

// A null record or a missing caption gives an empty string, so callers need no check of their own.
QString recordCaption(IPanelControlData* rec) {
  const char16_t* text = rec ? rec->GetName(F_PCD_S_CAPTION) : nullptr;
  return text ? QString::fromUtf16(text) : QString();
}

}  // namespace

// ---- TPCPanel ----

TPCPanel::TPCPanel(IUnknown* pUnkOuter) : TBaseEditObject(pUnkOuter) {}
TPCPanel::~TPCPanel() { delete m_panel.data(); }
void TPCPanel::DestroyControl() { delete m_panel.data(); }

HRESULT TPCPanel::GetControl(QWidget** ppControl, DWORD) {
  if (!ppControl) return E_POINTER;
  if (!m_panel) {
    m_panel = new qx::fwui::TPanel;
    m_panel->setObjectName(QStringLiteral("PCPanel"));
    // The comparison binds before the assignment: the verdict is 1 for S_OK and 0 for all else,
    // S_FALSE included, and the lambda returns that same value.
    qx::editctl::installPanelDropHooks(
        m_panel, [this] { return (m_bDragVerdict = QueryPanelData(nullptr) == S_OK) != 0; },
        [this](QPoint at) { NotifyFrameAt(at.x(), at.y(), nullptr, 7); });
  }
  *ppControl = m_panel;
  return S_OK;
}

HRESULT TPCPanel::UpdateControl() {
  HRESULT hr = TBaseEditObject::UpdateControl();
  if (FAILED(hr) || !m_panel) return hr;
  // The old value is saved and put back, not simply set to 1, so notifications that were already
  // off stay off.
  const BYTE notify = m_bNotify;
  m_bNotify = 0;  // a size change caused by the caption is not the user's
  m_panel->setCaption(recordCaption(m_pPanelData));
  m_bNotify = notify;
  return hr;
}

HRESULT TPCPanel::ApplyControl() {
  HRESULT hr = TBaseEditObject::ApplyControl();
  // The caption reaches the record only after the base step has succeeded and while both widget
  // and record exist.
  if (SUCCEEDED(hr) && m_panel && m_pPanelData)
    m_pPanelData->SetName(m_panel->caption().toStdU16String().c_str(), F_PCD_S_CAPTION);
  return hr;
}

// ---- TPCPanelButton ----

TPCPanelButton::TPCPanelButton(IUnknown* pUnkOuter) : TBaseEditObject(pUnkOuter) {}
TPCPanelButton::~TPCPanelButton() {
  if (m_pList) m_pList->Release();
  delete m_button.data();
}

HRESULT TPCPanelButton::Init() {
  HRESULT hr = TBaseEditObject::Init();
  if (FAILED(hr)) return hr;
  // One object list is created up front and refilled by each click; without it Click does nothing.
  return CoCreateInstance(CLSID_DragOBJID, nullptr, CLSCTX_INPROC_SERVER, IID_IDragOBJIDInit,
                          reinterpret_cast<void**>(&m_pList));
}

// The pointer is nulled after its release because the destructor tests it again.
void TPCPanelButton::FinalRelease() {
  if (m_pList) m_pList->Release();
  m_pList = nullptr;
  TBaseEditObject::FinalRelease();
}

void TPCPanelButton::DestroyControl() { delete m_button.data(); }

HRESULT TPCPanelButton::GetControl(QWidget** ppControl, DWORD) {
  if (!ppControl) return E_POINTER;
  if (!m_button) {
    m_button = new QPushButton;
    m_button->setObjectName(QStringLiteral("PCPanelButton"));
    QObject::connect(m_button, &QPushButton::clicked, m_button, [this] { Click(); });
    qx::editctl::installPanelDropHooks(
        m_button, [this] { return (m_bDragVerdict = QueryPanelData(nullptr) == S_OK) != 0; },
        [this](QPoint at) { NotifyFrameAt(at.x(), at.y(), nullptr, 7); });
  }
  *ppControl = m_button;
  return S_OK;
}

// Besides the caption, this refreshes the target id that Click later uses. If the target cannot be
// determined the id becomes invalid, which turns clicks into no-ops instead of sending the former
// object.
HRESULT TPCPanelButton::UpdateControl() {
  HRESULT hr = TBaseEditObject::UpdateControl();
  if (FAILED(hr) || !m_button) return hr;
  // Setting the text can alter the button's size, so notifications are muted as for the panel's
  // caption.
  const BYTE notify = m_bNotify;
  m_bNotify = 0;
  m_button->setText(recordCaption(m_pPanelData));
  m_bNotify = notify;
  if (FAILED(GetTargetObjid(&m_target))) m_target = INVALID_OBJID;
  return hr;
}

HRESULT TPCPanelButton::ApplyControl() {
  HRESULT hr = TBaseEditObject::ApplyControl();
  if (SUCCEEDED(hr) && m_button && m_pPanelData)
    m_pPanelData->SetName(m_button->text().toStdU16String().c_str(), F_PCD_S_CAPTION);
  return hr;
}

// Sends the button's target to the control named in the event-source text. That text is taken
// whole as one name, not split at separators. S_FALSE means that something needed was missing and
// nothing was posted.
HRESULT TPCPanelButton::Click() {
  if (m_target == INVALID_OBJID || !m_pPanelData || !m_pFrame || !m_pList) return S_FALSE;
  const char16_t* source = m_pPanelData->GetName(F_PCD_S_EVENTSRC);
  // The copy keeps the name usable after the record calls below, and a null text becomes an empty
  // name.
  const std::u16string name = source ? source : u"";
  m_pList->Clear();
  m_pList->SetInitInfo(&m_target, nullptr);
  qx::ComPtr<IEditObject> target;
  if (FAILED(m_pFrame->FindPanelObject(name.c_str(), IID_IEditObject, target.put_void())) || !target) return S_FALSE;
  qx::ComPtr<IPanelControlData> rec;
  // The receiver's object text is blanked before the event is posted, so it is already empty when
  // the event arrives. A receiver without a record still gets the event.
  if (SUCCEEDED(target->GetPanelControlData(rec.put())) && rec) rec->SetName(u"", F_PCD_S_OBJECT);
  return PostEvent(name.c_str(), m_pList, 1);
}

// ---- TPCPicture ----

TPCPicture::TPCPicture(IUnknown* pUnkOuter) : TBaseEditObject(pUnkOuter) {}
TPCPicture::~TPCPicture() {
  if (m_pDecoder) m_pDecoder->Release();
  if (m_pEncoder) m_pEncoder->Release();
  delete m_image.data();
}

void TPCPicture::FinalRelease() {
  if (m_pDecoder) m_pDecoder->Release();
  if (m_pEncoder) m_pEncoder->Release();
  m_pDecoder = nullptr;
  m_pEncoder = nullptr;
  TBaseEditObject::FinalRelease();
}

void TPCPicture::DestroyControl() { delete m_image.data(); }

QLabel* TPCPicture::image() const { return m_image.data(); }

bool TPCPicture::hasImage() const { return m_image && !m_image->pixmap().isNull(); }

namespace {

// Mouse hooks of the picture: select and context menu in edit mode.
class PictureMouseHook final : public QObject {
 public:
  PictureMouseHook(QObject* parent, std::function<void(DWORD)> notify) : QObject(parent), notify_(std::move(notify)) {}

 protected:
  // A left press reports 4 and a right release reports 8. The result is false in all cases, so the
  // label still processes its mouse events.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
      notify_(4);
    else if (event->type() == QEvent::MouseButtonRelease &&
             static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
      notify_(8);
    return false;
  }

 private:
  std::function<void(DWORD)> notify_;
};

}  // namespace

HRESULT TPCPicture::GetControl(QWidget** ppControl, DWORD) {
  if (!ppControl) return E_POINTER;
  if (!m_image) {
    m_image = new QLabel;
    m_image->setObjectName(QStringLiteral("PCPicture"));
    qx::editctl::installPanelDropHooks(
        m_image, [this] { return (m_bDragVerdict = QueryPanelData(nullptr) == S_OK) != 0; },
        [this](QPoint at) { NotifyFrameAt(at.x(), at.y(), nullptr, 7); });
    // The layout mode is tested at each click, not at installation, so switching the mode takes
    // effect without rebuilding the widget.
    m_image->installEventFilter(new PictureMouseHook(m_image, [this](DWORD type) {
      if (m_bLayoutMode) NotifyFrame(nullptr, type);
    }));
  }
  *ppControl = m_image;
  return S_OK;
}

// Applies the three display options first, so they change even when no picture is read afterwards.
// Each failed check returns before setPixmap.
void TPCPicture::loadImage() {
  if (!m_image) return;
  m_image->setScaledContents(m_stretch);
  m_image->setAlignment(m_center ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
  m_image->setAttribute(Qt::WA_TranslucentBackground, m_transparent);
  const QString path = QString::fromStdU16String(m_fileName);
  if (path.isEmpty()) return;
  // Only a readable regular file is read, and never more than the limits allow.
  const QFileInfo info(path);
  // A directory or an oversized file is turned away before any of its content is read.
  if (!info.isFile() || !info.isReadable() || info.size() > qx::editctl::kPictureMaxFileBytes) return;
  QImageReader reader(path);
  // Qt takes this limit in megabytes, and a 32-bit pixel needs 4 bytes, so a cap of 10 megapixels
  // would give 40. The setter is static and therefore also applies to other image readers in the
  // process. A picture above the limit makes read return a null image.
  reader.setAllocationLimit(qx::editctl::kPictureMaxMegaPixels * 4);
  const QImage picture = reader.read();
  if (picture.isNull()) return;  // the picture stays as it was
  m_image->setPixmap(QPixmap::fromImage(picture));
}

// Decodes the record's data text into the option fields and the file name, then loads the picture
// from those fields, so loadImage has to come last.
HRESULT TPCPicture::UpdateControl() {
  HRESULT hr = TBaseEditObject::UpdateControl();
  if (FAILED(hr)) return hr;
  m_pPanelData->SetValue(0, F_PCD_D_ACCEPTCHILD);
  if (!m_pDecoder) {
    hr = CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder,
                          reinterpret_cast<void**>(&m_pDecoder));
    if (FAILED(hr)) {
      // A null pointer keeps the cleanup from releasing a failed result and lets the next update
      // try again.
      m_pDecoder = nullptr;
      return hr;
    }
  }
  m_pDecoder->SetText(m_pPanelData->GetName(F_PCD_S_DATA));
  LONG value = 0;
  // A missing key counts as off and any non-zero number as on, so a stored 2 is written back as 1
  // by ApplyControl.
  m_stretch = SUCCEEDED(m_pDecoder->GetValueLong(u"STRETCH", &value)) && value != 0;
  value = 0;
  m_center = SUCCEEDED(m_pDecoder->GetValueLong(u"CENTER", &value)) && value != 0;
  value = 0;
  m_transparent = SUCCEEDED(m_pDecoder->GetValueLong(u"TRANSPARENT", &value)) && value != 0;
  WSTRING_tag file{0, nullptr};
  // After a failure the struct is reset, so takeWString finds no buffer to free and the file name
  // becomes empty.
  if (FAILED(m_pDecoder->GetValueString(u"IMAGEFILE", &file))) file = WSTRING_tag{0, nullptr};
  m_fileName = qx::editctl::takeWString(file);
  loadImage();
  return S_OK;
}

// Builds the data text from the fields, not from the widget, so it works before the widget exists.
// The four key names must match those read in UpdateControl.
HRESULT TPCPicture::ApplyControl() {
  HRESULT hr = TBaseEditObject::ApplyControl();
  if (FAILED(hr)) return hr;
  if (!m_pEncoder) {
    hr = CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextEncoder,
                          reinterpret_cast<void**>(&m_pEncoder));
    if (FAILED(hr)) {
      m_pEncoder = nullptr;
      return hr;
    }
  }
  // The encoder is kept between calls and would otherwise still hold the values of the last one.
  m_pEncoder->Clear();
  m_pEncoder->AddValueLong(u"STRETCH", m_stretch ? 1 : 0);
  m_pEncoder->AddValueLong(u"CENTER", m_center ? 1 : 0);
  m_pEncoder->AddValueLong(u"TRANSPARENT", m_transparent ? 1 : 0);
  m_pEncoder->AddValueString(u"IMAGEFILE", m_fileName.c_str());
  WSTRING_tag text{0, nullptr};
  hr = m_pEncoder->GetText(&text);
  // On failure the record keeps its former data text.
  if (FAILED(hr)) return hr;
  const std::u16string value = qx::editctl::takeWString(text);
  m_pPanelData->SetName(value.c_str(), F_PCD_S_DATA);
  return S_OK;
}

// ---- TPCPanelSplitter ----

TPCPanelSplitter::TPCPanelSplitter(IUnknown* pUnkOuter) : TBaseEditObject(pUnkOuter) {}
TPCPanelSplitter::~TPCPanelSplitter() { delete m_splitter.data(); }
void TPCPanelSplitter::DestroyControl() { delete m_splitter.data(); }

HRESULT TPCPanelSplitter::GetControl(QWidget** ppControl, DWORD) {
  if (!ppControl) return E_POINTER;
  if (!m_splitter) {
    m_splitter = new QFrame;
    m_splitter->setObjectName(QStringLiteral("PCPanelSplitter"));
    m_splitter->setCursor(Qt::SplitHCursor);
    // The splitter gets no drop hook and refuses drops itself.
    m_splitter->setAcceptDrops(false);
  }
  *ppControl = m_splitter;
  return S_OK;
}

HRESULT TPCPanelSplitter::UpdateControl() {
  // Every splitter is a 3-pixel bar aligned left.
  if (m_pPanelData) {
    // Width and alignment are forced on each update, replacing whatever the record held; the base
    // update follows so that it runs with these values.
    m_pPanelData->SetValue(3, F_PCD_D_WIDTH);
    m_pPanelData->SetValue(3, F_PCD_D_ALIGN);
  }
  return TBaseEditObject::UpdateControl();
}
