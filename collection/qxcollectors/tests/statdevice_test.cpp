// The stationary device collector against a fake container: the device model's record and text
// properties, the installed device (a link of the model) with its own stream, and the abort.
#include "statdevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxbasecf/classdll.h"
#include "qxclass/classids.h"
#include "qxcollectors.h"
#include "qxdatcls/templates_devices.h"
#include "qxutilcls/textcoder.h"

// Drives the collector through its module's class table inside a fake container, so that objects
// are created, opened and stored the way a container does it. A model is opened directly; an
// installed device comes from link(), which ties it to the model and gives it the model's shared
// storage plus a private one. Tests fetch a template, change it and store it back, or pass text
// through the encoder and decoder, then compare the record and the raw stream bytes. Storage is
// attached before an object is opened, and the container is released before the module is deleted.
extern "C" HRESULT DllRegisterServer();

using qx::ComPtr;
using qx::fakes::FakeContainer;
using namespace qxcollectors;

namespace {

// Reads in blocks of 256 bytes until a read fails or delivers nothing. A stream that can't be
// opened gives an empty vector, the same answer as an empty stream, so a caller can't tell the two
// apart.
std::vector<BYTE> streamBytes(IStorage* storage) {
  ComPtr<IStream> s;
  if (FAILED(storage->OpenStream(u"CollectorStream", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put()))) return {};
  std::vector<BYTE> out;
  BYTE buf[256];
  ULONG got = 0;
  while (SUCCEEDED(s->Read(buf, sizeof buf, &got)) && got) out.insert(out.end(), buf, buf + got);
  return out;
}

// STGM_CREATE replaces a stream already there, so no bytes of an earlier, longer one are left
// behind. A failed ASSERT leaves only this helper; the calling test runs on.
void writeStream(IStorage* storage, const std::vector<BYTE>& bytes) {
  ComPtr<IStream> s;
  ASSERT_EQ(
      storage->CreateStream(u"CollectorStream", STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, s.put()),
      S_OK);
  ULONG done = 0;
  if (!bytes.empty()) {
    ASSERT_EQ(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &done), S_OK);
  }
}

// A byte block handed out by a template, freed when it goes.
struct Block {
  // Starts as an empty block, so the destructor is harmless when the template never filled it:
  // CoTaskMemFree accepts null.
  BYTE_BUFFER_tag b{0, nullptr};
  ~Block() { CoTaskMemFree(b.pData); }
  BYTE_BUFFER_tag* get() { return &b; }
  BYTE_BUFFER_tag* operator->() { return &b; }
};

// Appends the lowest byte first, whatever the host's byte order: 0x100001 becomes 01 00 10 00.
void putDword(std::vector<BYTE>& b, DWORD v) {
  for (int i = 0; i < 4; ++i) b.push_back(BYTE(v >> (8 * i)));
}

