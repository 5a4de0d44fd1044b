// The portable collector objects (see collector.h).
#include "collector.h"

#include <cstring>

#include "FieldUnits/adapter.h"
#include "FieldUnits/converters.h"
#include "ValueObjects/ValueObjects.h"
#include "ZeltDict_HandBooks/ZeltDict_HandBooks.h"
#include "ZeltValueObjects/IMarshaledObject.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qx/textfit.h"
#include "qx/resource.h"
#include "qxbasecf/contobjt.h"  // AnswerInterface
#include "qxclass/classids.h"
#include "qxcollectors/collectors.h"
#include "qxcont/objcont.h"
#include "qxdbobj/dbservices.h"
#include "qxfw/conthelper.h"
#include "qxutilcls/textcoder.h"

namespace fuclass {
namespace {

// Structured storage opens a child stream only with exclusive sharing, so this one mode serves
// reading, writing and creating in Streams.
constexpr DWORD kStreamMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;  // 0x12
constexpr DWORD kNameChars = 256;                                     // longest name in the lists
constexpr ULONG kUnitSystem1 = 102, kUnitSystem2 = 112;

// One row per collector class. The type code is written to the description and later selects the
// converter again, and the last text is the base of the stream names. Changing either for an
// existing model breaks stored objects: Load would look for streams that are not there, or
// GetConverter would find no match.
const TCollectorModel kModels[] = {
    {&CLSID_CollectorDRK210, 9, &CLSID_QXPLPortableDevDRK2x0_Converter, 1, 0, 0, 0, u"BITMAP_DRK210",
     u"CollectorDRK210Stream"},
    {&CLSID_CollectorDRK220, 10, &CLSID_QXPLPortableDevDRK2x0_Converter, 1, 1, 0, 0, u"BITMAP_DRK220",
     u"CollectorDRK220Stream"},
    {&CLSID_CollectorDRK740, 11, &CLSID_QXPLPortableDevDRK740_Converter, 2, 1, 1, 1, u"BITMAP_DRK740",
     u"CollectorDRK740Stream"},
};

using fieldunits::getFloat;
using fieldunits::getLong;
using fieldunits::getText;
using fieldunits::setFloat;
using fieldunits::setLong;
using fieldunits::setText;

// A text value of the import; false when the key is absent or of another kind.
bool readString(ITextDecoder* dec, LPCWSTR key, std::u16string& out) {
  // Only S_OK counts as a value. On any other result the output is left alone, so the caller keeps
  // what it had.
  qx::WStringHolder value;
  if (dec->GetValueString(key, value.get()) != S_OK) return false;
  out = value.text();
  return true;
}

// One entry of a list: a container object reference holding the object's identity and its name.
HRESULT addEntry(IObjectContainer* c, IZeltCommon_ObjectRefArray* list, const OBJID& id) {
  // One unit more than the list keeps, to see whether the cut splits a surrogate pair.
  char16_t name[kNameChars + 2] = {};
  // The buffer has 258 units: 256 to keep, one to look at beyond the cut, and the terminator. A
  // name of 300 units ends up with 256, or with 255 when the cut would fall inside a surrogate
  // pair.
  HRESULT hr = c->GetObjectName(&id, kNameChars + 1, name, nullptr);
  if (FAILED(hr)) return hr;
  name[kNameChars + 1] = 0;
  name[qx::fittingLength(std::u16string_view(name), kNameChars)] = 0;
  qx::ComPtr<IQXPL_ValueObjects_ContainerObjectID> entry;
  hr = CoCreateInstance(CLSID_QXPL_ValueObjects_ContainerObjectID, nullptr, CLSCTX_INPROC_SERVER,
                        IID_IQXPL_ValueObjects_ContainerObjectID, entry.put_void());
  if (FAILED(hr)) return hr;
  // The entry joins the list before its identity and name are set. If a later step fails, an
  // unfinished entry stays in the list, so callers must return the error and not hand the list
  // out, as both do.
  hr = list->Add(entry.get());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IQXPL_ValueObjects_OBJID> objid;
  hr = CoCreateInstance(CLSID_QXPL_ValueObjects_OBJID, nullptr, CLSCTX_INPROC_SERVER, IID_IQXPL_ValueObjects_OBJID,
                        objid.put_void());
  if (FAILED(hr)) return hr;
  hr = objid->Set(id);
  if (FAILED(hr)) return hr;
  hr = entry->SetObject(objid.get());
  if (FAILED(hr)) return hr;
  qx::Bstr text(name);
  return entry->SetName(text.get());
}

// Both list methods start from this empty array, so a collector without routes or machines answers
// with an empty list and not with a null pointer.
HRESULT newList(qx::ComPtr<IZeltCommon_ObjectRefArray>& list) {
  return CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                          list.put_void());
}

}  // namespace

