// The writer and reader COM classes: the interface contracts on top of the engine.
#include <gtest/gtest.h>

#include <cstring>

#include "qx/comptr.h"
#include "textset/textcoder.h"

namespace {
// Goes through the class table twice, first for the class factory and then for the object. Each
// failure is recorded but not fatal, so the result can be null and the caller has to check it.
template <class I>
qx::ComPtr<I> create(REFCLSID clsid) {
  qx::ComPtr<IClassFactory> cf;
  EXPECT_EQ(qx::fw::GetClassObject(qxutilcls_textset_classes, qxutilcls_textset_class_count, clsid, IID_IClassFactory,
                                   reinterpret_cast<void**>(&cf)),
            S_OK);
  qx::ComPtr<I> p;
  if (cf) {
    EXPECT_EQ(cf->CreateInstance(nullptr, QX_UUIDOF(I), reinterpret_cast<void**>(&p)), S_OK);
  }
  return p;
}

// Copies the text before freeing it. The length is gone afterwards, so tests check nLength first
// and call this last.
std::u16string take(WSTRING_tag& w) {
  std::u16string s = qx::wstringText(w);
  qx::freeWString(&w);
  return s;
}

class TextCoder : public ::testing::Test {
 protected:
  void SetUp() override {
    enc = create<ITextEncoder>(CLSID_TextEncoder);
    dec = create<ITextDecoder>(CLSID_TextDecoder);
    // A fatal failure here keeps the test body from running, so the tests use both pointers
    // without checking them.
    ASSERT_TRUE(enc && dec);
  }
  // Loads the decoder with what the encoder wrote.
  void transfer() {
    // The string is freed as soon as SetText returns, so later reads work only if the decoder
    // holds its own copy. A failed ASSERT leaves this helper, not the calling test.
    WSTRING_tag t{};
    ASSERT_EQ(enc->GetText(&t), S_OK);
    ASSERT_EQ(dec->SetText(t.pszText), S_OK);
    qx::freeWString(&t);
  }
  qx::ComPtr<ITextEncoder> enc;
  qx::ComPtr<ITextDecoder> dec;
};
}  // namespace

TEST_F(TextCoder, WriterMethodsProduceTheWrittenForms) {
  WSTRING_tag t{};
  ASSERT_EQ(enc->GetText(&t), S_OK);
  // nLength counts the terminating null, hence 1 for no characters, and size() + 1 further down.
  EXPECT_EQ(t.nLength, 1u);  // an empty writer gives an empty text
  EXPECT_EQ(take(t), u"");
  GUID g = CLSID_TextEncoder;
  qx::ComPtr<ITextEncoderExt> ext;
  ASSERT_EQ(enc->QueryInterface(&ext), S_OK);
  EXPECT_EQ(enc->AddHeader(u"S"), S_OK);
  EXPECT_EQ(enc->AddComment(u"c"), S_OK);
  EXPECT_EQ(enc->AddValueDword(u"d", 0x1A), S_OK);
  EXPECT_EQ(enc->AddValueLong(u"i", -5), S_OK);
  EXPECT_EQ(enc->AddValueFloat(u"f", 0.1f, nullptr), S_OK);
  EXPECT_EQ(enc->AddValueString(u"s", u"v"), S_OK);
  EXPECT_EQ(ext->AddValueGuid(u"g", &g), S_OK);
  EXPECT_EQ(enc->AddLine(u"raw line"), S_OK);
  qx::ComPtr<ITextEncoder> sub;
  // CreateEncoder hands its reference to the caller. attach takes that reference over, so nothing
  // has to be released by hand.
  sub = qx::ComPtr<ITextEncoder>::attach(enc->CreateEncoder());
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->AddValueLong(u"n", 1), S_OK);
  EXPECT_EQ(enc->AddSubHeader(u"b", sub.get()), S_OK);
  ASSERT_EQ(enc->GetText(&t), S_OK);
  // The lines stand in the order of the calls. What the sub-encoder wrote is indented by three
  // blanks between the braces.
  std::u16string expected =
      u"[S]\r\n#c\r\n\"d\"=dword: 0x1A\r\n\"i\"=int: -5\r\n\"f\"=float: 0.1\r\n\"s\"=\"v\"\r\n"
      u"\"g\"=guid:8753BFD4-3057-11D3-AD04-004095E1FB18\r\nraw line\r\n\"b\"={\r\n   \"n\"=int: 1\r\n}\r\n";
  EXPECT_EQ(t.nLength, expected.size() + 1);
  EXPECT_EQ(take(t), expected);
  // GetText does not clear; Clear does.
  EXPECT_EQ(enc->Clear(), S_OK);
  ASSERT_EQ(enc->GetText(&t), S_OK);
  EXPECT_EQ(take(t), u"");
  // The third argument is a number format, and "s" is not one for a float.
  EXPECT_EQ(enc->AddValueFloat(u"f", 1.0f, u"s"), E_INVALIDARG);
}

