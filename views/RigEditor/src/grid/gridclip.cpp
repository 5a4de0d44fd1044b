// Copy, Paste and Replace of the machine grid through the clipboard (the
// grid's own format), with the checks of what a paste or a replace may do.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>

#include "machinegrid.h"
#include "qxfwui/waitcursor.h"
#include "snapshot.h"

namespace rigeditor {

namespace {

// Bits of disabledActions_. A set bit switches that paste or replace off in CanPaste and
// CanReplace.
constexpr ULONG kPointPaste = 0x20, kPointReplace = 0x40, kParamPaste = 0x2000,
                kParamReplace = 0x4000;

// Gives a copy of the clipboard's bytes in the grid's format, or an empty vector when there is no
// data or only other formats. Both readers below hand that result to their decoder, whose return
// value is the verdict.
std::vector<uint8_t> clipboardBlock() {
  const QMimeData *data = QGuiApplication::clipboard()->mimeData();
  if (!data || !data->hasFormat(QLatin1String(kGridClipboardFormat)))
    return {};
  const QByteArray bytes = data->data(QLatin1String(kGridClipboardFormat));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A point without a parameter array counts as having none of the type.
bool hasRangeType(const CPoint &point, ULONG type) {
  if (const CParameterArray *a = point.existingParameters())
    for (const auto &q : a->items())
      if (q->record().rangeType == type)
        return true;
  return false;
}

} // namespace

bool CMachineGridWnd::ClipboardHeader(ClipHeader &header) const {
  return decodeClipHeader(clipboardBlock(), header);
}

bool CMachineGridWnd::ReadClipboard(ClipContent &content) const {
  return decodeClipBlock(clipboardBlock(), content);
}

// Kind 1 selects points, 4 and 5 parameters; every other kind is refused. The clipboard must hold
// the same family, but 4 and 5 may be mixed freely here.
bool CMachineGridWnd::CanPaste(const ClipContent &c, const GridSelection &s) {
  const ClipHeader &h = c.header;
  if (!attached() || !s.point)
    return false;
  if (s.kind == 1) {
    CElement *e = elements_->at(static_cast<size_t>(s.pos.element));
    // The limit is inclusive: the old and new points together may exactly reach
    // kMaxPointsInElement. e is tested before its count is read.
    return !(disabledActions_ & kPointPaste) && h.kind == 1 && c.points && e &&
           e->pointCount() + c.points->pointCount() <= kMaxPointsInElement;
  }
  if (s.kind != 4 && s.kind != 5)
    return false;
  // Without rules_ no parameter can be pasted, since only the rules can say whether the point
  // takes another band.
  if ((disabledActions_ & kParamPaste) || (h.kind != 4 && h.kind != 5) ||
      !c.parameters || !rules_ || !rules_->CanAddBand(s.point))
    return false;
  const size_t had = s.point->existingParameters()
                         ? s.point->existingParameters()->size()
                         : 0;
  if (had + c.parameters->size() > kMaxParametersInPoint)
    return false;
  // The Pk-Pk and Peak limit below does not apply to a parameter signal or to copied parameters of
  // the EN_BP_PARAM kind.
  if (s.point->signal().signalType == EN_SIGNAL_PARAMETER || h.bandKind == EN_BP_PARAM)
    return true;
  // One Pk-Pk and one Peak parameter at most, judged on what is pasted.
  bool pasted[6] = {};
  for (const auto &q : c.parameters->items()) {
    const ULONG t = q->record().rangeType;
    if (t == E_BAND_RANGES_PEAKPEAK || t == E_BAND_RANGES_PEAK) {
      // Two Peak entries on the clipboard fail even for an empty point: the first sets its flag
      // and the second finds it. pasted is indexed only with the two tested types, so both must
      // stay below 6.
      if (pasted[t] || hasRangeType(*s.point, t))
        return false;
      pasted[t] = true;
    }
  }
  return true;
}

bool CMachineGridWnd::CanReplace(const ClipContent &c, const GridSelection &s) {
  const ClipHeader &h = c.header;
  if (!attached() || !s.point)
    return false;
  // Replace uses only the first copied point, so that one must exist and have the same channels as
  // the selected point.
  if (s.kind == 1)
    return !(disabledActions_ & kPointReplace) && h.kind == 1 && c.points &&
           c.points->pointCount() > 0 &&
           c.points->pointAt(0)->record().channels == s.point->record().channels;
  if (s.kind != 4 && s.kind != 5)
    return false;
  // h.bandKind is what Copy took from its selected parameter; it must equal the bandParam of the
  // parameter to be replaced.
  if (!s.parameter || s.parameter->record().bandParam != h.bandKind ||
      (disabledActions_ & kParamReplace) || !c.parameters)
    return false;
  // A kind 5 selection accepts either parameter kind, a kind 4 selection only kind 4, and that one
  // also has to pass the rules.
  if (s.kind == 5)
    return h.kind == 4 || h.kind == 5;
  if (h.kind != 4)
    return false;
  // An empty parameter list is accepted here, but Replace then returns without changing anything.
  if (c.parameters->size() == 0)
    return true;
  return rules_ && rules_->CheckParameter(*c.parameters->at(0), *s.parameter,
                                          s.point->existingParameters(),
                                          s.mask);
}

void CMachineGridWnd::Copy() {
  if (!CommandAvailable(ID_ME_COPY))
    return;
  const GridSelection s = selection();
  ClipHeader h;
  h.count = 0;
  h.signalType = s.point->signal().signalType;
  h.cellMask = s.mask;
  h.kind = static_cast<uint32_t>(s.kind);
  MemStream stream(false);
  if (s.kind == 1) {
    CElement *e = elements_->at(static_cast<size_t>(s.pos.element));
    // writeElement writes a whole element, so the selected points are gathered in a temporary one.
    qx::ComPtr<CElement> holder = CElement::create();
    if (!e || !holder)
      return;
    // With s.pos.point 2 and a count of 3 this takes points 2, 3 and 4. Missing points are
    // skipped, which is why h.count comes from the holder and not from the selection.
    for (LONG i = s.pos.point; i < s.pos.point + s.count; ++i)
      if (CPoint *p = e->pointAt(static_cast<size_t>(i)))
        holder->appendPoint(qx::ComPtr<CPoint>(p));
    h.count = static_cast<uint32_t>(holder->pointCount());
    if (!writeElement(*holder, stream))
      return;
  } else {
    CParameterArray *a = s.point->existingParameters();
    qx::ComPtr<CParameterArray> holder = CParameterArray::create();
    if (!holder)
      return;
    if (a)
      for (LONG i = s.pos.parameter; i < s.pos.parameter + s.count; ++i)
        if (CParameter *q = a->at(static_cast<size_t>(i))) {
          holder->append(qx::ComPtr<CParameter>(q));
          // One bit for each range type present: type 3 sets 0x8. Types from 32 up are left out,
          // because shifting a 32-bit value that far is undefined.
          if (q->record().rangeType < 32)
            h.rangeTypes |= 1u << q->record().rangeType;
        }
    h.count = static_cast<uint32_t>(holder->size());
    h.bandKind = s.parameter ? s.parameter->record().bandParam : 0;
    if (!writeParameterArray(*holder, stream))
      return;
  }
  // The header must be complete by now, as it is encoded together with the payload.
  const std::vector<uint8_t> payload = stream.detach();
  const std::vector<uint8_t> block = encodeClipBlock(h, payload);
  auto *data = new QMimeData;
  data->setData(QLatin1String(kGridClipboardFormat),
                QByteArray(reinterpret_cast<const char *>(block.data()),
                           static_cast<qsizetype>(block.size())));
  // The clipboard takes ownership of data, so it must not be deleted here.
  QGuiApplication::clipboard()->setMimeData(data);
  refreshCommands();
}

// Nothing is inserted directly: the method builds an undo record describing the insertion, and
// applying that record performs it.
void CMachineGridWnd::Paste() {
  ClipContent c;
  if (!attached() || !ReadClipboard(c))
    return;
  const GridSelection s = selection();
  if (!CanPaste(c, s))
    return;
  TWaitCursor wait;
  std::unique_ptr<CGridUndoRecord> record;
  // The undo record holds the decoded objects written again (with their user
  // data switch on, as every record).
  if (s.kind == 1) {
    std::vector<CPoint *> points;
    for (size_t i = 0; i < c.points->pointCount(); ++i)
      points.push_back(c.points->pointAt(i));
    MemStream w;
    qx::ComPtr<CElement> holder = CElement::create();
    for (CPoint *p : points)
      holder->appendPoint(qx::ComPtr<CPoint>(p));
    if (!writeElement(*holder, w))
      return;
    record = std::make_unique<CUndoPointsInserted>();
    // The points go in right after the selected one: with point 2 selected they start at 3.
    record->pos = UndoPos{s.pos.element, s.pos.point + 1, -1};
    record->value = static_cast<LONG>(points.size());
    record->stateA = w.detach();
  } else {
    MemStream w;
    if (!writeParameterArray(*c.parameters, w))
      return;
    record = std::make_unique<CUndoParametersInserted>();
    // Kind 4 inserts after the selected parameter, kind 5 appends: with three parameters present
    // the position is 3, with no array 0.
    const LONG at = s.kind == 4 ? s.pos.parameter + 1
                                : static_cast<LONG>(
                                      s.point->existingParameters()
                                          ? s.point->existingParameters()->size()
                                          : 0);
    record->pos = UndoPos{s.pos.element, s.pos.point, at};
    record->value = static_cast<LONG>(c.parameters->size());
    record->stateA = w.detach();
  }
  // The raw pointer is taken first because record is empty once it has been moved into pushRecord.
  CGridUndoRecord *r = record.get();
  pushRecord(std::move(record));
  r->Apply(*this, false);
  refreshCommands();
}

// Unlike Paste, this edits the live objects itself, inside a CEditTransaction. The tests that can
// still give up come before the transaction is opened.
void CMachineGridWnd::Replace() {
  ClipContent c;
  if (!attached() || !ReadClipboard(c))
    return;
  const GridSelection s = selection();
  if (!s.kind || !CanReplace(c, s))
    return;
  TWaitCursor wait;
  CElement *e = elements_->at(static_cast<size_t>(s.pos.element));
  if (!e)
    return;
  CPoint *target = s.point;
  if (s.kind == 1) {
    CPoint *source = c.points->pointAt(0);
    UndoPos pos = s.pos;
    // The transaction covers the whole point, not a single parameter.
    pos.parameter = -1;
    CEditTransaction t(*this, pos, target, nullptr, false);
    // The parameters going are announced first.
    if (CParameterArray *old = target->existingParameters())
      for (const auto &q : old->items())
        Notify(E_MV_STATE_CTRLDELETING,
               static_cast<IDispatch *>(static_cast<IParameter *>(q.get())));
    // Only the fields in the selection's mask are copied. The name is therefore checked only when
    // it was among them, and is made unique if the element does not accept it.
    target->copyFields(*source, s.mask);
    if ((s.mask & EN_TR_POINT_NAME) &&
        !e->isValidPointName(target->name(), target))
      target->setName(e->uniquePointName(target->name(), target));
    target->record().channels = source->record().channels;
    // A separate array that lists the new parameters for the notification below; none is sent when
    // it is empty or could not be created.
    qx::ComPtr<CParameterArray> taken = CParameterArray::create();
    if (CParameterArray *a = target->parameters()) {
      // The parameter list is replaced as a whole, whatever the mask; a source without parameters
      // leaves the target with none.
      if (CParameterArray *from = source->existingParameters())
        a->mutableItems() = from->items();
      else
        a->mutableItems().clear();
      if (taken)
        taken->mutableItems() = a->items();
    }
    if (taken && taken->size())
      Notify(E_MV_STATE_CTRLSADDED,
             static_cast<IDispatch *>(static_cast<IParameterArray *>(taken.get())));
    Notify(E_MV_STATE_POINTCHANGED,
           static_cast<IDispatch *>(static_cast<IPoint *>(target)));
    Refill();
    t.SetRebuild();
    t.End();
    // The point's row is read only now, after Refill and the end of the transaction.
    SelectBlock(target->rows().first, COL_POINT);
    placeCurrent(target->rows().first, COL_POINT);
  } else {
    CParameterArray *a = target->parameters();
    if (!a || c.parameters->size() == 0)
      return;
    UndoPos pos = s.pos;
    pos.parameter = -1;
    CEditTransaction t(*this, pos, target, nullptr, false);
    // Replacing two parameters by two needs no rebuild; two by three does.
    if (static_cast<LONG>(c.parameters->size()) != s.count)
      t.SetRebuild();
    for (const auto &q : c.parameters->items())
      q->record().changed = kParameterCellMask;
    // The first replaced parameter's user data go to the first pasted one.
    if (CParameter *first = a->at(static_cast<size_t>(s.pos.parameter))) {
      // Most data should fit the first buffer; on overflow size holds the needed length and the
      // call is repeated once. S_OK copies the data, S_FALSE clears them, and any other result
      // leaves the pasted parameter's own. This has to happen before the old parameters are
      // erased.
      std::vector<BYTE> buffer(260);
      ULONG size = static_cast<ULONG>(buffer.size());
      HRESULT hr = first->GetUserData(buffer.data(), &size);
      if (hr == kBufferOverflow) {
        buffer.resize(size);
        hr = first->GetUserData(buffer.data(), &size);
      }
      if (hr == S_OK)
        c.parameters->at(0)->SetUserData(buffer.data(), size);
      else if (hr == S_FALSE)
        c.parameters->at(0)->SetUserData(nullptr, 0);
    }
    auto &items = a->mutableItems();
    const size_t at = static_cast<size_t>(std::max<LONG>(s.pos.parameter, 0));
    // Limits the count to what lies behind at: with 5 items, at 3 and a count of 4, n is 2.
    const size_t n = std::min(items.size() - std::min(items.size(), at),
                              static_cast<size_t>(std::max<LONG>(s.count, 0)));
    // Announced before the erase, while the array still holds the parameters.
    for (size_t i = at; i < at + n; ++i)
      Notify(E_MV_STATE_CTRLDELETING,
             static_cast<IDispatch *>(static_cast<IParameter *>(items[i].get())));
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(at),
                items.begin() + static_cast<std::ptrdiff_t>(at + n));
    size_t k = at;
    for (const auto &q : c.parameters->items()) {
      // The name is tested against the array as it stands after the erase and the earlier inserts,
      // so k keeps the pasted order: from at 2, three parameters land at 2, 3 and 4.
      if (!a->isValidName(q->name(), q.get()))
        q->setName(a->uniqueName(q->name(), q.get()));
      items.insert(items.begin() + static_cast<std::ptrdiff_t>(k++), q);
    }
    // The first notification carries just the pasted parameters, the second the point's whole
    // array.
    Notify(E_MV_STATE_CTRLSADDED,
           static_cast<IDispatch *>(static_cast<IParameterArray *>(c.parameters.get())));
    Notify(E_MV_STATE_CTRLCHANGED,
           static_cast<IDispatch *>(static_cast<IParameterArray *>(a)));
    Refill();
    t.End();
  }
  refreshCommands();
}

} // namespace rigeditor