// The result points into the constant table: it stays valid for the life of the module and is not
// to be freed. An unknown class gives null, which makes InitObject fail.
const TCollectorModel* ModelOf(const CLSID& clsid) {
  for (const TCollectorModel& m : kModels)
    if (*m.clsid == clsid) return &m;
  return nullptr;
}

// Type codes 9 and 10 give the same converter and 11 gives the DRK-740 one; any other code gives
// null, which GetConverter treats as a failure.
const CLSID* ConverterOfType(ULONG typeCode) {
  for (const TCollectorModel& m : kModels)
    if (m.typeCode == typeCode) return m.converter;
  return nullptr;
}

// The two interfaces of this class are tried first, and everything else, IUnknown included, is
// left to the base class. A new interface of the collector has to be added here or clients cannot
// reach it.
HRESULT TCollectorDRKX::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (AnswerInterface(riid, IID_IDataStorage, static_cast<IDataStorage*>(this), ppv)) return S_OK;
  if (AnswerInterface(riid, IID_ICollectorDRKX, static_cast<ICollectorDRKX*>(this), ppv)) return S_OK;
  return TUnknownContainerObject::NondelegatingQueryInterface(riid, ppv);
}

// Brings the object up in a fixed order: base class, model, stream names, template, block
// pointers, and only then defaults or stored data. FillDefaults, Load and Save depend on all the
// earlier steps.
HRESULT TCollectorDRKX::InitObject(DWORD dwMode) {
  HRESULT hr = TUnknownContainerObject::InitObject(dwMode);
  if (FAILED(hr)) return hr;
  std::lock_guard lock(m_lock);
  const CREATEDATA_tag* data = GetCreationData();
  if (!data) return E_UNEXPECTED;
  // The class id the object was created with decides its model, not the type code in the stored
  // description. The pointer is set before FillDefaults, which uses it unchecked.
  m_pModel = ModelOf(data->clsid);
  if (!m_pModel) return E_FAIL;
  m_Streams[0] = m_pModel->streamName;
  // For a DRK-740 the three names are CollectorDRK740Stream, CollectorDRK740Stream2 and
  // CollectorDRK740Stream3.
  m_Streams[1] = m_Streams[0] + u"2";
  m_Streams[2] = m_Streams[0] + u"3";
  // The creation flag says that there is no private part, hence the inversion. The result governs
  // the private keys of the text export and import; Streams reads and writes the own storage
  // either way.
  m_bPrivate = (data->dwFlags & kNoPrivatePartFlag) == 0;
  // The template has to live in this process, because its blocks are read and written through raw
  // pointers.
  hr = CoCreateInstance(CLSID_QXPortableDevTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IQXPLPortableDevTemplate3,
                        m_pTemplate.put_void());
  if (FAILED(hr)) return hr;
  hr = m_pTemplate->QueryInterface(IID_IMarshaledObject, m_pMarshal.put_void());
  if (FAILED(hr)) return hr;
  NoteBlocks();
  // FillDefaults clears and writes the blocks without checking them, so a template that lacks one
  // is refused here.
  if (!m_pSettings || !m_pDescription || !m_pTransducers || !m_pUnitSensConf) return E_FAIL;
  // A new object is stored at once, so that the next open finds all five streams; Load fails if
  // one is missing. In a mode other than these three the template stays as it was created.
  if (dwMode == F_OPEN_CREATE) {
    hr = FillDefaults();
    if (SUCCEEDED(hr)) hr = Save();
  } else if (dwMode == F_OPEN_NORMAL || dwMode == F_OPEN_COPY) {
    hr = Load();
  }
  if (FAILED(hr)) return hr;
  NoteBlocks();
  // The DRK-2X0 collectors measure in one unit; the DRK-220 always has its transducer.
  if (m_pModel->typeCode == 9 || m_pModel->typeCode == 10) setLong(m_pSettings, layout::kUnitSens, kUnitSystem1);
  // These values are set again at every open, after the data was loaded or the defaults were
  // saved. A DRK-210 created under unit system 2 is first stored with 112 and then works with 102
  // in memory.
  if (m_pModel->typeCode == 10) setLong(m_pDescription, layout::kChannelsConf, 1);
  // Loading and the fixed values above are not edits, so the template starts out unchanged.
  m_pTemplate->SetChanged(0);
  return S_OK;
}

