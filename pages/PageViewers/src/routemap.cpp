// The route map: header texts, the machine and row records built from the route grid, the banded
// layout with its handlers, and the route map's preview class.
#include "routemap.h"

#include <QEventLoop>
#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <map>

#include "RigEditor/rigeditor.h"
#include "devicecap.h"
#include "inspreport.h"
#include "pages.h"
#include "qx/oleauto.h"
#include "qxclass/classids.h"
#include "qxcollectors/collectors.h"
#include "qxcollectors/portabledev.h"
#include "qxdatcls/refdata.h"
#include "qxdatcls/templates_devices.h"
#include "qxdatcls/templates_point.h"
#include "qxfw/registry.h"
#include "qxreport/preview.h"
#include "routetrs.h"
#include "trsmodels.h"

namespace pageviewers {

using qx::report::Band;
using qx::report::BandKind;
using qx::report::Frame;
using qx::report::Label;
using qx::report::Shape;
using qx::report::StringsBand;

namespace {

// Pairs a device class with the resource id of its type text. The class is held by address because
// the GUID constants live for the whole program.
struct RouteDeviceRow {
  const GUID* clsid;
  UINT typeText;
};
// Classes with no row here get neither a type text nor a serial number. A new row whose class is
// not one of the first two is read through the portable device template in RouteMapDeviceType, so
// its settings must have that layout.
constexpr RouteDeviceRow kRouteDevices[] = {
    {&CLSID_CollectorPCX45, 920},   {&CLSID_CollectorPCX25, 940},   {&CLSID_CollectorDRK210, 4000},
    {&CLSID_CollectorDRK220, 4001}, {&CLSID_CollectorDRK740, 4002},
};

}  // namespace

// ---- header texts ----

HRESULT RouteMapPlantPath(IObjectContainer* c, const OBJID& device, QString* path) {
  // Clearing first means that every early return leaves a defined, possibly empty path. S_FALSE is
  // kept for a null container; a device with no plant or root above it still gives S_OK.
  path->clear();
  if (!c) return S_FALSE;
  OBJID plant = INVALID_OBJID, root = INVALID_OBJID;
  if (c->FindSubParent(&device, &CLSID_PlantNode, nullptr, &plant) != S_OK) return S_OK;
  if (c->FindSubParent(&plant, &CLSID_PlantRootNode, nullptr, &root) != S_OK) return S_OK;
  // The walk climbs from the plant and stops before the root, putting each name in front of what
  // is already there. A plant "Mill" inside a node "North" directly under the root gives
  // "North\Mill".
  OBJID current = plant;
  // Bounded by the depth a tree can have, so that a broken parent chain cannot loop.
  for (int depth = 0; depth < 256 && current != root; ++depth) {
    QString name;
    // An unreadable name ends the walk, and the lower part of the path already gathered is kept
    // and printed.
    if (!ReadObjectName(c, current, &name)) break;
    *path = path->isEmpty() ? name : name + QLatin1Char('\\') + *path;
    OBJID parent = INVALID_OBJID;
    if (FAILED(c->GetParent(&current, &parent))) break;
    current = parent;
  }
  return S_OK;
}

HRESULT RouteMapShopName(IObjectContainer* c, const OBJID& device, QString* name) {
  name->clear();
  if (!c) return S_FALSE;
  OBJID shop = INVALID_OBJID;
  GUID clsid{};
  // The class of the object found is checked as well, so a name is read only from a real segment
  // node. In all other cases the name stays empty and the result is still S_OK.
  if (c->FindSubParent(&device, &CLSID_SegmentNode, nullptr, &shop) == S_OK &&
      SUCCEEDED(c->GetObjectClass(&shop, &clsid)) && clsid == CLSID_SegmentNode)
    ReadObjectName(c, shop, name);
  return S_OK;
}

// Finds the device class in kRouteDevices, then reads the serial number from the template
// belonging to that class. The type is set before storage is opened, so a later failure still
// leaves the type filled. The serial text is written only at the very end; no earlier return
// touches it.
HRESULT RouteMapDeviceType(IObjectContainer* c, const OBJID& device, QString* type, QString* serial) {
  type->clear();
  if (!c) return S_FALSE;
  GUID clsid{};
  if (FAILED(c->GetObjectClass(&device, &clsid))) return S_OK;
  const RouteDeviceRow* row = nullptr;
  for (const RouteDeviceRow& r : kRouteDevices)
    if (*r.clsid == clsid) row = &r;
  // An unlisted class is not an error: the type is empty and the caller sees S_OK.
  if (!row) return S_OK;
  *type = resText(row->typeText);
  qx::ComPtr<IDataStorage> storage;
  HRESULT hr = c->OpenObject(&device, nullptr, IID_IDataStorage, storage.put_void(), 0);
  if (FAILED(hr)) return hr;
  if (!storage) return E_NOINTERFACE;
  LONG number = 0;
  // Each class keeps its number behind a different template interface. A failed query returns its
  // own error code, while a template without data returns S_FALSE.
  if (clsid == CLSID_CollectorPCX45) {
    qx::ComPtr<IPCX45Template> t;
    if (FAILED(hr = storage->GetDataTemplate(IID_IPCX45Template, t.put_void()))) return hr;
    if (!t || !t->GetPtr()) return S_FALSE;
    number = t->GetPtr()->SerialNumber;
  } else if (clsid == CLSID_CollectorPCX25) {
    qx::ComPtr<IPCX25Template> t;
    if (FAILED(hr = storage->GetDataTemplate(IID_IPCX25Template, t.put_void()))) return hr;
    if (!t || !t->GetPtr()) return S_FALSE;
    number = t->GetPtr()->SerialNumber;
  } else {
    qx::ComPtr<IQXPLPortableDevTemplate3> t;
    if (FAILED(hr = storage->GetDataTemplate(IID_IQXPLPortableDevTemplate3, t.put_void()))) return hr;
    // The portable devices expose raw settings bytes and no typed record. The number is copied out
    // with memcpy so that the byte block needs no particular alignment.
    const BYTE* settings = t ? t->GetSettings() : nullptr;
    if (!settings) return S_FALSE;
    std::memcpy(&number, settings + sizeof(LONG), sizeof(LONG));  // the record's second value
  }
  *serial = resText(IDS_ROUTE_SERIAL) + QLatin1Char(' ') + QString::number(number);
  return S_OK;
}

// An empty result means there is no route at all, whereas a route with an empty name still prints
// the pair of quotation marks.
QString RouteMapTitle(const QString& routeName, bool hasRoute) {
  return hasRoute ? QStringLiteral("\u00AB") + routeName + QStringLiteral("\u00BB") : QString();
}

// The resource text carries printf placeholders, which are filled here by position. With a text
// such as "%s, %02d:%02d" at five past nine, the result is the short system date followed by ",
// 09:05". A placeholder that the text lacks is simply skipped.
QString RouteMapDateLine(const QDateTime& now) {
  const QString date = QLocale::system().toString(now.date(), QLocale::ShortFormat);
  QString text = resText(IDS_ROUTE_CREATED);
  text.replace(QStringLiteral("%s"), date);
  // Both time placeholders become the same marker, so they cannot be filled by one arg() call on
  // the whole text: that would put the hour in both places. Once the first marker is replaced, the
  // next search finds the second.
  text.replace(QStringLiteral("%02d"), QStringLiteral("%1"));
  // The two numbers in turn: hour, then minute.
  const int first = text.indexOf(QStringLiteral("%1"));
  if (first >= 0) text.replace(first, 2, QStringLiteral("%2").arg(now.time().hour(), 2, 10, QLatin1Char('0')));
  const int second = text.indexOf(QStringLiteral("%1"));
  if (second >= 0) text.replace(second, 2, QStringLiteral("%2").arg(now.time().minute(), 2, 10, QLatin1Char('0')));
  return text;
}

// ---- building the records ----

struct TRouteMapBuilder::Impl {
  // Plain pointers without a reference of their own: the container and the model list must outlive
  // the builder. The list may be null, and every transducer then prints as the standard one.
  IObjectContainer* container;
  const TPointTrsModelList* models;
  // Kept apart from the pointer so that a failed read is remembered too and is not tried again for
  // every point.
  bool directionsRead = false;
  qx::ComPtr<IODRefDataDescShortSymbol> directions;
  // The comparison is a function pointer, so it has to be given here; a default-built map would
  // hold a null one and crash on the first lookup.
  std::map<OBJID, QString, bool (*)(const OBJID&, const OBJID&)> machineNames{qx::objidLess};

