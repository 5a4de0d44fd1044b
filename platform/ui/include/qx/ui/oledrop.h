// Drag and drop between windows through the OLE interfaces of qx/oledrag.h, carried by Qt.
//
// The data travel as QMimeData: every stream format a data object offers is put under the name
// its clipboard format was registered with ("ITrend", ...), holding the stream's bytes. A window
// registered with a drop target passes Qt's drag events to it (DragEnter, DragOver, DragLeave,
// Drop) with a data object over the event's QMimeData, and accepts the drop action the target
// answered. GUI thread only.
#pragma once

#include "qx/comptr.h"
#include "qx/oledrag.h"
#include "qx/ui/window.h"

class QMimeData;

inline constexpr HRESULT DRAGDROP_E_NOTREGISTERED = static_cast<HRESULT>(0x80040100u);
inline constexpr HRESULT DRAGDROP_E_ALREADYREGISTERED = static_cast<HRESULT>(0x80040101u);

// Makes the window pass its drag events to the target (one reference held until the window is
// revoked or destroyed). E_INVALIDARG for a null argument; DRAGDROP_E_ALREADYREGISTERED when
// the window has a target.
HRESULT RegisterDragDrop(QX_IN HWND hwnd, QX_IN IDropTarget* pDropTarget);
// Ends what RegisterDragDrop began; DRAGDROP_E_NOTREGISTERED when the window has no target.
HRESULT RevokeDragDrop(QX_IN HWND hwnd);

// Runs a drag of the data object from the window under the mouse (Qt's drag loop): the drop
// source is told the effect the target answers (GiveFeedback); the result is DRAGDROP_S_DROP with
// the effect of the drop, or DRAGDROP_S_CANCEL with DROPEFFECT_NONE. E_INVALIDARG for null
// arguments or no allowed effect; E_UNEXPECTED without a stream format to carry.
HRESULT DoDragDrop(QX_IN IDataObject* pDataObj, QX_IN IDropSource* pDropSource, QX_IN DWORD dwOKEffects,
                   QX_OUT DWORD* pdwEffect);

namespace qx::ui {

// The data object's stream formats (TYMED_ISTREAM, DVASPECT_CONTENT, through EnumFormatEtc and
// GetData) under their registered names; null when it offers none. The caller owns the result.
QMimeData* mimeDataOf(IDataObject* data);
// A data object holding a copy of the mime data: QueryGetData and GetData answer every format
// whose registered name the mime data carry, on a new memory stream; null for null mime data.
qx::ComPtr<IDataObject> dataObjectOf(const QMimeData* mime);

}  // namespace qx::ui