// The four pointers lead into memory owned by the template and are not released here. They have to
// be fetched again after each step that may replace its contents, such as a load or an Assign, or
// later writes could go to old blocks.
void TCollectorDRKX::NoteBlocks() {
  m_pSettings = m_pTemplate->GetSettings();
  m_pDescription = m_pTemplate->GetDescription();
  m_pTransducers = m_pTemplate->GetTransducers();
  m_pUnitSensConf = m_pTemplate->GetUnitSensConf();
}

HRESULT TCollectorDRKX::FillDefaults() {
  // Everything not set below stays zero, including the comment, the transducer texts and the last
  // three of the four software version numbers. The cleared description also matters for the type
  // name, which is copied in without a terminator.
  std::memset(m_pSettings, 0, qx::portable::kSettingsSize);
  std::memset(m_pDescription, 0, qx::portable::kDescriptionSize);
  std::memset(m_pTransducers, 0, qx::portable::kTransducersSize);
  *m_pUnitSensConf = 0;
  m_pTemplate->SetInspFilePath(nullptr);
  m_pTemplate->SetIsInspToFile(0);
  setLong(m_pSettings, layout::kVersion, 1);
  setLong(m_pSettings, layout::kSerial, 1);
  setLong(m_pSettings, layout::kSoftVer, 1);
  setFloat(m_pSettings, layout::kSens1, 1.0f);
  setFloat(m_pSettings, layout::kSens2, 1.0f);

  qx::ComPtr<IQX_SystemOfUnits> units;
  LONG system = 0;
  // There is no fallback unit: if the reference data cannot be reached or names a system other
  // than 1 or 2, the creation of the collector fails. System 1 gives 102 and system 2 gives 112.
  if (FAILED(QueryGlobalObject(CLSID_RefData, IID_IQX_SystemOfUnits, units.put_void())) || !units ||
      FAILED(units->GetCurrentSystem(&system)))
    return E_FAIL;
  if (system == 1) {
    setLong(m_pSettings, layout::kUnitSens, kUnitSystem1);
  } else if (system == 2) {
    setLong(m_pSettings, layout::kUnitSens, kUnitSystem2);
  } else {
    return E_FAIL;
  }

  const TCollectorModel& m = *m_pModel;
  setLong(m_pDescription, layout::kType, static_cast<LONG>(m.typeCode));
  // The class id is kept as raw bytes in the description. GetConverter compares it with the
  // converter that belongs to the type code, so the two fields must be written as a pair.
  std::memcpy(m_pDescription + layout::kConverter, m.converter, sizeof(CLSID));
  setLong(m_pDescription, layout::kChannels, static_cast<LONG>(m.channels));
  setLong(m_pDescription, layout::kChannelsConf, static_cast<LONG>(m.channelsConf));
  setLong(m_pDescription, layout::kChannelsTrsConf, static_cast<LONG>(m.channelsTrsConf));
  *m_pUnitSensConf = m.unitSensConf;
  // The field size is in bytes while setText counts UTF-16 units, hence the division by two.
  setText(m_pDescription, layout::kPicture, layout::kPictureBytes / 2, m.picture);
  std::memcpy(m_pDescription + layout::kAdapter, &CLSID_QXPL_PortDev_Adapter, sizeof(CLSID));

  // The model's name from the device handbook in the module's language; without the handbook the
  // name stays empty.
  qx::ComPtr<IZeltDict_HandBooks> books;
  // Each step of the lookup runs only if the one before succeeded, and no failure reaches the
  // return value, so a workstation without the handbook can still create collectors.
  if (SUCCEEDED(CoCreateInstance(CLSID_ZeltDict_HandBooks, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_HandBooks,
                                 books.put_void())) &&
      books && SUCCEEDED(books->Init(static_cast<LONG>(qx::resourceLanguage())))) {
    qx::ComPtr<IDispatch> disp;
    qx::ComPtr<IZeltDict_HandBook> book;
    qx::Bstr name;
    if (SUCCEEDED(books->getHandBook(EN_HANDBOOK_DEVICES, disp.put())) && disp &&
        SUCCEEDED(disp->QueryInterface(IID_IZeltDict_HandBook, book.put_void())) && book &&
        SUCCEEDED(book->getDescription(static_cast<LONG>(m.typeCode), name.put())) && name) {
      // Lengths here are in bytes: a name of 7 units copies 14 bytes, and one longer than the
      // field allows is cut to kDefaultTypeNameBytes.
      const size_t bytes = name.length() * 2 < layout::kDefaultTypeNameBytes ? name.length() * 2
                                                                              : layout::kDefaultTypeNameBytes;
      std::memcpy(m_pDescription + layout::kTypeName, name.get(), bytes);
    }
  }
  return S_OK;
}