  // Loads the direction table on first use and returns null if it cannot be had. Callers must test
  // for that.
  IODRefDataDescShortSymbol* directionTable() {
    if (!directionsRead) {
      directionsRead = true;
      IUnknown* unk = container;
      if (FAILED(mes_device::QueryRefTable(&unk, REFDATA_DIRECTION_TYPES, nullptr, directions.put_void())))
        directions.reset();
    }
    return directions.get();
  }
  // Searches the list in order and takes the first entry with the id. The all-ones id is ruled out
  // beforehand, so it cannot match a list entry whose own id is -1.
  QString transducerName(ULONG modelId) const {
    // A model the page's list lacks is stored as "no model" with the route: it prints as the
    // standard transducer, as -1 does, never as another model's name.
    if (modelId != 0xFFFFFFFFu && models)
      for (size_t i = 0; i < models->Count(); ++i)
        if (const tagPointTrsModel* m = models->At(i); m && static_cast<ULONG>(m->nModelId) == modelId)
          return QString::fromStdU16String(m->sName);
    return resText(IDS_ROUTE_STANDARD_TRS);
  }
};

TRouteMapBuilder::TRouteMapBuilder(IObjectContainer* container, const TPointTrsModelList* models)
    : d_(std::make_unique<Impl>()) {
  d_->container = container;
  d_->models = models;
}

// Defined here because the unique_ptr needs the complete Impl type to delete it.
TRouteMapBuilder::~TRouteMapBuilder() = default;

// Joins point number, direction short name and text code with single spaces: number 3, direction
// "V" and text "A" give "3 V A". Both templates must be readable, otherwise the code is empty.
QString TRouteMapBuilder::PointCode(const OBJID& point) {
  IObjectContainer* c = d_->container;
  qx::ComPtr<IDataStorage> storage;
  qx::ComPtr<IPointTemplate> pt;
  qx::ComPtr<IPtLinkTemplate> link;
  if (!c || FAILED(c->OpenObject(&point, nullptr, IID_IDataStorage, storage.put_void(), 0)) || !storage ||
      FAILED(storage->GetDataTemplate(IID_IPointTemplate, pt.put_void())) || !pt ||
      FAILED(storage->GetDataTemplate(IID_IPtLinkTemplate, link.put_void())) || !link || !pt->GetPtr() ||
      !link->GetPtr())
    return {};
  QString code;
  // Adds a space only if the code does not already end in one. An unknown direction is appended as
  // an empty part and leaves a trailing space, so the text code that follows still gets one
  // separator, not two.
  auto append = [&code](const QString& part) {
    if (!code.isEmpty() && !code.endsWith(QLatin1Char(' '))) code += QLatin1Char(' ');
    code += part;
  };
  const LONG number = link->GetPtr()->point_number;
  // Points without a positive number show "#" in its place, so the code never starts with the
  // direction.
  code = number > 0 ? QString::number(number) : QStringLiteral("#");
  if (IODRefDataDescShortSymbol* table = d_->directionTable()) {
    // The row is checked against the table size before use, so an id that yields a row out of
    // range gives no name and no bad access.
    const ULONG row = table->FindId(pt->GetPtr()->direction_type_id);
    const LPCWSTR name = row < table->GetCount() ? table->GetShort(row) : nullptr;
    append(name ? QString::fromUtf16(reinterpret_cast<const char16_t*>(name)) : QString());
  }
  const LPCWSTR text = pt->GetTextCode();
  const QString textCode = text ? QString::fromUtf16(reinterpret_cast<const char16_t*>(text)) : QString();
  // A text code of exactly one space counts as no code and is left out.
  if (textCode != QStringLiteral(" ")) append(textCode);
  return code;
}

// Walks the grid's elements, their points and each point's channels, appending to data without
// clearing it first. Whatever cannot be read is skipped, and the result is S_OK even when nothing
// was added.
HRESULT TRouteMapBuilder::Build(IRigEditorGrid* grid, TRouteReportData& data) {
  IObjectContainer* c = d_->container;
  if (!grid || !c) return S_OK;
  qx::ComPtr<IElementArray> elements;
  LONG elementCount = 0;
  if (FAILED(grid->GetElementsArray(elements.put())) || !elements || FAILED(elements->GetSize(&elementCount)))
    return S_OK;
  // A new record starts whenever the machine differs from that of the previous point, so grid
  // order is kept: machines A, A, B, A give three records, two of them for A.
  OBJID currentMachine = INVALID_OBJID;
  // Points at an object owned by a unique_ptr in data, so it stays valid when the vector grows.
  TMashineReportData* record = nullptr;
  // Counts points across all machines of one call; it is not restarted for each record.
  int32_t running = 0;
  for (LONG e = 0; e < elementCount; ++e) {
    qx::ComPtr<IElement> element;
    qx::ComPtr<IPointArray> points;
    LONG pointCount = 0;
    if (FAILED(elements->GetAt(e, element.put())) || !element || FAILED(element->GetPoints(points.put())) || !points ||
        FAILED(points->GetSize(&pointCount)))
      continue;
    for (LONG p = 0; p < pointCount; ++p) {
      qx::ComPtr<IPoint> point;
      if (FAILED(points->GetAt(p, point.put())) || !point) continue;
      RoutePointKey key;
      // Only S_OK is accepted here, so a success code such as S_FALSE also skips the point.
      if (ReadRoutePointKey(point.get(), &key) != S_OK) continue;
      const OBJID& id = key.row;
      OBJID machine = INVALID_OBJID;
      if (c->FindSubParent(&id, &CLSID_MachineNode, nullptr, &machine) != S_OK) continue;
      QString machineName;
      // Many points share a machine, so its name is read once. A failed read is not cached and is
      // tried again at the next point of that machine.
      auto cached = d_->machineNames.find(machine);
      if (cached != d_->machineNames.end()) {
        machineName = cached->second;
      } else {
        if (!ReadObjectName(c, machine, &machineName)) continue;
        d_->machineNames.emplace(machine, machineName);
      }
      QString pointName;
      if (!ReadObjectName(c, id, &pointName)) continue;
      // A key as long as two object ids stands for a pair of points, printed as "first + second".
      // If the second name cannot be read, the whole point is dropped.
      if (key.length == 2 * sizeof(OBJID)) {
        QString second;
        if (!ReadObjectName(c, key.channel[1], &second)) continue;
        pointName += QStringLiteral(" + ") + second;
      }
      // The record is created only after every check that can skip the point, so a skipped point
      // neither opens a machine record nor uses up a number.
      if (!record || machine != currentMachine) {
        currentMachine = machine;
        data.push_back(std::make_unique<TMashineReportData>());
        record = data.back().get();
        record->Name = machineName;
      }
      QString elementName;
      OBJID elementId = INVALID_OBJID;
      // The element name is optional: without one the point is still listed, with that column
      // blank.
      if (c->FindSubParent(&id, &CLSID_ElemModelNode, nullptr, &elementId) == S_OK) ReadObjectName(c, elementId, &elementName);
      // At most two rows per point, which also keeps the index into the channel ids at 0 or 1.
      for (ULONG ch = 0; ch < key.channels && ch < 2; ++ch) {
        auto row = std::make_unique<TPointReportData>();
        // Only the first channel's row carries the number and the name. The second gets 0, which
        // the values band prints as blank, so a two-channel point reads as one entry over two
        // lines.
        row->number = ch == 0 ? ++running : 0;
        if (ch == 0) row->pointName = pointName;
        row->code = PointCode(key.channel[ch]);
        row->channel = static_cast<int32_t>(ch + 1);
        qx::ComPtr<ITransducer> trs;
        // A channel without a transducer still gets its row, with code and channel number but no
        // transducer, serial or element text. It also ends the point, so no later channel is
        // listed.
        if (FAILED(point->Transducer(ch, trs.put())) || !trs) {
          record->points.push_back(std::move(row));
          break;
        }
        // Preset to "no model", so that if the call fails without setting it, the standard
        // transducer's name is printed.
        ULONG model = 0xFFFFFFFFu;
        trs->get_ModelID(&model);
        row->transducer = d_->transducerName(model);
        qx::Bstr serial;
        if (SUCCEEDED(trs->get_SerialNumber(serial.put()))) row->serialNumber = QString::fromStdU16String(std::u16string(serial.view()));
        row->element = elementName;
        record->points.push_back(std::move(row));
      }
    }
  }
  return S_OK;
}

// ---- the layout ----

namespace {

// Fonts are given by their pixel height; the engine draws point sizes at 96 per inch.
QFont routeMapFont(int pixelHeight, bool bold = false) {
  QFont f(QStringLiteral("Times New Roman"));
  // 72 points over 96 pixels is 0.75, so a height of 17 becomes 12.75 points.
  f.setPointSizeF(pixelHeight * 0.75);
  f.setBold(bold);
  return f;
}

// The x positions of the six lines between the seven columns. Both the drawn lines and fitCaptions
// use them, but the value labels have their own positions in the constructor's column table, so a
// moved line needs a matching change there.
constexpr int kRouteMapLines[] = {47, 366, 454, 512, 633, 719};

}  // namespace

// The band, label and image pointers refer to objects created through the form's report and are
// not deleted here.
struct TCollectorRouteReportForm::Impl {
  Band* title = nullptr;
  Band* childTitle = nullptr;
  StringsBand* start = nullptr;
  Band* machine = nullptr;
  Band* space = nullptr;
  Band* caption = nullptr;
  StringsBand* values = nullptr;
  Band* summary = nullptr;
  Band* closing = nullptr;
  qx::report::Image* logo = nullptr;
  QImage englishLogo;
  std::map<QString, Label*> labels;
  std::vector<std::pair<Label*, int>> captions;  // the table's column captions, left to right, and their lefts