// Holds one model with shared and private storage, three points for its channels and a shop to
// install a device in. The link is left to the tests that need it.
class StatDeviceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_TRUE(qx::test::registerComponents({"qxutilcls", "ZeltValueObjects", "qxdatcls", "qxcontsup"}));
  }
  void SetUp() override {
    dll_ = IBaseClassDll_Create(nullptr, g_classTable, 0);
    ASSERT_NE(dll_, nullptr);
    c_ = FakeContainer::create();
    ComPtr<IClassObjectFactory> f;
    ASSERT_EQ(dll_->GetClassObject(CLSID_CollectorStatDevice, IID_PPV_ARGS(&f)), S_OK);
    // The lambda holds its own reference to the factory, so each later OpenObject of this class
    // ends in the module's real CreateObject although f goes out of scope here.
    c_->setOpener(CLSID_CollectorStatDevice,
                  [f](const CREATEDATA_tag& d, REFIID riid, void** ppv) { return f->CreateObject(riid, &d, ppv); });
    models_ = c_->add(c_->root(), u"Models", CLSID_PlantNode);
    shop_ = c_->add(c_->root(), u"Shop", CLSID_SegmentNode);
    model_ = c_->add(models_, u"Model", CLSID_CollectorStatDevice);
    shared_ = qx::fakes::FakeStorage::create();
    // The fixture keeps the shared storage because link() must attach this same one to the
    // installed device; the private storage is handed over without being kept.
    c_->setStorage(model_, F_OBJ_SHARED_STORAGE, shared_.get());
    c_->setStorage(model_, F_OBJ_PRIVATE_STORAGE, qx::fakes::FakeStorage::create().get());
    for (int i = 0; i < 3; ++i)
      points_.push_back(c_->add(models_, u"P" + qx::toUtf16(std::to_string(i)), CLSID_PointNode));
  }
  void TearDown() override {
    // The container goes first: its opener still refers to a factory that came from dll_.
    c_.reset();
    delete dll_;
  }
  // The installed device: a link of the model below the shop, sharing the model's storage.
  OBJID link() {
    OBJID l{};
    EXPECT_EQ(c_->CreateLink(&shop_, u"Device", &model_, GUID_NULL, &l), S_OK);
    c_->setStorage(l, F_OBJ_SHARED_STORAGE, shared_.get());
    // Kept in own_ so that a test can read or replace the installed device's stream behind the
    // object's back.
    own_ = qx::fakes::FakeStorage::create();
    c_->setStorage(l, F_OBJ_PRIVATE_STORAGE, own_.get());
    return l;
  }
  ComPtr<IUnknownContainerObject> open(const OBJID& id, DWORD mode, HRESULT expected = S_OK) {
    ComPtr<IUnknownContainerObject> obj;
    EXPECT_EQ(c_->OpenObject(&id, nullptr, IID_IUnknownContainerObject, obj.put_void(), mode), expected);
    return obj;
  }
  // Goes down in two steps, from the interface to the base class and from there to the collector.
  // Neither cast is checked at run time, so the pointer must come from an object this module
  // created.
  static TCollectorStatDevice* self(IUnknownContainerObject* p) {
    return static_cast<TCollectorStatDevice*>(static_cast<TUnknownContainerObject*>(p));
  }
  static ComPtr<IStatDeviceTemplate> tmpl(IUnknownContainerObject* p) {
    ComPtr<IDataStorage> ds;
    EXPECT_EQ(p->QueryInterface(IID_PPV_ARGS(&ds)), S_OK);
    ComPtr<IStatDeviceTemplate> t;
    EXPECT_EQ(ds->GetDataTemplate(IID_PPV_ARGS(&t)), S_OK);
    return t;
  }
  // Hands back the result of SetDataTemplate instead of checking it, so the caller decides what it
  // expects.
  static HRESULT store(IUnknownContainerObject* p, IStatDeviceTemplate* t) {
    ComPtr<IDataStorage> ds;
    EXPECT_EQ(p->QueryInterface(IID_PPV_ARGS(&ds)), S_OK);
    return ds->SetDataTemplate(t);
  }
  // Lets the object write itself into a fresh encoder and takes the text from there. A null text
  // pointer becomes an empty string, since building a u16string from null is undefined.
  static std::u16string text(IUnknownContainerObject* p) {
    ComPtr<ITextEncoder> enc;
    EXPECT_EQ(CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&enc)), S_OK);
    EXPECT_EQ(self(p)->GetTextProperty(enc.get()), S_OK);
    qx::WStringHolder t;
    EXPECT_EQ(enc->GetText(t.get()), S_OK);
    return t->pszText ? std::u16string(t->pszText) : std::u16string();
  }
  // Only the result of SetTextProperty is returned; loading the decoder has to succeed, so an
  // error code seen by a test comes from the object itself.
  static HRESULT readText(IUnknownContainerObject* p, const std::u16string& s) {
    ComPtr<ITextDecoder> dec;
    EXPECT_EQ(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dec)), S_OK);
    EXPECT_EQ(dec->SetText(s.c_str()), S_OK);
    return self(p)->SetTextProperty(dec.get());
  }
  // A model with type 7, channel 0 on P0, channel 15 on P2 and three extra bytes.
  ComPtr<IUnknownContainerObject> filledModel() {
    auto m = open(model_, 1);
    auto t = tmpl(m.get());
    t->GetPtr()->DeviceTypeID = 7;
    t->GetPtr()->ChannelPoint[0] = points_[0];
    t->GetPtr()->ChannelPoint[15] = points_[2];
    // The channels in between are set explicitly, as a new model's record is all zeros; the round
    // trip later compares channel 3 with INVALID_OBJID.
    for (int i = 1; i < 15; ++i) t->GetPtr()->ChannelPoint[i] = INVALID_OBJID;
    // The zero in the middle matters: a block cut at its first zero would lose 0x7F, which is
    // checked after the round trip.
    BYTE extra[] = {0xA1, 0x00, 0x7F};
    BYTE_BUFFER_tag b{3, extra};
    EXPECT_EQ(t->SetModelExtraInfo(&b), S_OK);
    EXPECT_EQ(store(m.get(), t.get()), S_OK);
    return m;
  }

  CLASSDLL_ENTRY_tag* entries_ = nullptr;
  IBaseClassDll* dll_ = nullptr;
  ComPtr<FakeContainer> c_;
  // own_ stays empty until link() is called.
  ComPtr<IStorage> shared_, own_;
  OBJID models_{}, shop_{}, model_{};
  std::vector<OBJID> points_;
};