// Loads or stores the template as five streams, two in the shared storage and three in the
// object's own. One table serves both directions, so a part is read from the same stream it was
// written to. The first failure ends the run, and parts already handled are not rolled back.
HRESULT TCollectorDRKX::Streams(bool bSave) {
  qx::ComPtr<ITemplateStreamPartsA> partsA;  // private parts: description, unit flag, inspections
  qx::ComPtr<ITemplateStreamPartsB> partsB;  // shared parts: settings, transducers
  HRESULT hr = m_pTemplate->QueryInterface(IID_ITemplateStreamPartsA, partsA.put_void());
  if (FAILED(hr)) return hr;
  hr = m_pTemplate->QueryInterface(IID_ITemplateStreamPartsB, partsB.put_void());
  if (FAILED(hr)) return hr;
  // attach takes over the reference that the call returns, so the storages are released on every
  // way out.
  auto shared = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_SHARED));
  auto own = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
  if (!shared || !own) return E_FAIL;

  // The functions capture nothing and so fit plain function pointers. The raw pointers in a row
  // are borrowed from the local smart pointers above, which outlive the table.
  struct Part {
    IStorage* storage;
    const std::u16string* name;
    HRESULT (*read)(IUnknown*, IStream*);
    HRESULT (*write)(IUnknown*, IStream*);
    IUnknown* parts;
  };
  // Each function casts the IUnknown back to the interface its row was filled from, so partsA and
  // partsB must stay with their own functions; a mixed row would call through the wrong method
  // table. Both storages use the first two names, which do not collide because the storages are
  // separate.
  const Part table[] = {
      {shared.get(), &m_Streams[0],
       [](IUnknown* p, IStream* s) { return static_cast<ITemplateStreamPartsB*>(p)->ReadBasePart(s); },
       [](IUnknown* p, IStream* s) { return static_cast<ITemplateStreamPartsB*>(p)->WriteBasePart(s); },
       partsB.get()},
      {shared.get(), &m_Streams[1],
       [](IUnknown* p, IStream* s) { return static_cast<ITemplateStreamPartsB*>(p)->ReadTransducersPart(s); },
       [](IUnknown* p, IStream* s) { return static_cast<ITemplateStreamPartsB*>(p)->WriteTransducersPart(s); },
       partsB.get()},
      {own.get(), &m_Streams[0],
       [](IUnknown* p, IStream* s) { return static_cast<ITemplateStreamPartsA*>(p)->ReadDescriptionPart(s); },
       [](IUnknown* p, IStream* s) { return static_cast<ITemplateStreamPartsA*>(p)->WriteDescriptionPart(s); },
       partsA.get()},
      {own.get(), &m_Streams[1],
       [](IUnknown* p, IStream* s) { return static_cast<ITemplateStreamPartsA*>(p)->ReadUnitSensConfPart(s); },
       [](IUnknown* p, IStream* s) { return static_cast<ITemplateStreamPartsA*>(p)->WriteUnitSensConfPart(s); },
       partsA.get()},
      {own.get(), &m_Streams[2],
       [](IUnknown* p, IStream* s) { return static_cast<ITemplateStreamPartsA*>(p)->ReadInspSettingsPart(s); },
       [](IUnknown* p, IStream* s) { return static_cast<ITemplateStreamPartsA*>(p)->WriteInspSettingsPart(s); },
       partsA.get()},
  };
  for (const Part& part : table) {
    qx::ComPtr<IStream> stream;
    // When saving, a stream that cannot be opened is created. The create mode does not ask to
    // replace an existing one, so a stream that is there but cannot be opened still ends in an
    // error. When loading, a missing stream is an error.
    hr = part.storage->OpenStream(part.name->c_str(), nullptr, kStreamMode, 0, stream.put());
    if (FAILED(hr) && bSave) hr = part.storage->CreateStream(part.name->c_str(), kStreamMode, 0, 0, stream.put());
    if (FAILED(hr)) return hr;
    if (!stream) return E_FAIL;
    if (!bSave) {
      hr = part.read(part.parts, stream.get());
      if (FAILED(hr)) return hr;
      continue;
    }
    hr = part.write(part.parts, stream.get());
    if (FAILED(hr)) return hr;
    // A shorter part leaves no tail of the previous one.
    ULARGE_INTEGER end{};
    // A seek by zero from the current position only reports where the writing ended. If the old
    // part had 500 bytes and the new one 300, the size is set to 300.
    hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &end);
    if (SUCCEEDED(hr)) hr = stream->SetSize(end);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT TCollectorDRKX::Load() {
  std::lock_guard lock(m_lock);
  // The block pointers are fetched again even when loading failed, since some parts may already
  // have been read into the template by then.
  const HRESULT hr = Streams(false);
  NoteBlocks();
  return hr;
}