  // A caption that would run into the next column's line moves left, centred in its column, and
  // one wider than its column is set smaller until it fits (the English captions are wider than
  // the Russian ones the columns were drawn for).
  void fitCaptions() {
    for (size_t i = 0; i < captions.size(); ++i) {
      Label& l = *captions[i].first;
      // The usable width lies two units inside the lines on either side; the first column starts
      // from 0 and the last ends at 1047.
      const int from = (i == 0 ? 0 : kRouteMapLines[i - 1]) + 2;
      const int to = (i < std::size(kRouteMapLines) ? kRouteMapLines[i] : 1047) - 2;
      const int designed = captions[i].second;
      // Starting again from the designed size lets a repeated call enlarge captions that an
      // earlier, longer text had shrunk.
      l.labelFont = routeMapFont(17, true);
      // Stops at 9 even if the text is still too wide, so a very long caption can overrun its
      // column.
      for (int px = 16; px >= 9 && l.textWidth() > to - from; --px) l.labelFont = routeMapFont(px, true);
      const int w = l.textWidth();
      // In the channel column the range is 456 to 510 and the designed left is 459. A width of 50
      // ends at 509 and stays put; a width of 52 would end at 511, so it is centred at 457. A
      // caption wider than the column starts at its left limit.
      l.geometry.moveLeft(designed + w <= to ? designed : std::max(from, from + (to - from - w) / 2));
    }
  }

