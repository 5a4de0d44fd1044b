// The basic controls of a panel: a sub-panel, a push button, a picture and a splitter. Each is an
// edit object placed by its panel control record; the panel, the button and the picture accept
// palette templates dropped on them and hand them to the panel editor through the frame.
#pragma once

#include <QPointer>

#include <functional>

#include "qxfwui/editobject.h"

class QLabel;
class QPushButton;
class QFrame;
namespace qx::fwui {
class TPanel;
}
struct IDragOBJIDInit;
struct ITextDecoder;
struct ITextEncoder;

namespace qx::editctl {
// The text of a task-memory string, freed.
std::u16string takeWString(WSTRING_tag& text);
// Hooks drag and drop on a control: the verdict is asked at the drag's first entry and kept for
// the rest of that drag, also when it leaves the control and comes back; a drop reports the
// point in the control's client coordinates.
void installPanelDropHooks(QWidget* control, std::function<bool()> accepts, std::function<void(QPoint)> dropped);
// The largest picture file the picture control reads (bytes) and the most pixels it decodes.
inline constexpr qint64 kPictureMaxFileBytes = 64LL * 1024 * 1024;
inline constexpr int kPictureMaxMegaPixels = 64;
}  // namespace qx::editctl

class TPCPanel : public TBaseEditObject {
 public:
  explicit TPCPanel(IUnknown* pUnkOuter = nullptr);
  ~TPCPanel() override;
  void DestroyControl() override;
  HRESULT GetControl(QWidget** ppControl, DWORD dwFlag) override;
  HRESULT UpdateControl() override;
  HRESULT ApplyControl() override;

 private:
  QPointer<qx::fwui::TPanel> m_panel;
  BYTE m_bDragVerdict = 0;
};

class TPCPanelButton : public TBaseEditObject {
 public:
  explicit TPCPanelButton(IUnknown* pUnkOuter = nullptr);
  ~TPCPanelButton() override;
  HRESULT Init() override;
  void FinalRelease() override;
  void DestroyControl() override;
  HRESULT GetControl(QWidget** ppControl, DWORD dwFlag) override;
  HRESULT UpdateControl() override;
  HRESULT ApplyControl() override;
  // The click: posts event 1 with the target to the control named by the event source.
  HRESULT Click();
  const OBJID& target() const { return m_target; }

 private:
  QPointer<QPushButton> m_button;
  OBJID m_target = INVALID_OBJID;
  IDragOBJIDInit* m_pList = nullptr;
  BYTE m_bDragVerdict = 0;
};

class TPCPicture : public TBaseEditObject {
 public:
  explicit TPCPicture(IUnknown* pUnkOuter = nullptr);
  ~TPCPicture() override;
  void FinalRelease() override;
  void DestroyControl() override;
  HRESULT GetControl(QWidget** ppControl, DWORD dwFlag) override;
  HRESULT UpdateControl() override;
  HRESULT ApplyControl() override;

  // Tests.
  bool stretch() const { return m_stretch; }
  bool center() const { return m_center; }
  bool transparent() const { return m_transparent; }
  bool hasImage() const;
  QLabel* image() const;

 private:
  void loadImage();
  QPointer<QLabel> m_image;
  BYTE m_bDragVerdict = 0;
  ITextDecoder* m_pDecoder = nullptr;
  ITextEncoder* m_pEncoder = nullptr;
  std::u16string m_fileName;
  bool m_stretch = false;
  bool m_center = false;
  bool m_transparent = false;
};

class TPCPanelSplitter : public TBaseEditObject {
 public:
  explicit TPCPanelSplitter(IUnknown* pUnkOuter = nullptr);
  ~TPCPanelSplitter() override;
  void DestroyControl() override;
  HRESULT GetControl(QWidget** ppControl, DWORD dwFlag) override;
  HRESULT UpdateControl() override;

 private:
  QPointer<QFrame> m_splitter;
};