TEST_F(TextCoder, TypedGettersCheckTheFirstItemOfTheName) {
  GUID g = CLSID_TextDecoder;
  qx::ComPtr<ITextEncoderExt> ext;
  ASSERT_EQ(enc->QueryInterface(&ext), S_OK);
  // The order of these calls fixes the indexes used below: d is 0, i is 1, s is 2, f is 3, g is 4,
  // the comment dup is 5, the int dup is 6 and b is 7.
  enc->AddValueDword(u"d", 7);
  enc->AddValueLong(u"i", -3);
  enc->AddValueString(u"s", u"text");
  enc->AddValueFloat(u"f", 2.5f, nullptr);
  ext->AddValueGuid(u"g", &g);
  enc->AddComment(u"dup");
  enc->AddValueLong(u"dup", 9);  // hidden by the comment of the same name
  enc->AddSubHeaderText(u"b", u"\"x\"=int: 4\r\n");
  transfer();

  DWORD dw = 0xDEAD;
  LONG l = 0;
  float f = 0;
  EXPECT_EQ(dec->GetValueDword(u"d", &dw), S_OK);
  EXPECT_EQ(dw, 7u);
  EXPECT_EQ(dec->GetValueLong(u"i", &l), S_OK);
  EXPECT_EQ(l, -3);
  EXPECT_EQ(dec->GetValueFloat(u"f", &f), S_OK);
  EXPECT_EQ(f, 2.5f);
  EXPECT_EQ(std::u16string(dec->ValueString(u"s")), u"text");
  // By name, an int item also answers as a dword, with its bits unchanged: -3 becomes 0xFFFFFFFD.
  // GetDwordAt below is stricter.
  EXPECT_EQ(dec->ValueDword(u"i"), static_cast<DWORD>(-3));
  EXPECT_TRUE(dec->IsValueOfType(u"s", 20));
  EXPECT_FALSE(dec->IsValueOfType(u"s", 12));
  // Set again so that the check after the three failing getters proves that none of them writes to
  // its output.
  dw = 0xDEAD;
  EXPECT_EQ(dec->GetValueDword(u"dup", &dw), S_FALSE);
  EXPECT_EQ(dec->GetValueDword(u"s", &dw), S_FALSE);
  EXPECT_EQ(dec->GetValueDword(u"absent", &dw), S_FALSE);
  EXPECT_EQ(dw, 0xDEADu);
  // The getters that return the value directly have no status. A missing or unsuitable item gives
  // 0, an empty string or null, so a stored 0 looks the same as no item.
  EXPECT_EQ(dec->ValueLong(u"dup"), 0);
  EXPECT_EQ(dec->ValueFloat(u"absent"), 0.0f);
  EXPECT_EQ(std::u16string(dec->ValueString(u"absent")), u"");
  EXPECT_EQ(dec->SubHeader(u"absent"), nullptr);
  WSTRING_tag s{};
  EXPECT_EQ(dec->GetValueString(u"d", &s), S_FALSE);
  EXPECT_EQ(s.pszText, nullptr);
  ASSERT_EQ(dec->GetValueString(u"s", &s), S_OK);
  EXPECT_EQ(s.nLength, 5u);
  EXPECT_EQ(take(s), u"text");

  qx::ComPtr<ITextDecoderExt> dext;
  ASSERT_EQ(dec->QueryInterface(&dext), S_OK);
  GUID back{};
  EXPECT_EQ(dext->GetValueGuid(u"g", &back), S_OK);
  EXPECT_EQ(back, g);
  // The fallback for a GUID has its bits set instead of being GUID_NULL, so it differs from a
  // stored null GUID.
  GUID none = dext->ValueGuid(u"absent");
  for (int k = 0; k < 8; ++k) EXPECT_EQ(none.Data4[k], 0xFF);
  EXPECT_EQ(none.Data1, 0xFFFFFFFFu);

  // Index getters check the kind of that index.
  WSTRING_tag name{};
  DWORD v = 0;
  EXPECT_EQ(dec->GetDwordAt(1, &name, &v), S_FALSE);  // an int is no dword here
  EXPECT_EQ(dec->GetDwordAt(0, &name, &v), S_OK);
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(take(name), u"d");
  EXPECT_EQ(dec->GetCommentAt(5, &s), S_OK);
  EXPECT_EQ(take(s), u"dup");
  // Index 5 exists but is a comment. A wrong kind and an index past the end both give S_FALSE, not
  // an error code.
  EXPECT_EQ(dec->GetHeaderAt(5, &s), S_FALSE);
  EXPECT_EQ(dec->GetCommentAt(99, &s), S_FALSE);

  qx::ComPtr<ITextDecoder> sub;
  ASSERT_EQ(dec->GetSubHeader(u"b", &sub), S_OK);
  EXPECT_EQ(sub->ValueLong(u"x"), 4);
  qx::ComPtr<ITextDecoder> sub2;
  // The second way to the same block: SubHeader returns an owned reference instead of filling an
  // output pointer.
  sub2 = qx::ComPtr<ITextDecoder>::attach(dec->SubHeader(u"b"));
  ASSERT_TRUE(sub2);
  dec->SetText(nullptr);  // the readers handed out keep their own copy
  EXPECT_EQ(sub2->ValueLong(u"x"), 4);
}