TEST_F(StatDeviceTest, ANewModelIsAZeroRecordAndAnswersItsInterface) {
  auto m = open(model_, 1);
  EXPECT_FALSE(self(m.get())->IsLinkObject());
  auto t = tmpl(m.get());
  std::vector<BYTE> zeros(sizeof(TSTATDEVICE), 0);
  // Pins the size of the record, so a member added or padded differently is noticed here.
  EXPECT_EQ(sizeof(TSTATDEVICE), 324u);
  EXPECT_EQ(std::memcmp(t->GetPtr(), zeros.data(), zeros.size()), 0);
  ComPtr<ICollectorStatDevice> dev;
  ASSERT_EQ(m->QueryInterface(IID_PPV_ARGS(&dev)), S_OK);
  // An abort on an idle object is harmless and the flag is held until the next request.
  EXPECT_EQ(dev->AbortCurrentData(), S_OK);
  EXPECT_TRUE(self(m.get())->AbortRequested());
}

// A model's text in the fixed order, without the installed-device part; read back into a cleared
// model it gives the same type, channels (GUIDs turned into OBJIDs by the container) and bytes.
TEST_F(StatDeviceTest, AModelsTextRoundTrips) {
  auto m = filledModel();
  const std::u16string s = text(m.get());
  const std::u16string order[] = {
      u"Access: Read-write",    u"Data: TSTATDEVICE structure",   u"\"DeviceTypeID\"",   u"\"Channel[0] Point\"",
      u"\"Channel[15] Point\"", u"Data: Device model extra info", u"\"DataSize_Model\"", u"\"DataArray_Model\""};
  size_t at = 0;
  for (const auto& o : order) {
    // Searching on from the last hit checks the order as well as the presence: a line that stands
    // too early is not found and ends the test.
    const size_t next = s.find(o, at);
    ASSERT_NE(next, std::u16string::npos) << qx::toUtf8(o) << " in\n" << qx::toUtf8(s);
    at = next;
  }
  // The closing quote in "DataSize" is needed. Without it the search would hit "DataSize_Model",
  // which a model's text does contain.
  for (const char16_t* absent : {u"NumberInZELT", u"SerialNumber", u"\"DataSize\"", u"Read only"})
    EXPECT_EQ(s.find(absent), std::u16string::npos) << qx::toUtf8(absent);

  auto t = tmpl(m.get());
  // Record and extra bytes are cleared and stored before the text is read, so whatever is found
  // afterwards can only have come from the text.
  std::memset(t->GetPtr(), 0, sizeof(TSTATDEVICE));
  BYTE_BUFFER_tag none{0, nullptr};
  ASSERT_EQ(t->SetModelExtraInfo(&none), S_OK);
  ASSERT_EQ(store(m.get(), t.get()), S_OK);
  ASSERT_EQ(readText(m.get(), s), S_OK);
  // Opened anew in the other mode. The temporary object lasts to the end of this statement, while
  // the template is held by its own reference.
  auto back = tmpl(open(model_, 2).get());
  EXPECT_EQ(back->GetPtr()->DeviceTypeID, 7);
  EXPECT_EQ(std::memcmp(&back->GetPtr()->ChannelPoint[0], &points_[0], sizeof(OBJID)), 0);
  EXPECT_EQ(std::memcmp(&back->GetPtr()->ChannelPoint[15], &points_[2], sizeof(OBJID)), 0);
  // Just the GUID is compared here, whereas the two real points above are compared as whole
  // OBJIDs.
  EXPECT_EQ(std::memcmp(&back->GetPtr()->ChannelPoint[3].guid, &INVALID_OBJID.guid, sizeof(GUID)), 0);
  Block extra;
  ASSERT_EQ(back->GetModelExtraInfo(extra.get()), S_OK);
  ASSERT_EQ(extra->nSize, 3u);
  EXPECT_EQ(extra->pData[0], 0xA1);
  EXPECT_EQ(extra->pData[2], 0x7F);

  // A text without channel lines keeps the channels; an oversized block changes nothing.
  ASSERT_EQ(readText(m.get(), u"\"DeviceTypeID\"=dword: 0x9\r\n"), S_OK);
  EXPECT_EQ(std::memcmp(&tmpl(m.get())->GetPtr()->ChannelPoint[15], &points_[2], sizeof(OBJID)), 0);
  EXPECT_EQ(tmpl(m.get())->GetPtr()->DeviceTypeID, 9);
  // Both texts put a valid type 3 before the faulty block: one announces 0x100001 bytes, the other
  // announces 4 and gives 2. A type still at 9 shows that the good line before the error was not
  // applied either.
  for (const char16_t* bad : {u"\"DeviceTypeID\"=dword: 0x3\r\n\"DataSize_Model\"=dword: 0x100001\r\n",
                              u"\"DeviceTypeID\"=dword: 0x3\r\n\"DataSize_Model\"=dword: 0x4\r\n"
                              u"\"DataArray_Model\"=hex: 01,02\r\n"}) {
    EXPECT_EQ(readText(m.get(), bad), E_INVALIDARG) << qx::toUtf8(bad);
    EXPECT_EQ(tmpl(m.get())->GetPtr()->DeviceTypeID, 9);
  }
}