HRESULT TCollectorDRKX::Save() {
  // The lock has to be recursive: InitObject, SetTextProperty and UpdateProp already hold it when
  // they call this method.
  std::lock_guard lock(m_lock);
  return Streams(true);
}

void TCollectorDRKX::FinalRelease() {
  {
    // The block pointers lead into the template, so they are cleared together with it; the methods
    // that test the template, the marshal pointer or the description then stop early. The inner
    // scope gives the lock back before the base class finishes the release.
    std::lock_guard lock(m_lock);
    m_pConverter.reset();
    m_pMarshal.reset();
    m_pTemplate.reset();
    m_pSettings = m_pDescription = m_pTransducers = nullptr;
    m_pUnitSensConf = nullptr;
  }
  TUnknownContainerObject::FinalRelease();
}

HRESULT TCollectorDRKX::UpdateProp() {
  HRESULT hr = S_OK;
  {
    std::lock_guard lock(m_lock);
    // Without a pending change nothing is written, so frequent calls cost no storage access.
    if (m_bModified && m_pTemplate) {
      // Settings that could not be stored stay modified: the next update stores them again.
      hr = Save();
      if (SUCCEEDED(hr)) {
        m_bModified = false;
        m_pTemplate->SetChanged(0);
      }
    }
  }
  // The base class is updated even if the settings could not be stored, but the storing error is
  // the one reported. When SetDataTemplate is the caller, its lock is still held during this call.
  const HRESULT base = TUnknownContainerObject::UpdateProp();
  return FAILED(hr) ? hr : base;
}

// ---- text export and import ----