TEST_F(TextCoder, IndexAccessAndSearch) {
  // Five items: the header is 0, ab is 1, ac is 2, b is 3, and the unclassified line odd is 4.
  dec->SetText(u"[A]\r\n\"ab\"=int: 1\r\n\"ac\"=\"x\"\r\n\"b\"=int: 2\r\nodd\r\n");
  DWORD n = 0;
  ASSERT_EQ(dec->GetCount(&n), S_OK);
  EXPECT_EQ(n, 5u);
  DWORD idx = 99;
  EXPECT_EQ(dec->FindItem(0, 10, 0x4, u"a*", &idx), S_OK);
  EXPECT_EQ(idx, 1u);
  // Mask and pattern must hold for the same item. From index 2 on, ac fits the pattern but is a
  // string, and b is an int but does not fit the pattern.
  EXPECT_EQ(dec->FindItem(2, 10, 0x100, u"a?", &idx), S_FALSE);
  // The second argument is an end index. As a count of 2 it would have reached items 3 and 4.
  EXPECT_EQ(dec->FindItem(3, 2, 0xFFFF, nullptr, &idx), S_FALSE);
  TEXTINDEXLIST_tag list{};
  ASSERT_EQ(dec->FindItems(0, 100, 0x100, nullptr, &list), S_OK);
  ASSERT_EQ(list.nCount, 2u);
  EXPECT_EQ(list.aIndex[0], 1u);
  EXPECT_EQ(list.aIndex[1], 3u);
  // A filled list belongs to the caller and comes from the COM task allocator.
  CoTaskMemFree(list.aIndex);
  // Unlike FindItem, a search without a hit still returns S_OK. The array is then null and there
  // is nothing to free.
  ASSERT_EQ(dec->FindItems(0, 100, 0x200, nullptr, &list), S_OK);
  EXPECT_EQ(list.nCount, 0u);
  EXPECT_EQ(list.aIndex, nullptr);

  DWORD kind = 0, cch = 0, cb = 0;
  char16_t name[3];
  BYTE data[2] = {0xAA, 0xAA};
  // Sizes come back in full even when the buffers are too small: "ac" needs 3 characters with its
  // null, and "x" needs 4 bytes. The data is cut at 2 bytes, which leaves the x without a
  // terminator.
  ASSERT_EQ(dec->GetValueByIndex(2, &kind, 2, name, &cch, 2, data, &cb), S_OK);
  EXPECT_EQ(kind, 20u);
  EXPECT_EQ(std::u16string(name), u"a");  // cut to size - 1 and terminated
  EXPECT_EQ(cch, 3u);
  EXPECT_EQ(cb, 4u);
  EXPECT_EQ(data[0], 'x');
  EXPECT_EQ(data[1], 0);
  // Zero sizes with null buffers ask only for the kind and the needed lengths.
  ASSERT_EQ(dec->GetValueByIndex(4, &kind, 0, nullptr, &cch, 0, nullptr, &cb), S_OK);
  EXPECT_EQ(kind, 0u);
  EXPECT_EQ(cch, 4u);
  EXPECT_EQ(cb, 0u);
  EXPECT_EQ(dec->GetValueByIndex(5, &kind, 0, nullptr, nullptr, 0, nullptr, nullptr), S_FALSE);

  WSTRING_tag t{};
  ASSERT_EQ(dec->GetItemsText(3, 100, &t), S_OK);
  EXPECT_EQ(take(t), u"\"b\"=int: 2\r\nodd");
  // A stale length shows that the S_FALSE path resets the output.
  t.nLength = 7;
  EXPECT_EQ(dec->GetItemsText(5, 5, &t), S_FALSE);
  EXPECT_EQ(t.nLength, 0u);
  dec->SetText(u"");
  EXPECT_EQ(dec->GetItemsText(0, 0, &t), S_FALSE);
}