// The installed device shows the model part read-only and its own part; its text changes only
// its own part, which goes to its own stream in the fixed form.
TEST_F(StatDeviceTest, ALinkChangesOnlyItsOwnPart) {
  filledModel();
  const OBJID l = link();
  auto d = open(l, 2);
  ASSERT_TRUE(self(d.get())->IsLinkObject());
  const std::u16string s = text(d.get());
  // "Read only" has to come before the model's lines and "Read-write" before the device's own, so
  // the order ties each access line to its part.
  const std::u16string order[] = {
      u"Access: Read only", u"\"DeviceTypeID\"", u"\"DataArray_Model\"",          u"Access: Read-write",
      u"\"NumberInZELT\"",  u"\"SerialNumber\"", u"Data: This device extra info", u"\"DataSize\"",
      u"\"DataArray\""};
  size_t at = 0;
  for (const auto& o : order) {
    const size_t next = s.find(o, at);
    ASSERT_NE(next, std::u16string::npos) << qx::toUtf8(o) << " in\n" << qx::toUtf8(s);
    at = next;
  }
  // The text also tries to change the model part, with type 0x63 (99) and an empty GUID for
  // channel 0. The answer is still S_OK: those lines are passed over, not refused, and the type
  // stays 7.
  ASSERT_EQ(readText(d.get(),
                     u"\"DeviceTypeID\"=dword: 0x63\r\n\"Channel[0] Point\"=guid: "
                     u"{00000000-0000-0000-0000-000000000000}\r\n\"NumberInZELT\"=dword: 0x2a\r\n"
                     u"\"SerialNumber\"=\"AB\"\r\n\"DataSize\"=dword: 0x2\r\n\"DataArray\"=hex: 05,06\r\n"),
            S_OK);
  auto t = tmpl(d.get());
  EXPECT_EQ(t->GetPtr()->DeviceTypeID, 7);
  EXPECT_EQ(std::memcmp(&t->GetPtr()->ChannelPoint[0], &points_[0], sizeof(OBJID)), 0);
  EXPECT_EQ(t->GetNumberInZELT(), 42);
  EXPECT_EQ(std::u16string(t->GetSerialNumber()), u"AB");
  // The fixed form in 20 bytes: the number 42 in four bytes, the serial's length 3 (two characters
  // and the zero), six bytes of UTF-16, the block size 2 in four bytes, then 05 06.
  const std::vector<BYTE> expected = {42, 0, 0, 0, 3, 0, 0, 0, 'A', 0, 'B', 0, 0, 0, 2, 0, 0, 0, 5, 6};
  EXPECT_EQ(streamBytes(own_.get()), expected);
  // Opened again, the device reads its part back.
  d.reset();
  auto again = tmpl(open(l, 2).get());
  EXPECT_EQ(again->GetNumberInZELT(), 42);
  EXPECT_EQ(std::u16string(again->GetSerialNumber()), u"AB");
  Block extra;
  ASSERT_EQ(again->GetDeviceExtraInfo(extra.get()), S_OK);
  EXPECT_EQ(extra->nSize, 2u);
}