HRESULT TCollectorDRKX::GetTextProperty(ITextEncoder* pEncoder) {
  std::lock_guard lock(m_lock);
  // The base class writes its values first, and its result does not affect the return value. This
  // happens before the encoder is tested.
  TUnknownContainerObject::GetTextProperty(pEncoder);
  if (!pEncoder || !m_pTemplate) return S_OK;
  // The returned pointer belongs to a temporary string that lives until the end of the full
  // expression. It may be passed straight into a call, as below, but not kept in a variable.
  auto text = [](const std::u16string& s) { return s.c_str(); };
  // Type, picture, type name, channel values and the unit flag are export only: SetTextProperty
  // does not read them back, so an import cannot turn a collector into another model.
  if (m_bPrivate) {
    pEncoder->AddValueLong(u"Id", getLong(m_pDescription, layout::kId));
    pEncoder->AddValueLong(u"CollectorType", getLong(m_pDescription, layout::kType));
    pEncoder->AddValueString(u"PictureResName",
                             text(getText(m_pDescription, layout::kPicture, layout::kPictureBytes / 2)));
    pEncoder->AddValueString(u"CollectorTypeName",
                             text(getText(m_pDescription, layout::kTypeName, layout::kTypeNameBytes / 2)));
    pEncoder->AddValueLong(u"Channels", getLong(m_pDescription, layout::kChannels));
    pEncoder->AddValueLong(u"ChannelsConf", getLong(m_pDescription, layout::kChannelsConf));
    pEncoder->AddValueLong(u"ChannelsTrsConf", getLong(m_pDescription, layout::kChannelsTrsConf));
    pEncoder->AddValueLong(u"TrsUnitSensConf", static_cast<LONG>(*m_pUnitSensConf));
    const LPCWSTR path = m_pTemplate->GetInspFilePath();
    // A missing path is exported as an empty text, so the key is always present in the private
    // part.
    pEncoder->AddValueString(u"InspFilePath", path ? path : u"");
    pEncoder->AddValueLong(u"IsInspToFile", static_cast<LONG>(m_pTemplate->GetIsInspToFile()));
  }
  pEncoder->AddValueLong(u"CollectorVersion", getLong(m_pSettings, layout::kVersion));
  pEncoder->AddValueLong(u"CollectorSerNum", getLong(m_pSettings, layout::kSerial));
  static const char16_t* const kSoft[] = {u"SoftVer0", u"SoftVer1", u"SoftVer2", u"SoftVer3"};
  // The four numbers lie one after another as 4-byte values, so the offset grows by 4 with each
  // key.
  for (size_t i = 0; i < 4; ++i) pEncoder->AddValueLong(kSoft[i], getLong(m_pSettings, layout::kSoftVer + 4 * i));
  pEncoder->AddValueString(u"Comment", text(getText(m_pSettings, layout::kComment, layout::kCommentChars)));
  // Sensitivities with every digit of their float: two decimals made 0.0102 an import of 0.01.
  pEncoder->AddValueFloat(u"Sens1", getFloat(m_pSettings, layout::kSens1), u".9g");
  pEncoder->AddValueFloat(u"Sens2", getFloat(m_pSettings, layout::kSens2), u".9g");
  pEncoder->AddValueLong(u"UnitSens", getLong(m_pSettings, layout::kUnitSens));
  pEncoder->AddValueLong(u"PnP", getLong(m_pTransducers, layout::kPnP));
  pEncoder->AddValueString(u"TrsModel1", text(getText(m_pTransducers, layout::kModel1, layout::kTrsTextChars)));
  pEncoder->AddValueString(u"TrsModel2", text(getText(m_pTransducers, layout::kModel2, layout::kTrsTextChars)));
  pEncoder->AddValueString(u"TrsSerNum1", text(getText(m_pTransducers, layout::kSerNum1, layout::kTrsTextChars)));
  pEncoder->AddValueString(u"TrsSerNum2", text(getText(m_pTransducers, layout::kSerNum2, layout::kTrsTextChars)));
  return S_OK;
}