  // Adds a label to the band and registers it by name, which is how SetCaptions and the print
  // handlers find it again. Names must be unique over the whole form, since a repeated one would
  // replace the earlier entry.
  Label& label(Band& b, const char* name, QRect geometry, int height, bool bold = false,
               Qt::Alignment align = Qt::AlignLeft) {
    Label& l = b.add<Label>(QString::fromLatin1(name));
    l.geometry = geometry;
    l.labelFont = routeMapFont(height, bold);
    l.alignment = align | Qt::AlignVCenter;
    labels[l.name] = &l;
    return l;
  }
  void lines(Band& b) {
    for (int x : kRouteMapLines) {
      auto& s = b.add<Shape>();
      s.kind = Shape::Kind::VerticalLine;
      // Three units wide so that the line's centre falls on x. The height equals that of the
      // caption and values bands and must change with them.
      s.geometry = QRect(x - 1, 0, 3, 24);
    }
  }
};

// Builds the fixed layout only. Texts come from SetCaptions and the route's contents from
// AttachHandlers.
TCollectorRouteReportForm::TCollectorRouteReportForm() : d_(std::make_unique<Impl>()) {
  qx::report::Report& r = report_;
  r.paper = QPageSize(QPageSize::A4);
  r.orientation = QPageLayout::Landscape;
  // A4 on its side is 297 mm wide; less two margins of 10 mm that leaves 277 mm, or about 1047
  // units at 96 per inch, the right edge the column positions are laid out for.
  r.leftMarginMm = r.topMarginMm = r.rightMarginMm = r.bottomMarginMm = 10;
  r.defaultFont = routeMapFont(17);
  r.printFirstPageHeader = true;
  r.printLastPageFooter = true;
  // Together with the handlers that switch off the table bands, this lets a map without any
  // machines still print its header and closing block.
  r.printIfEmpty = true;
  Impl& d = *d_;

  d.title = &r.addBand(BandKind::Title, QStringLiteral("TitleBand"));
  d.title->height = 11;
  d.title->frame.sides = Frame::All;
  d.childTitle = &d.title->child(QStringLiteral("ChildTitleBand"));
  d.childTitle->height = 128;
  Band& h = *d.childTitle;
  d.label(h, "CollectorMapLabel", QRect(8, 5, 1033, 24), 19, false, Qt::AlignHCenter);
  d.label(h, "CollectorLabel", QRect(8, 30, 369, 20), 15, false, Qt::AlignRight);
  d.label(h, "CollectorNameLabel", QRect(384, 30, 245, 20), 15, true);
  d.label(h, "CollectorSerNumLabel", QRect(633, 30, 305, 20), 15);
  d.label(h, "DateLabel", QRect(8, 53, 1033, 18), 13, false, Qt::AlignHCenter);
  d.label(h, "PlantLabel", QRect(0, 73, 90, 18), 15).autoSize = true;
  d.label(h, "PlantNameLabel", QRect(91, 73, 900, 18), 15, true).autoSize = true;
  d.label(h, "SegmentLabel", QRect(0, 89, 90, 18), 15).autoSize = true;
  d.label(h, "SegmentNameLabel", QRect(91, 88, 900, 18), 15, true).autoSize = true;
  d.label(h, "RouteLabel", QRect(464, 108, 66, 18), 15).autoSize = true;
  d.label(h, "RouteNameLabel", QRect(532, 108, 400, 18), 15, true).autoSize = true;

  d.start = &r.addStringsBand(QStringLiteral("StartTableStringsBand"));
  d.start->height = 11;
  d.start->frame.sides = Frame::Top;
  // The machine line, the gap and the column captions hang one below another from the start band,
  // so they are repeated for every machine.
  d.machine = &d.start->child(QStringLiteral("MashineChildBand"));
  d.machine->height = 26;
  d.label(*d.machine, "MashineLabel", QRect(3, 6, 52, 17), 13);
  d.label(*d.machine, "MashineNameLabel", QRect(57, 6, 900, 17), 17, true);
  d.space = &d.machine->child(QStringLiteral("SpaceChildBand"));
  d.space->height = 11;
  d.caption = &d.space->child(QStringLiteral("CaptionChildBand"));
  d.caption->height = 24;
  d.caption->frame.sides = Frame::Top | Frame::Left | Frame::Right;
  struct Column {
    const char* caption;
    int captionLeft;
    const char* value;
    int left, width;
    Qt::Alignment align;
  };
  // Must stay in left-to-right order: fitCaptions matches the n-th caption with the n-th gap
  // between the lines.
  const Column columns[] = {
      {"NumberCaptionLabel", 15, "NumberLabel", 6, 35, Qt::AlignHCenter},
      {"PointCaptionLabel", 176, "PointLabel", 50, 311, Qt::AlignLeft},
      {"CodeCaptionLabel", 398, "CodeLabel", 371, 81, Qt::AlignLeft},
      {"ChannelCaptionLabel", 459, "ChannelLabel", 457, 49, Qt::AlignHCenter},
      {"Transducer1CaptionLabel", 546, "Transducer1Label", 520, 113, Qt::AlignLeft},
      {"SerNumCaptionLabel", 652, "SerNumLabel", 640, 75, Qt::AlignLeft},
      {"ElementCaptionLabel", 847, "ElementLabel", 724, 317, Qt::AlignLeft},
  };
  // Made subordinate to the start band, so the point rows print under their machine; the start
  // band's handler refills them each time.
  d.values = &r.addStringsBand(QStringLiteral("ValuesStringsBand"), d.start);
  d.values->height = 24;
  d.values->frame.sides = Frame::All;
  for (const Column& col : columns) {
    Label& caption = d.label(*d.caption, col.caption, QRect(col.captionLeft, 2, 200, 20), 17, true);
    caption.autoSize = true;
    d.captions.emplace_back(&caption, col.captionLeft);
    d.label(*d.values, col.value, QRect(col.left, 2, col.width, 20), 17, false, col.align);
  }
  d.lines(*d.caption);
  d.lines(*d.values);

  d.summary = &r.addBand(BandKind::Summary, QStringLiteral("QRBand1"));
  d.summary->height = 11;
  d.closing = &d.summary->child(QStringLiteral("ChildBand1"));
  d.closing->height = 82;
  d.closing->frame.sides = Frame::All;
  d.logo = &d.closing->add<qx::report::Image>(QStringLiteral("KelvoraImage"));
  d.logo->geometry = QRect(2, 2, 89, 79);
  d.logo->stretch = true;
  d.logo->image = inspLogo(false);
  d.englishLogo = inspLogo(true);
  d.label(*d.closing, "QRLabel9", QRect(96, 24, 948, 18), 13, false, Qt::AlignHCenter);
  d.label(*d.closing, "QRLabel10", QRect(96, 48, 948, 18), 13, false, Qt::AlignHCenter);
  // 1033 is the language id of US English. The choice is made once, at construction, so a later
  // language change does not swap the logo.
  if (TResLoader().Language() == 1033) d.logo->image = d.englishLogo;
}

TCollectorRouteReportForm::~TCollectorRouteReportForm() = default;

// Returns null for an unknown name. SetCaptions tests for that but the print handlers do not, so a
// label renamed in the constructor must be renamed in them as well.
Label* TCollectorRouteReportForm::label(const char* name) const {
  auto it = d_->labels.find(QString::fromLatin1(name));
  return it == d_->labels.end() ? nullptr : it->second;
}

const QImage& TCollectorRouteReportForm::logo() const { return d_->logo->image; }

void TCollectorRouteReportForm::SetCaptions() {
  const std::pair<const char*, UINT> captions[] = {
      {"CollectorMapLabel", IDS_ROUTE_MAP},  {"CollectorLabel", IDS_ROUTE_MAP_FOR}, {"PlantLabel", 10620},
      {"SegmentLabel", 10621},               {"RouteLabel", 17100},                 {"MashineLabel", 10622},
      {"NumberCaptionLabel", 15036},         {"PointCaptionLabel", 12033},          {"CodeCaptionLabel", 17002},
      {"ChannelCaptionLabel", 17118},        {"Transducer1CaptionLabel", 12049},    {"SerNumCaptionLabel", 17116},
      {"ElementCaptionLabel", 12021},        {"QRLabel9", IDS_ROUTE_SOFTWARE},      {"QRLabel10", IDS_ROUTE_MAKER},
  };
  for (const auto& [name, id] : captions)
    if (Label* l = label(name)) l->caption = resText(id);
  // Has to come last, because it measures the texts just set.
  d_->fitCaptions();
}

// The handlers keep the two pointers as given and read them only while printing, so header and
// data must outlive every print or preview of this form. Control runs from the header band, which
// lists the machines, to the start band, which lists that machine's points, to the values band,
// which fills one row.
void TCollectorRouteReportForm::AttachHandlers(const TRouteMapHeader* header, const TRouteReportData* data) {
  Impl& d = *d_;
  report_.beforePrint = [this](qx::report::Report& r) {
    // Frame lines are drawn two units wide on screen and one on paper; this is set anew at each
    // run because the same form serves both.
    const int width = r.isPreview() ? 2 : 1;
    for (Band* b : {static_cast<Band*>(d_->start), d_->caption, static_cast<Band*>(d_->values), d_->closing})
      b->frame.width = width;
    return true;
  };
  d.childTitle->beforePrint = [this, header](Band&, bool&) {
    // Without a header the labels keep whatever captions they had.
    if (!header) return;
    label("PlantNameLabel")->caption = header->plantPath;
    label("SegmentNameLabel")->caption = header->shopName;
    label("CollectorNameLabel")->caption = header->deviceType;
    label("CollectorSerNumLabel")->caption = header->serialNumber;
    label("RouteNameLabel")->caption = header->routeTitle;
    // Taken at print time, so the line shows when the map was printed and not when its data was
    // built.
    label("DateLabel")->caption = RouteMapDateLine(Now());
    // A plant path or shop name longer than the line ends in an ellipsis at the band's right side
    // instead of running off the page.
    for (const char* n : {"PlantNameLabel", "SegmentNameLabel"}) {
      Label* l = label(n);
      // The room runs from the label's own left side to the band's right edge. A text that fits
      // keeps its automatic size; otherwise the label is fixed to that width.
      const int room = report_.bandWidth() - l->geometry.left();
      l->autoSize = l->textWidth() < room;
      if (!l->autoSize) l->geometry.setWidth(room);
    }
    Label* route = label("RouteLabel");
    Label* name = label("RouteNameLabel");
    // Both widths are measured from the new texts before anything is placed, as the centring below
    // depends on them.
    for (Label* l : {route, name}) l->geometry.setWidth(l->textWidth());
    const int mapWidth = label("CollectorMapLabel")->geometry.width();
    // A title too long for the line starts at its left side and ends in an ellipsis at its right.
    const int room = mapWidth - route->geometry.width() - 5;
    name->autoSize = name->geometry.width() <= room;
    if (!name->autoSize) name->geometry.setWidth(std::max(0, room));
    // Centres the word and the title as one block with a gap of 5. With widths 66 and 200 on a
    // line of 1033, the block starts at 516 - 135 = 381 and the title at 452. A title cut to the
    // room of 962 fills the line and starts the block at 0.
    route->geometry.moveLeft(mapWidth / 2 - (route->geometry.width() + name->geometry.width() + 5) / 2);
    name->geometry.moveLeft(route->geometry.left() + route->geometry.width() + 5);
  };
  d.childTitle->afterPrint = [this, data](Band&, bool) {
    Impl& i = *d_;
    // The list is rebuilt after each header, before the start band is reached, so printing after a
    // preview does not list the machines twice.
    i.start->items.clear();
    const bool any = data && !data->empty();
    for (Band* b : {static_cast<Band*>(i.start), i.machine, i.caption, static_cast<Band*>(i.values)}) b->enabled = any;
    if (!data) return;
    // Each item carries the machine's index, which currentMachine turns back into a record.
    for (size_t m = 0; m < data->size(); ++m) i.start->items.push_back({(*data)[m]->Name, QVariant::fromValue(static_cast<qulonglong>(m))});
  };
  // Captures by value, so the handlers below can hold copies after this function returns. It gives
  // null when there is no current item or the index is out of range.
  auto currentMachine = [this, data]() -> const TMashineReportData* {
    const qx::report::StringsItem* item = d_->start->currentItem();
    if (!item || !data) return nullptr;
    const auto m = item->object.toULongLong();
    return m < data->size() ? (*data)[m].get() : nullptr;
  };
  d.start->afterPrint = [this, currentMachine](Band&, bool) {
    // Cleared even if no machine is found, so the previous machine's points are never printed
    // under this one.
    d_->values->items.clear();
    if (const TMashineReportData* m = currentMachine())
      for (size_t p = 0; p < m->points.size(); ++p)
        d_->values->items.push_back({m->points[p]->pointName, QVariant::fromValue(static_cast<qulonglong>(p))});
  };
  d.machine->beforePrint = [this, currentMachine](Band&, bool&) {
    const TMashineReportData* m = currentMachine();
    label("MashineNameLabel")->caption = m ? m->Name : QString();
  };
  d.values->beforePrint = [this, currentMachine](Band& b, bool&) {
    const TMashineReportData* m = currentMachine();
    const qx::report::StringsItem* item = d_->values->currentItem();
    if (!m || !item) return;
    const auto index = item->object.toULongLong();
    if (index >= m->points.size()) return;
    const TPointReportData& row = *m->points[index];
    // Every row draws its top line, so only the machine's last row needs a bottom one; drawing
    // both everywhere would double the inner lines. With three rows, index 2 gives 3 >= 3 and
    // closes the table.
    const bool last = d_->values->currentIndex() + 1 >= static_cast<int>(d_->values->items.size());
    b.frame.sides = Frame::Top | Frame::Left | Frame::Right | (last ? Frame::Bottom : 0);
    label("NumberLabel")->caption = row.number ? QString::number(row.number) : QString();
    label("PointLabel")->caption = row.pointName;
    label("CodeLabel")->caption = row.code;
    label("ChannelLabel")->caption = QString::number(row.channel);
    label("Transducer1Label")->caption = row.transducer;
    label("SerNumLabel")->caption = row.serialNumber;
    label("ElementLabel")->caption = row.element;
  };
}

// ---- the preview class ----

RouteMapCloseWait& routeMapCloseWait() {
  // One shared setting, returned by reference, so a caller's change applies to later waits.
  static RouteMapCloseWait w;
  return w;
}

// Lets the event loop run in short rounds until the printer is idle or the limit is reached, and
// returns whether it is idle. Other events are handled meanwhile, so callers must expect their own
// handlers to run before this returns.
bool WaitRouteMapIdle(qx::report::ReportPrinter& printer, int* polls) {
  // A copy, so a change made by an event during the wait does not alter the wait in progress.
  const RouteMapCloseWait wait = routeMapCloseWait();
  // At least 1, otherwise a zero interval would never advance the count and the limit would not
  // end the loop.
  const int poll = std::max(1, wait.pollMs);
  int rounds = 0;
  // Counts nominal intervals, not measured time: an interval of 50 with a limit of 120 gives at
  // most three rounds. A limit of zero returns at once.
  for (int waited = 0; printer.busy() && waited < wait.limitMs; waited += poll) {
    QEventLoop loop;
    QTimer::singleShot(poll, &loop, &QEventLoop::quit);
    loop.exec();
    ++rounds;
  }
  if (polls) *polls = rounds;
  return !printer.busy();
}

// host() runs here before the base class is constructed, so it must not use any state of the
// object.
TQRCollectorRoutePreviewInterface::TQRCollectorRoutePreviewInterface(QObject* owner, IObjectContainer* container)
    : TPreviewInterface(host(), owner, container) {}

qx::report::PreviewHost& TQRCollectorRoutePreviewInterface::host() {
  // One host is shared by all previews of this class; it is created on first use and lives until
  // the program ends.
  static qx::report::PreviewHost h;
  return h;
}

}  // namespace pageviewers
