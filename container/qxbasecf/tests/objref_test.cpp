// The reference collection: stored, bulk and text forms, resolution against the owner (parent,
// relative paths, links, moves), advising and data events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objref_support.h"
#include "qx/bytes.h"
#include "qx/fakes/container.h"
#include "qxbasecf/trendstorage.h"
#include "qxfw/conthelper.h"
#include "textset/textcoder.h"

using namespace objref_test;
using qx::ComPtr;
using qx::fakes::FakeContainer;

namespace {

// Drives the reference collection through its COM interfaces against a fake container holding a
// small object tree. A test opens a collection on an owner object, adds references and checks them
// through the accessors, through the raw bytes of the stream "SRC_cfg", or by opening another
// collection on the same storage, which forces a load. Event tests first place a TestEventSource
// behind a target object, then follow its subscription list through AdviseAll, fired events,
// UnadviseAll and release. The source has to be in place before AdviseAll, since a target without
// one gets no subscription.
DEFINE_GUID(kPlant, 0x5A1D0101, 0x2B3C, 0x4D5E, 0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x01);
DEFINE_GUID(kMachine, 0x5A1D0102, 0x2B3C, 0x4D5E, 0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x01);
DEFINE_GUID(kPoint, 0x5A1D0103, 0x2B3C, 0x4D5E, 0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x01);

// Only the GUID part of the object id goes into the text. Its braced form has 38 characters and a
// closing zero, so 40 is enough.
std::u16string guidText(const OBJID& id) {
  char16_t buf[40];
  StringFromGUID2(id.guid, buf, 40);
  return buf;
}

std::u16string encoderText(ITextEncoder* e) {
  qx::WStringHolder t;
  EXPECT_EQ(e->GetText(t.get()), S_OK);
  return t.text();
}

// The query takes its own reference before the creation reference is released; in the other order
// the encoder would be gone before anyone could use it.
ComPtr<ITextEncoder> newEncoder() {
  TUnknown* obj = nullptr;
  EXPECT_EQ(CreateFrameworkObject<TTextEncoder>(nullptr, &obj), S_OK);
  ComPtr<ITextEncoder> e;
  obj->NondelegatingQueryInterface(IID_PPV_ARGS(&e));
  obj->NondelegatingRelease();
  return e;
}

// Attach takes over the reference that createOn returns, without adding a second one that nobody
// would release.
ComPtr<ITextDecoder> newDecoder(const std::u16string& text) {
  return ComPtr<ITextDecoder>::attach(TTextDecoder::createOn(text));
}

// The tree is Plant with the machines M1 (points P1 and P2) and M2 (its own P2). The two points
// named P2 are deliberate: a path such as "(Machine:*)\P2" must pick the one under the owner's
// machine. The class names are set because such paths refer to objects by class.
class ObjRefTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c_ = FakeContainer::create();
    c_->setClassName(kPlant, u"Plant");
    c_->setClassName(kMachine, u"Machine");
    c_->setClassName(kPoint, u"Point");
    plant_ = c_->add(c_->root(), u"Plant", kPlant);
    m1_ = c_->add(plant_, u"M1", kMachine);
    m2_ = c_->add(plant_, u"M2", kMachine);
    p1_ = c_->add(m1_, u"P1", kPoint);
    p2_ = c_->add(m1_, u"P2", kPoint);
    m2p2_ = c_->add(m2_, u"P2", kPoint);
  }

  // A collection named "SRC_" of the owner, bound to the owner's shared storage.
  template <class I = IDataEventHandler>
  ComPtr<I> open(const OBJID& owner, REFCLSID clsid = CLSID_DataEventHandler) {
    // Each call creates a new object, so a second open on the same owner knows only what an
    // earlier collection saved. All collections get the name "SRC_", which lets text exported from
    // one owner be imported on another.
    auto init = createOwn<IObjectRefCollectionInit>(clsid);
    ComPtr<IStorage> stg;
    EXPECT_EQ(c_->OpenObjectStorage(F_OBJ_SHARED_STORAGE, &owner, stg.put()), S_OK);
    EXPECT_EQ(init->Init(nullptr, static_cast<IObjectContainer*>(c_.get()), stg.get(), &owner, F_OPEN_NORMAL,
                         u"SRC_"),
              S_OK);
    ComPtr<I> out;
    EXPECT_EQ(init->QueryInterface(IID_PPV_ARGS(&out)), S_OK);
    return out;
  }

  // A missing stream gives an empty vector, which differs from a saved empty collection: that one
  // has four zero bytes for its count.
  std::vector<uint8_t> stored(const OBJID& owner) {
    ComPtr<IStorage> stg;
    EXPECT_EQ(c_->OpenObjectStorage(F_OBJ_SHARED_STORAGE, &owner, stg.put()), S_OK);
    ComPtr<IStream> s;
    if (FAILED(stg->OpenStream(u"SRC_cfg", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put()))) return {};
    std::vector<uint8_t> out(4096);
    ULONG got = 0;
    s->Read(out.data(), static_cast<ULONG>(out.size()), &got);
    out.resize(got);
    return out;
  }
  // STGM_CREATE replaces an existing stream, so no bytes of a longer earlier one remain behind the
  // new ones. Call it before open, which reads the stream.
  void writeStored(const OBJID& owner, const std::vector<uint8_t>& bytes) {
    ComPtr<IStorage> stg;
    ASSERT_EQ(c_->OpenObjectStorage(F_OBJ_SHARED_STORAGE, &owner, stg.put()), S_OK);
    ComPtr<IStream> s;
    ASSERT_EQ(stg->CreateStream(u"SRC_cfg", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.put()), S_OK);
    ULONG put = 0;
    ASSERT_EQ(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &put), S_OK);
  }

  // The result code is dropped here, so tests that expect a failure call GetText themselves.
  std::u16string text(IObjectRefCollection* refs, DWORD i) {
    qx::WStringHolder t;
    refs->GetText(i, t.get());
    return t.text();
  }

  ComPtr<FakeContainer> c_;
  OBJID plant_{}, m1_{}, m2_{}, p1_{}, p2_{}, m2p2_{};
};