HRESULT TCollectorDRKX::SetTextProperty(ITextDecoder* pDecoder) {
  std::lock_guard lock(m_lock);
  // A failure of the base class does not stop the import: the values below are still read and
  // stored, and the failure is returned at the end.
  const HRESULT base = TUnknownContainerObject::SetTextProperty(pDecoder);  // its failure fails the import
  if (!pDecoder || !m_pTemplate) return base;
  LONG n = 0;
  std::u16string s;
  // A key that is absent or does not give S_OK leaves the field as it is, so a text with only a
  // few keys changes just those fields.
  auto readLong = [&](LPCWSTR key, BYTE* block, size_t offset) {
    if (pDecoder->GetValueLong(key, &n) == S_OK) setLong(block, offset, n);
  };
  if (m_bPrivate) {
    readLong(u"Id", m_pDescription, layout::kId);
    if (readString(pDecoder, u"InspFilePath", s)) m_pTemplate->SetInspFilePath(s.c_str());
    if (pDecoder->GetValueLong(u"IsInspToFile", &n) == S_OK) m_pTemplate->SetIsInspToFile(static_cast<ULONG>(n));
  }
  readLong(u"CollectorVersion", m_pSettings, layout::kVersion);
  readLong(u"CollectorSerNum", m_pSettings, layout::kSerial);
  static const char16_t* const kSoft[] = {u"SoftVer0", u"SoftVer1", u"SoftVer2", u"SoftVer3"};
  for (size_t i = 0; i < 4; ++i) readLong(kSoft[i], m_pSettings, layout::kSoftVer + 4 * i);
  if (readString(pDecoder, u"Comment", s)) setText(m_pSettings, layout::kComment, layout::kCommentChars, s);
  float f = 0;
  if (pDecoder->GetValueFloat(u"Sens1", &f) == S_OK) setFloat(m_pSettings, layout::kSens1, f);
  if (pDecoder->GetValueFloat(u"Sens2", &f) == S_OK) setFloat(m_pSettings, layout::kSens2, f);
  // The number is taken over as given. For type codes 9 and 10 InitObject puts 102 back at the
  // next open.
  readLong(u"UnitSens", m_pSettings, layout::kUnitSens);
  readLong(u"PnP", m_pTransducers, layout::kPnP);
  const struct {
    const char16_t* key;
    size_t offset;
  } texts[] = {{u"TrsModel1", layout::kModel1},
               {u"TrsModel2", layout::kModel2},
               {u"TrsSerNum1", layout::kSerNum1},
               {u"TrsSerNum2", layout::kSerNum2}};
  // All four texts share one length limit and differ only in key and offset, so another transducer
  // text needs just one more row.
  for (const auto& t : texts)
    if (readString(pDecoder, t.key, s)) setText(m_pTransducers, t.offset, layout::kTrsTextChars, s);
  // The import is stored at once, without going through m_bModified and UpdateProp. A failed store
  // outranks a failure of the base class in the result.
  const HRESULT hr = Save();
  return FAILED(hr) ? hr : base;
}

// ---- IDataStorage ----

HRESULT TCollectorDRKX::GetTrend(REFIID, void** ppv) {
  // The output is cleared although the call is not supported, so a caller that overlooks the
  // result does not use a stale pointer.
  if (ppv) *ppv = nullptr;
  return E_NOTIMPL;
}

HRESULT TCollectorDRKX::PutData(IUnknown*, DWORD) { return E_NOTIMPL; }

HRESULT TCollectorDRKX::GetDataTemplate(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  std::lock_guard lock(m_lock);
  if (!m_pMarshal) return E_FAIL;
  // The caller gets what Clone returns and not m_pTemplate, whose blocks this object keeps raw
  // pointers to. Edited settings come back through SetDataTemplate.
  return m_pMarshal->Clone(riid, ppv);
}

HRESULT TCollectorDRKX::SetDataTemplate(IUnknown* pTemplate) {
  if (!pTemplate) return E_POINTER;
  std::lock_guard lock(m_lock);
  if (!m_pMarshal) return E_FAIL;
  qx::ComPtr<IUnknown> given;
  // An object that is not a device template is turned away here, before anything in the collector
  // has changed.
  HRESULT hr = pTemplate->QueryInterface(IID_IQXPLPortableDevTemplate, given.put_void());
  if (FAILED(hr)) return hr;
  hr = m_pMarshal->Assign(given.get());
  if (FAILED(hr)) return hr;
  // Assign may have replaced the blocks, so the pointers are fetched again before anyone uses
  // them.
  NoteBlocks();
  // UpdateProp stores only when this flag is set, so it has to come first. If storing fails, the
  // new settings remain in memory and the flag stays set for the next update.
  m_bModified = true;
  return UpdateProp();
}

// ---- ICollectorDRKX ----

HRESULT TCollectorDRKX::GetRouteList(IUnknown** ppList) {
  if (!ppList) return E_INVALIDARG;
  *ppList = nullptr;
  std::lock_guard lock(m_lock);
  auto c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  const CREATEDATA_tag* data = GetCreationData();
  if (!c || !data) return E_UNEXPECTED;
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  HRESULT hr = newList(list);
  if (FAILED(hr)) return hr;
  mconthelper::TObjectInfo info;
  // Asks for the identities and the classes of the collector's children; the two arrays run in
  // parallel, and the loop needs both of them.
  hr = c->EnumChildren(&data->objid, F_OBJINFO_OBJID | F_OBJINFO_CLSID, &info);
  if (FAILED(hr)) return hr;
  for (DWORD i = 0; i < info.nCount && info.aObjectId && info.aClassId; ++i) {
    // The children are filtered by class here: with five children of which two are route nodes,
    // the list gets two entries, in the container's order.
    if (info.aClassId[i] != CLSID_RouteNode) continue;
    hr = addEntry(c.get(), list.get(), info.aObjectId[i]);
    if (FAILED(hr)) return hr;
  }
  // This adds the caller's reference; the local pointer then drops its own, and the caller is left
  // as the owner of the list.
  return list->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppList));
}