TEST_F(TextCoder, SectionsPieceByPiece) {
  qx::ComPtr<ITextDecoderExt2> ext;
  ASSERT_EQ(dec->QueryInterface(&ext), S_OK);
  const char16_t* text = u"[A]\r\n\"a\"=int: 1\r\n[B]\r\n\"b\"=int: 2\r\n[C]\r\n\"c\"=int: 3\r\n";
  DWORD pos = 0;
  std::vector<DWORD> positions;
  int rounds = 0;
  do {
    // Each section is 17 characters long, 5 for the header line and 12 for the value line, so the
    // positions run 17, 34 and then 0 for the end. Every call replaces the items of the one
    // before, which keeps the count at 2.
    ASSERT_EQ(ext->SetTextSections(text, 1, &pos), S_OK);
    DWORD n = 0;
    dec->GetCount(&n);
    EXPECT_EQ(n, 2u);
    positions.push_back(pos);
  } while (pos != 0 && ++rounds < 10);
  EXPECT_EQ(positions, (std::vector<DWORD>{17, 34, 0}));
  EXPECT_EQ(dec->ValueLong(u"c"), 3);
  EXPECT_EQ(ext->SetTextSections(text, 0, &pos), E_INVALIDARG);

  // The length of a text is measured when it is read from its start: the same buffer holding a
  // shorter text is read to that text's end, not to the end the text before had.
  std::u16string buffer = text;
  pos = 0;
  ASSERT_EQ(ext->SetTextSections(buffer.c_str(), 1, &pos), S_OK);
  EXPECT_EQ(pos, 17u);
  // The new text is shorter, so the string has no need to move and the decoder sees the same
  // address with other contents. A length remembered from the first text would read past the new
  // end.
  buffer.replace(0, buffer.size(), u"[D]\r\n\"d\"=int: 4\r\n");
  pos = 0;
  ASSERT_EQ(ext->SetTextSections(buffer.c_str(), 2, &pos), S_OK);
  EXPECT_EQ(pos, 0u);
  DWORD n = 0;
  dec->GetCount(&n);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(dec->ValueLong(u"d"), 4);
}

TEST_F(TextCoder, IdentityAndAggregation) {
  qx::ComPtr<IUnknown> unk;
  EXPECT_EQ(dec->QueryInterface(IID_ITextEncoder, reinterpret_cast<void**>(&unk)), E_NOINTERFACE);
  EXPECT_EQ(enc->QueryInterface(IID_ITextDecoder, reinterpret_cast<void**>(&unk)), E_NOINTERFACE);
  ASSERT_EQ(dec->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  qx::ComPtr<ITextDecoderExt2> e2;
  ASSERT_EQ(unk->QueryInterface(&e2), S_OK);

  // Aggregated: the inner object's interfaces answer for the outer one.
  struct Outer final : IUnknown {
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      // Only the outer object may answer for IUnknown, since COM compares that pointer to tell
      // objects apart. Everything else is passed to the inner object.
      if (riid == IID_IUnknown) {
        *ppv = this;
        ++refs;
        return S_OK;
      }
      return inner->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return ++refs; }
    // The object lives on the stack, so reaching zero must not delete it.
    ULONG Release() override { return --refs; }
    ULONG refs = 1;
    IUnknown* inner = nullptr;
  } outer;
  qx::ComPtr<IClassFactory> cf;
  ASSERT_EQ(qx::fw::GetClassObject(qxutilcls_textset_classes, qxutilcls_textset_class_count, CLSID_TextEncoder,
                                   IID_IClassFactory, reinterpret_cast<void**>(&cf)),
            S_OK);
  // COM requires IID_IUnknown when an outer object is given. The pointer returned is the inner
  // object's own IUnknown, which does not delegate to the outer one.
  ASSERT_EQ(cf->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
  ITextEncoder* te = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_ITextEncoder, reinterpret_cast<void**>(&te)), S_OK);
  // The count goes from 1 to 2 because the reference behind te is counted on the outer object.
  EXPECT_EQ(outer.refs, 2u);
  IUnknown* viaInner = nullptr;
  ASSERT_EQ(te->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaInner)), S_OK);
  EXPECT_EQ(viaInner, &outer);
  viaInner->Release();
  te->Release();
  // Drops the inner object's own reference, after the interfaces taken from it are gone.
  outer.inner->Release();
}