// ---- Stored form ----

TEST_F(ObjRefTest, StoredFormIsWrittenFieldByFieldAndShrinksOnRemove) {
  auto refs = open(p1_);
  ASSERT_EQ(refs->Add(u"up", nullptr, F_OBJREF_PARENT, 7), S_OK);
  ASSERT_EQ(refs->Add(u"p2", u"(Machine:*)\\P2", F_OBJREF_RELATIVE | F_OBJREF_EVENTS, 8), S_OK);
  ASSERT_EQ(refs->Add(u"s", nullptr, F_OBJREF_PARENT | F_OBJREF_PERSISTENT, 9), S_OK);

  // A record is a 20-byte object id and 4 bytes of flags, plus a 4-byte cookie if flag 0x40 is
  // set. With the count this makes 4 + 24 + 24 + 28 = 80 bytes. Names, texts and the numbers 7, 8
  // and 9 given to Add are not stored.
  std::vector<uint8_t> want;
  qx::ByteWriter w(want);
  w.u32(3);
  qx::writeObjid(w, m1_);
  w.u32(0x08);
  qx::writeObjid(w, p2_);
  w.u32(0x11);
  qx::writeObjid(w, m1_);
  w.u32(0x48);
  w.u32(0);  // the cookie, only with flag 0x40
  EXPECT_EQ(stored(p1_), want);

  // Remove saves at once, and the stream holds nothing of the removed reference.
  ASSERT_EQ(refs->Remove(1), S_OK);
  std::vector<uint8_t> after;
  qx::ByteWriter w2(after);
  w2.u32(2);
  qx::writeObjid(w2, m1_);
  w2.u32(0x08);
  qx::writeObjid(w2, m1_);
  w2.u32(0x48);
  w2.u32(0);
  EXPECT_EQ(stored(p1_), after);
  // Two references are left, so index 2 is already one past the end.
  EXPECT_EQ(refs->Remove(2), E_INVALIDARG);
  ASSERT_EQ(refs->Clear(), S_OK);
  EXPECT_EQ(stored(p1_), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(ObjRefTest, LoadingRebuildsNamesAndTextsAndStopsAtTheEndOfTheStream) {
  {
    auto refs = open(p1_);
    ASSERT_EQ(refs->Add(u"a", nullptr, F_OBJREF_PARENT, 0), S_OK);
    ASSERT_EQ(refs->Add(u"b", u"(Machine:*)\\P2", F_OBJREF_RELATIVE, 0), S_OK);
  }
  // The first collection was released at the end of the block, so everything here comes from the
  // stream. The name "a" was not stored; after loading, the reference takes the name of its
  // target, "M1". The name search is case-sensitive and answers -1 for null.
  auto refs = open(p1_);
  ASSERT_EQ(refs->Count(), 2u);
  EXPECT_EQ(refs->Objid(0), m1_);
  EXPECT_EQ(std::u16string(refs->Name(0)), u"M1");
  EXPECT_EQ(text(refs.get(), 0), u"\\\\Plant\\M1");
  EXPECT_EQ(refs->Objid(1), p2_);
  EXPECT_EQ(std::u16string(refs->Name(1)), u"P2");
  EXPECT_EQ(refs->FindByName(u"P2"), 1);
  EXPECT_EQ(refs->FindByName(u"p2"), -1);
  EXPECT_EQ(refs->FindByName(nullptr), -1);

  // A count larger than the stream holds: the complete records are taken, nothing else.
  std::vector<uint8_t> bytes;
  qx::ByteWriter w(bytes);
  // The stream holds one whole record of 24 bytes and then 4 stray bytes. The loader must stop
  // when a record cannot be read completely, and must not rely on the count of a million.
  w.u32(1000000);
  qx::writeObjid(w, p2_);
  w.u32(F_OBJREF_RELATIVE);
  w.u32(0xDEAD);  // half a record
  writeStored(p2_, bytes);
  auto other = open(p2_);
  ASSERT_EQ(other->Count(), 1u);
  EXPECT_EQ(other->Objid(0), p2_);
}

// ---- Bulk form ----

TEST_F(ObjRefTest, BulkFormCountsEveryTextWithItsZero) {
  auto refs = open(p1_);
  ASSERT_EQ(refs->Add(u"x", nullptr, F_OBJREF_PARENT, 0), S_OK);
  ASSERT_EQ(refs->Add(u"y", u"(Machine:*)\\P2", F_OBJREF_RELATIVE, 0), S_OK);
  ComPtr<IObjectRefCollectionInit> init;
  ASSERT_EQ(refs->QueryInterface(IID_PPV_ARGS(&init)), S_OK);

  mconthelper::TObjRefCollectionData data;
  ASSERT_EQ(init->GetData(&data), S_OK);
  ASSERT_EQ(data.nCount, 2u);
  // A reference found by its text keeps the name and text it was given.
  EXPECT_EQ(data.nNamesLength, 5u);        // "M1" 0 "y" 0
  EXPECT_EQ(data.nTextsLength, 11u + 15u);  // "\\Plant\M1" 0 "(Machine:*)\P2" 0
  // SplitStrings comes before the Name and Text calls, which pick single entries out of the joined
  // lists.
  ASSERT_EQ(data.SplitStrings(), S_OK);
  EXPECT_EQ(std::u16string(data.Name(0)), u"M1");
  EXPECT_EQ(std::u16string(data.Name(1)), u"y");
  EXPECT_EQ(std::u16string(data.Text(1)), u"(Machine:*)\\P2");
  EXPECT_EQ(data.aFlags[0], F_OBJREF_PARENT);
  EXPECT_EQ(data.aObjectId[1], p2_);

  // Names and texts without targets: the texts are resolved from the owner.
  auto second = open(m2p2_);
  ComPtr<IObjectRefCollectionInit> init2;
  ASSERT_EQ(second->QueryInterface(IID_PPV_ARGS(&init2)), S_OK);
  // This copies the structure but not the lists, so the names and flags still belong to data,
  // which has to outlive the SetData calls.
  OBJREF_COLLECTION_DATA_tag byText = data;
  byText.aObjectId = nullptr;
  // The length is given because the text contains zeros, at the first of which a plain constructor
  // would stop. "x" and its zero make 2, the path and its zero 13, and the literal's own closing
  // zero is the sixteenth character.
  const std::u16string textList(u"x\0(Plant:*)\\M1\0", 16);
  std::vector<char16_t> texts(textList.begin(), textList.end());
  byText.pszTexts = texts.data();
  byText.nTextsLength = static_cast<DWORD>(texts.size());
  ASSERT_EQ(init2->SetData(&byText), S_OK);
  ASSERT_EQ(second->Count(), 2u);
  EXPECT_EQ(second->Objid(0), m2_);  // flag P: the new owner's parent
  EXPECT_EQ(second->Objid(1), m1_);  // flag O: "(Plant:*)\M1" seen from the new owner

  // Without targets one missing list fails after the collection was emptied.
  byText.pszNames = nullptr;
  EXPECT_EQ(init2->SetData(&byText), E_INVALIDARG);
  // The failed call has also saved the emptied collection: the stream now holds just a zero count,
  // so the old references do not return on the next load.
  EXPECT_EQ(second->Count(), 0u);
  EXPECT_EQ(stored(m2p2_), (std::vector<uint8_t>{0, 0, 0, 0}));

  // A count that no flags back (a peer's record may name any count) is refused before anything
  // is sized by it.
  char16_t name[] = u"x";
  // Both text lists are present, "x" and its zero making a length of 2, so the flags list, left
  // null by the initialisation, is what the count lacks.
  OBJREF_COLLECTION_DATA_tag unbacked{};
  unbacked.nCount = 0xFFFFFFFFu;
  unbacked.pszNames = unbacked.pszTexts = name;
  unbacked.nNamesLength = unbacked.nTextsLength = 2;
  EXPECT_EQ(init2->SetData(&unbacked), E_INVALIDARG);
  EXPECT_EQ(second->Count(), 0u);
}

// ---- Text form ----

TEST_F(ObjRefTest, TextFormKeepsTargetsAndFlagsButNotCookies) {
  // A persistent advise passes the owner's id to the source in a scalar object, so the scalar
  // class must stay registered while AdviseAll runs.
  ScalarClass scalars;
  auto source = qx::makeObject<TestEventSource>();
  c_->setInstance(m1_, static_cast<IEventSource*>(source.get()));
  auto refs = open(p1_);
  ASSERT_EQ(refs->Add(u"up", nullptr, F_OBJREF_PARENT, 0), S_OK);
  // This reference has both the parent and the relative flag. Its target comes from the path, P2,
  // and not from the parent M1, as the exported text shows.
  ASSERT_EQ(refs->Add(u"all", u"(Machine:*)\\P2", 0x7F, 0), S_OK);
  ASSERT_EQ(refs->Add(u"s", nullptr, F_OBJREF_PARENT | F_OBJREF_PERSISTENT | F_OBJREF_EVENTS, 0), S_OK);
  auto sink = qx::makeObject<TestSink>();
  ASSERT_EQ(refs->AdviseAll(sink.get(), TRUE), S_OK);
  DWORD cookie = 0;
  // There is exactly one subscription to find: "up" asks for no events, the target of "all" has no
  // source, and only "s" reaches the source on M1.
  for (auto& [k, sub] : source->subs) cookie = k;

  auto enc = newEncoder();
  ComPtr<ILocalTextProperty> tp;
  ASSERT_EQ(refs->QueryInterface(IID_PPV_ARGS(&tp)), S_OK);
  ASSERT_EQ(tp->GetTextProperty(enc.get()), S_OK);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", cookie);
  std::u16string hex(buf, buf + std::char_traits<char>::length(buf));
  // Each entry maps a target to its flag letters and, after the colon, the flags in hexadecimal.
  // The letter S carries the cookie in parentheses: 0 for "all", which was never subscribed, and
  // the source's cookie for "s".
  const std::u16string want = u"\"SRC_\"={\r\n"
                              u"   \"OBJECTS\"={\r\n"
                              u"      \"" + guidText(m1_) + u"\"=\"<P:8>\"\r\n"
                              u"      \"" + guidText(p2_) + u"\"=\"<EDAPOXS(0):7F>\"\r\n"
                              u"      \"" + guidText(m1_) + u"\"=\"<EPS(" + hex + u"):49>\"\r\n"
                              u"   }\r\n"
                              u"}\r\n";
  EXPECT_EQ(encoderText(enc.get()), want);

  // An empty collection writes nothing.
  auto empty = open<ILocalTextProperty>(m2_);
  auto enc2 = newEncoder();
  ASSERT_EQ(empty->GetTextProperty(enc2.get()), S_OK);
  EXPECT_EQ(encoderText(enc2.get()), u"");

  // Imported elsewhere: the same targets and flags; the cookie is not taken over.
  auto copy = open(m2p2_);
  ComPtr<ILocalTextProperty> tp2;
  ASSERT_EQ(copy->QueryInterface(IID_PPV_ARGS(&tp2)), S_OK);
  ASSERT_EQ(tp2->SetTextProperty(newDecoder(want).get()), S_OK);
  ASSERT_EQ(copy->Count(), 3u);
  EXPECT_EQ(copy->Flags(0), 0x08u);
  EXPECT_EQ(copy->Flags(1), 0x7Fu);
  EXPECT_EQ(copy->Flags(2), 0x49u);
  EXPECT_EQ(copy->Objid(1), p2_);
  EXPECT_EQ(copy->Objid(0), m2_);  // flag P resolves against the new owner
  std::vector<uint8_t> bytes = stored(m2p2_);
  // These are the count, one record without a cookie and two with one. The third record starts at
  // 4 + 24 + 28 = 56, so its cookie is in bytes 80 to 83.
  ASSERT_EQ(bytes.size(), 4u + 24 + 28 + 28);
  EXPECT_EQ(bytes[80] | bytes[81] | bytes[82] | bytes[83], 0);  // cookie 0
  ASSERT_EQ(refs->UnadviseAll(), S_OK);
}

TEST_F(ObjRefTest, TextImportReadsOnlyLettersAndStopsAtUnknownObjects) {
  auto refs = open<ILocalTextProperty>(p1_);
  ComPtr<IObjectRefCollection> coll;
  ASSERT_EQ(refs->QueryInterface(IID_PPV_ARGS(&coll)), S_OK);
  auto block = [&](const std::u16string& name, const std::u16string& value) {
    return u"\"SRC_\"={\r\n   \"OBJECTS\"={\r\n      \"" + name + u"\"=\"" + value + u"\"\r\n   }\r\n}\r\n";
  };
  // The cookie's digits A, D and E are no flags.
  ASSERT_EQ(refs->SetTextProperty(newDecoder(block(guidText(m1_), u" \t<PS(ADE):48>\t ")).get()), S_OK);
  ASSERT_EQ(coll->Count(), 1u);
  // 0x48 is P (0x08) and S (0x40) alone. Letters inside the parentheses must not add flags, and
  // the blanks and tabs around the angle brackets are skipped.
  EXPECT_EQ(coll->Flags(0), 0x48u);

  // The first name is no GUID, the second is well formed but belongs to no object in the
  // container, and the third is valid. The good one comes last because each import replaces the
  // content, and the check after the loop looks at its result.
  struct Case {
    std::u16string name;
    bool fails;
  } cases[] = {{u"not a guid", true}, {u"{01234567-89AB-CDEF-0123-456789ABCDEF}", true}, {guidText(p2_), false}};
  for (const Case& k : cases) {
    HRESULT hr = refs->SetTextProperty(newDecoder(block(k.name, u"<O:10>")).get());
    EXPECT_EQ(FAILED(hr), k.fails) << std::string(k.name.begin(), k.name.end());
  }
  EXPECT_EQ(coll->Objid(0), p2_);
  // No block of the collection's name: no references.
  ASSERT_EQ(refs->SetTextProperty(newDecoder(u"\"OTHER\"={\r\n}\r\n").get()), S_OK);
  EXPECT_EQ(coll->Count(), 0u);
}

// ---- Resolution ----

TEST_F(ObjRefTest, ParentReferenceFollowsTheMovedOwner) {
  {
    auto refs = open(p1_);
    ASSERT_EQ(refs->Add(u"up", nullptr, F_OBJREF_PARENT, 0), S_OK);
  }
  OBJID moved{};
  // The move gives the object a new id, so the collection must be opened with the id returned
  // here. Its storage still names M1 at that point, and loading has to replace that with the new
  // parent.
  ASSERT_EQ(c_->MoveObject(&p1_, nullptr, &m2_, 2, INVALID_GUID, &moved), S_OK);
  ASSERT_NE(moved, p1_);
  auto refs = open(moved);
  ASSERT_EQ(refs->Count(), 1u);
  EXPECT_EQ(refs->Objid(0), m2_);
  EXPECT_EQ(text(refs.get(), 0), u"\\\\Plant\\M2");
  // The new target was saved at once.
  std::vector<uint8_t> bytes = stored(moved);
  ASSERT_EQ(bytes.size(), 28u);
  OBJID saved{};
  // The reader skips the 4-byte count and covers just the 20-byte id of the first record.
  qx::ByteReader r(bytes.data() + 4, 20);
  qx::readObjid(r, saved);
  EXPECT_EQ(saved, m2_);
}

TEST_F(ObjRefTest, RelativeReferenceFindsTheTargetAtTheSamePlaceBesideALinkedOwner) {
  {
    auto refs = open(p1_);
    ASSERT_EQ(refs->Add(u"p2", u"(Machine:*)\\P2", F_OBJREF_RELATIVE, 0), S_OK);
    ASSERT_EQ(refs->Objid(0), p2_);
  }
  // M1 is shown a second time as a link in another plant; the owner is opened there, with the
  // storage it shares with its source.
  OBJID plant2 = c_->add(c_->root(), u"Plant2", kPlant);
  OBJID ml = c_->add(plant2, u"M1", kMachine);
  OBJID p1l = c_->add(ml, u"P1", kPoint);
  OBJID p2l = c_->add(ml, u"P2", kPoint);
  c_->setLinkSource(ml, m1_);
  c_->setLinkSource(p1l, p1_);
  c_->setLinkSource(p2l, p2_);
  // The helper open cannot be used here, because it takes the storage of the very object it is
  // given. This case needs the link as owner together with the storage of its source P1.
  auto init = createOwn<IObjectRefCollectionInit>(CLSID_ObjectRefCollection);
  ComPtr<IStorage> shared;
  ASSERT_EQ(c_->OpenObjectStorage(F_OBJ_SHARED_STORAGE, &p1_, shared.put()), S_OK);
  ASSERT_EQ(init->Init(nullptr, static_cast<IObjectContainer*>(c_.get()), shared.get(), &p1l, 2, u"SRC_"), S_OK);
  ComPtr<IObjectRefCollection> refs;
  ASSERT_EQ(init->QueryInterface(IID_PPV_ARGS(&refs)), S_OK);
  ASSERT_EQ(refs->Count(), 1u);
  // The storage names the P2 under the original M1. Seen from the linked P1, the matching object
  // is the linked P2 under Plant2.
  EXPECT_EQ(refs->Objid(0), p2l);
  EXPECT_EQ(text(refs.get(), 0), u"\\\\Plant2\\M1\\P2");

  // Opened at its own place again, the reference points to its own sibling.
  auto back = open(p1_);
  EXPECT_EQ(back->Objid(0), p2_);
}

TEST_F(ObjRefTest, RelativeReferenceOfACopiedOwnerAndAVanishedTarget) {
  {
    auto refs = open(p1_);
    ASSERT_EQ(refs->Add(u"p2", u"(Machine:*)\\P2", F_OBJREF_RELATIVE, 0), S_OK);
  }
  // A copy of the owner in the other machine keeps the target it had.
  OBJID copy{};
  // M2 has a P2 of its own that would match the path from the copy's new place. The stored target
  // still wins, unlike a parent reference, which follows its owner.
  ASSERT_EQ(c_->CopyObject(&p1_, nullptr, &m2_, 1, INVALID_GUID, &copy), S_OK);
  auto refs = open(copy);
  ASSERT_EQ(refs->Count(), 1u);
  EXPECT_EQ(refs->Objid(0), p2_);
  EXPECT_EQ(text(refs.get(), 0), u"\\\\Plant\\M1\\P2");

  // When the target is gone the failure is reported, not success.
  ASSERT_EQ(c_->DeleteObject(&p2_), S_OK);
  auto again = open(copy);
  // A vanished target does not remove the reference: it keeps its index, and only the calls that
  // need the target fail.
  ASSERT_EQ(again->Count(), 1u);
  qx::WStringHolder t, t2;
  EXPECT_TRUE(FAILED(again->GetText(0, t.get())));
  ComPtr<IUnknown> unk;
  EXPECT_TRUE(FAILED(again->OpenObject(0, nullptr, IID_IUnknown, unk.put_void(), 0)));
  EXPECT_EQ(unk.get(), nullptr);
  // A reference with neither P nor O cannot be resolved.
  ASSERT_EQ(again->Add(u"plain", u"\\\\Plant", 0, 0), S_OK);
  EXPECT_EQ(again->GetText(1, t2.get()), E_INVALIDARG);
  EXPECT_EQ(again->OpenObject(5, nullptr, IID_IUnknown, unk.put_void(), 0), E_INVALIDARG);
}

// ---- Advising and data ----

TEST_F(ObjRefTest, AdvisedReferencesForwardEventsAndKeepTheCurrentData) {
  auto source = qx::makeObject<TestEventSource>();
  source->current = qx::makeObject<TestData>(5);
  c_->setInstance(p2_, static_cast<IEventSource*>(source.get()));
  auto refs = open(p1_);
  ASSERT_EQ(refs->Add(u"p2", u"(Machine:*)\\P2", F_OBJREF_RELATIVE | F_OBJREF_EVENTS | F_OBJREF_DATA, 33), S_OK);
  // A reference whose target has no event source does not make AdviseAll fail; it just gets no
  // subscription and has no current data.
  ASSERT_EQ(refs->Add(u"up", nullptr, F_OBJREF_PARENT | F_OBJREF_ADVISE2, 34), S_OK);  // M1 has no source
  auto sink = qx::makeObject<TestSink>();

  ASSERT_EQ(refs->AdviseAll(sink.get(), TRUE), S_OK);
  ASSERT_EQ(source->subs.size(), 1u);
  EXPECT_EQ(source->subs.begin()->second.flags, F_ADVISE_MODE1);
  // The source's current data is taken as it is.
  ComPtr<IMarshaledObject> data;
  ASSERT_EQ(refs->QueryCurrentData(0, IID_PPV_ARGS(&data)), S_OK);
  // The pointers are compared, not the numbers: AdviseAll must keep the source's own object here,
  // not a clone.
  EXPECT_EQ(data.get(), static_cast<IMarshaledObject*>(source->current.get()));
  EXPECT_EQ(refs->QueryCurrentData(1, IID_PPV_ARGS(&data)), E_FAIL);
  // The change mark is cleared first, so that the mark seen after the event can only come from
  // that event.
  refs->ResetDataChanged(0);
  EXPECT_EQ(refs->IsDataChanged(0), 0u);

  source->fire(42);
  ASSERT_EQ(sink->events.size(), 1u);
  // The source sends 0 as its value. The 33 is the number given to Add, which the collection puts
  // in its place so that the owner can tell its references apart.
  EXPECT_EQ(sink->events[0].value, 33u);
  EXPECT_EQ(sink->events[0].data, 42u);
  ComPtr<IObjectRefCollection> self;
  refs->QueryInterface(IID_PPV_ARGS(&self));
  // The owner sees the collection as the sender, not the source that fired.
  EXPECT_EQ(sink->events[0].sender.get(), static_cast<IUnknown*>(self.get()));
  EXPECT_EQ(refs->IsDataChanged(0), 1u);
  ASSERT_EQ(refs->QueryCurrentData(0, IID_PPV_ARGS(&data)), S_OK);
  EXPECT_EQ(valueOf(data.get()), 42u);

  // Counted: the second call advises nothing, the first UnadviseAll unadvises nothing.
  EXPECT_EQ(refs->AdviseAll(sink.get(), TRUE), S_FALSE);
  EXPECT_EQ(source->advises, 1);
  EXPECT_EQ(refs->UnadviseAll(), S_FALSE);
  EXPECT_EQ(source->subs.size(), 1u);
  // While advised, the data is kept current by events, so RefreshData has nothing to do and says
  // so with S_FALSE.
  EXPECT_EQ(refs->RefreshData(), S_FALSE);
  EXPECT_EQ(refs->UnadviseAll(), S_OK);
  EXPECT_TRUE(source->subs.empty());
  EXPECT_EQ(refs->UnadviseAll(), S_FALSE);

  // Not advised: RefreshData stores a copy of the current data.
  source->current = qx::makeObject<TestData>(77);
  ASSERT_EQ(refs->RefreshData(), S_OK);
  ASSERT_EQ(refs->QueryCurrentData(0, IID_PPV_ARGS(&data)), S_OK);
  EXPECT_EQ(valueOf(data.get()), 77u);
  // Here the pointers must differ, in contrast to the advised case above: later changes to the
  // source's object must not show through the stored data.
  EXPECT_NE(data.get(), static_cast<IMarshaledObject*>(source->current.get()));

  // A source that ends unadvises its reference.
  ASSERT_EQ(refs->AdviseAll(sink.get(), FALSE), S_OK);
  ASSERT_EQ(source->subs.size(), 1u);
  // The source collects its sinks under its lock but calls them after releasing it. The collection
  // can therefore call Unadvise from inside the notification without blocking on the same mutex.
  source->terminate();
  EXPECT_TRUE(source->subs.empty());
  // The call still returns S_OK with no subscription left, because it ends the count that
  // AdviseAll began.
  ASSERT_EQ(refs->UnadviseAll(), S_OK);
}

TEST_F(ObjRefTest, PersistentAdviseIsStoredAndNotRepeatedAfterLoading) {
  ScalarClass scalars;
  auto source = qx::makeObject<TestEventSource>();
  c_->setInstance(p2_, static_cast<IEventSource*>(source.get()));
  auto sink = qx::makeObject<TestSink>();
  DWORD cookie = 0;
  {
    auto refs = open(p1_);
    ASSERT_EQ(refs->Add(u"p2", u"(Machine:*)\\P2", F_OBJREF_RELATIVE | F_OBJREF_PERSISTENT | F_OBJREF_ADVISE2, 0),
              S_OK);
    ASSERT_EQ(refs->AdviseAll(sink.get(), FALSE), S_OK);
    ASSERT_EQ(source->subs.size(), 1u);
    const auto& sub = source->subs.begin()->second;
    cookie = source->subs.begin()->first;
    // The persistent flag adds the filtered mode, in which the source also receives the owner's
    // id; the second advise flag selects mode 2 where the events flag selects mode 1.
    EXPECT_EQ(sub.flags, F_ADVISE_MODE2 | F_ADVISE_FILTERED);
    EXPECT_EQ(sub.subscriber, p1_);
    // UnadviseAll leaves a persistent advise alone.
    ASSERT_EQ(refs->UnadviseAll(), S_OK);
    EXPECT_EQ(source->subs.size(), 1u);
  }
  std::vector<uint8_t> bytes = stored(p1_);
  ASSERT_EQ(bytes.size(), 32u);
  // The only record starts at byte 4; after 20 bytes of id and 4 of flags its cookie is at byte
  // 28, which makes 32 bytes in all.
  qx::ByteReader r(bytes.data() + 28, 4);
  uint32_t storedCookie = 0;
  r.u32(storedCookie);
  EXPECT_EQ(storedCookie, cookie);

  auto refs = open(p1_);
  ASSERT_EQ(refs->AdviseAll(sink.get(), FALSE), S_OK);
  EXPECT_EQ(source->advises, 1);  // loaded as advised: no second subscription
  // This collection never subscribed itself, so the cookie it passes to Unadvise can only be the
  // one loaded from the stream. Removing a reference is what ends a persistent subscription, since
  // UnadviseAll leaves it in place.
  ASSERT_EQ(refs->Remove(0), S_OK);
  EXPECT_TRUE(source->subs.empty());
  ASSERT_EQ(source->unadvised.size(), 1u);
  EXPECT_EQ(source->unadvised[0], cookie);
  refs->UnadviseAll();
}

TEST_F(ObjRefTest, ReleasingAnAdvisedCollectionUnadvisesItsReferences) {
  auto source = qx::makeObject<TestEventSource>();
  c_->setInstance(p2_, static_cast<IEventSource*>(source.get()));
  auto sink = qx::makeObject<TestSink>();
  {
    // The block ends without UnadviseAll, so dropping the last reference has to cancel the
    // subscription. Otherwise the source would go on calling on behalf of a collection that no
    // longer exists.
    auto refs = open(p1_);
    ASSERT_EQ(refs->Add(u"p2", u"(Machine:*)\\P2", F_OBJREF_RELATIVE | F_OBJREF_EVENTS, 0), S_OK);
    ASSERT_EQ(refs->AdviseAll(sink.get(), FALSE), S_OK);
    ASSERT_EQ(source->subs.size(), 1u);
  }
  EXPECT_TRUE(source->subs.empty());
  source->fire(1);
  EXPECT_TRUE(sink->events.empty());
}

TEST_F(ObjRefTest, TheTwoClassesAnswerTheirInterfaces) {
  auto plain = createOwn<IUnknown>(CLSID_ObjectRefCollection);
  auto handler = createOwn<IUnknown>(CLSID_DataEventHandler);
  for (IUnknown* u : {plain.get(), handler.get()}) {
    // Both classes share these four interfaces; only the data event handler class also answers
    // IDataEventHandler, which is why open uses that class by default.
    for (const IID* iid : {&IID_IObjectRefCollection, &IID_IObjectRefCollectionInit, &IID_IAgregateInit,
                           &IID_ILocalTextProperty}) {
      ComPtr<IUnknown> p;
      EXPECT_EQ(u->QueryInterface(*iid, p.put_void()), S_OK);
    }
  }
  ComPtr<IUnknown> p;
  EXPECT_EQ(plain->QueryInterface(IID_IDataEventHandler, p.put_void()), E_NOINTERFACE);
  EXPECT_EQ(handler->QueryInterface(IID_IDataEventHandler, p.put_void()), S_OK);
}

}  // namespace