HRESULT TCollectorDRKX::GetMachineList(IUnknown** ppList) {
  if (!ppList) return E_INVALIDARG;
  *ppList = nullptr;
  std::lock_guard lock(m_lock);
  auto c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  const CREATEDATA_tag* data = GetCreationData();
  if (!c || !data) return E_UNEXPECTED;
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  HRESULT hr = newList(list);
  if (FAILED(hr)) return hr;
  OBJID anchor = INVALID_OBJID;
  // Machines are looked up below the segment the collector belongs to. S_OK means a parent was
  // found, while another success code means there is none and leads to the plant root instead.
  hr = c->FindSubParent(&data->objid, &CLSID_SegmentNode, nullptr, &anchor);
  if (FAILED(hr)) return hr;
  if (hr != S_OK) {
    hr = c->FindSubParent(&data->objid, &CLSID_PlantRootNode, nullptr, &anchor);
    if (FAILED(hr)) return hr;
  }
  // With neither a segment nor a plant root above the collector, the search is skipped and the
  // empty list is returned as a success.
  if (hr == S_OK) {
    mconthelper::TObjectInfo info;
    // The container already filters by machine class, so only the identities are requested and no
    // class check is needed in the loop.
    hr = c->FindSubChildren(&anchor, &CLSID_MachineNode, nullptr, 0, F_OBJINFO_OBJID, &info);
    if (FAILED(hr)) return hr;
    for (DWORD i = 0; i < info.nCount && info.aObjectId; ++i) {
      hr = addEntry(c.get(), list.get(), info.aObjectId[i]);
      if (FAILED(hr)) return hr;
    }
  }
  return list->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppList));
}

HRESULT TCollectorDRKX::GetConverter(IUnknown** ppConverter) {
  if (!ppConverter) return E_INVALIDARG;
  *ppConverter = nullptr;
  std::lock_guard lock(m_lock);
  if (!m_pDescription) return E_FAIL;
  // Only the converter of the object's own device family, made in this process: the stored class
  // id has to name it.
  const CLSID* known = ConverterOfType(static_cast<ULONG>(getLong(m_pDescription, layout::kType)));
  CLSID stored{};
  // Copied into a local variable because the block is a plain byte array with no promise of
  // alignment for a CLSID.
  std::memcpy(&stored, m_pDescription + layout::kConverter, sizeof stored);
  // The description can come from a stream or from a template given to SetDataTemplate, so the
  // check is made at each call. Type code 11 stored with the DRK-2X0 converter, for example, is
  // refused.
  if (!known || stored != *known) return E_FAIL;
  qx::ComPtr<IQXPLPortableDev_Converter> converter;
  HRESULT hr = CoCreateInstance(*known, nullptr, CLSCTX_INPROC_SERVER, IID_IQXPLPortableDev_Converter,
                                converter.put_void());
  if (FAILED(hr)) return hr;
  // The converter learns its container and its collector before it is handed out; if either step
  // fails, the caller gets an error and a null pointer.
  qx::ComPtr<IAgregateableObjectConfig> init;
  hr = converter->QueryInterface(IID_IAgregateableObjectConfig, init.put_void());
  if (FAILED(hr)) return hr;
  auto c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  hr = init->SetContainer(c.get());
  if (FAILED(hr)) return hr;
  hr = init->SetObject(static_cast<IUnknownContainerObject*>(this));
  if (FAILED(hr)) return hr;
  // Each successful call makes a new converter, and the member keeps only the latest. The old one
  // is let go only after the new one is set up; callers that still hold it keep their own
  // reference.
  m_pConverter.reset();
  hr = converter->QueryInterface(IID_IUnknown, m_pConverter.put_void());
  if (FAILED(hr)) return hr;
  *ppConverter = m_pConverter.get();
  (*ppConverter)->AddRef();
  return S_OK;
}

}  // namespace fuclass