// The own stream as it comes: missing (created, zeros), a serial of just its zero, and counts
// that are too large or beyond the stream, which are refused with nothing set.
TEST_F(StatDeviceTest, TheOwnStreamIsReadWithItsCountsChecked) {
  filledModel();
  const OBJID l = link();
  {
    // No stream has been written to the new private storage yet, and opening must still succeed
    // with number 0 and an empty serial.
    auto d = open(l, 2);
    auto t = tmpl(d.get());
    EXPECT_EQ(t->GetNumberInZELT(), 0);
    EXPECT_EQ(std::u16string(t->GetSerialNumber()), u"");
  }
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
    HRESULT result;
    // The number expected after loading. For a refused stream it is the 0 stored beforehand, not
    // the number in the stream.
    LONG number;
  };
  std::vector<BYTE> justZero, bigSerial, bigBlock, shortBlock;
  // Number 5, a length of 1 and the zero itself. The stream ends there, without a block size, and
  // is still accepted.
  putDword(justZero, 5);
  putDword(justZero, 1);
  justZero.insert(justZero.end(), {0, 0});
  // The length 0x80001 alone must cause the refusal, as no characters follow it.
  putDword(bigSerial, 6);
  putDword(bigSerial, 0x80001);
  // A serial length of 0 is passed over here, so that the block size 0x100001 is what gets
  // refused.
  putDword(bigBlock, 7);
  putDword(bigBlock, 0);
  putDword(bigBlock, 0x100001);
  // Announces a block of 4 bytes and holds 2; the size is within the limit, so only the comparison
  // with the rest of the stream can catch it.
  putDword(shortBlock, 8);
  putDword(shortBlock, 0);
  putDword(shortBlock, 4);
  shortBlock.insert(shortBlock.end(), {1, 2});
  const Case cases[] = {{"a serial of its zero", justZero, S_OK, 5},
                        {"a serial above the limit", bigSerial, E_INVALIDARG, 0},
                        {"a block above the limit", bigBlock, E_INVALIDARG, 0},
                        {"a block beyond the stream", shortBlock, E_INVALIDARG, 0}};
  auto d = open(l, 2);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto t = tmpl(d.get());
    // Sets the number back to 0, otherwise the 5 from the first case would remain and hide whether
    // a refused stream changed anything. Storing comes before writeStream, which then replaces
    // whatever the object wrote itself.
    t->SetNumberInZELT(0);
    ASSERT_EQ(store(d.get(), t.get()), S_OK);
    writeStream(own_.get(), k.bytes);
    // Loads again on the object that is already open, which shows that a refusal leaves its values
    // as they were and doesn't just fail an opening.
    EXPECT_EQ(self(d.get())->PrivateLoad(), k.result);
    auto after = tmpl(d.get());
    EXPECT_EQ(after->GetNumberInZELT(), k.number);
    EXPECT_EQ(std::u16string(after->GetSerialNumber()), u"");
  }
}

}  // namespace
