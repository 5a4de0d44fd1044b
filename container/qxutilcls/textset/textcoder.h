// The COM classes of the text settings language: TTextDecoder (reader) and TTextEncoder (writer),
// framework objects over the engine in textset.h, and their class-table entries.
#pragma once

#include <cstddef>

#include "qxfw/unknown.h"
#include "qxutilcls/textcoder.h"
#include "textset/textset.h"

struct TextDecoderItfs : ITextDecoder, ITextDecoderExt, ITextDecoderExt2 {};

class TTextDecoder : public TUnknownT<TUnknown, TextDecoderItfs> {
 public:
  using TUnknownT::TUnknownT;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;

  // A new reader holding the items of the text; one reference, owned by the caller.
  static ITextDecoder* createOn(std::u16string_view text);

  // ITextDecoder
  STDMETHODIMP SetText(LPCWSTR pszText) override;
  STDMETHODIMP GetCount(DWORD* pCount) override;
  STDMETHODIMP GetItemsText(DWORD nFirst, DWORD nLast, WSTRING_tag* pText) override;
  STDMETHODIMP GetValueByIndex(DWORD nIndex, DWORD* pKind, DWORD cchName, LPWSTR pszName, DWORD* pcchName,
                               DWORD cbData, BYTE* pData, DWORD* pcbData) override;
  STDMETHODIMP FindItem(DWORD nFirst, DWORD nLast, DWORD dwKindMask, LPCWSTR pszPattern, DWORD* pIndex) override;
  STDMETHODIMP FindItems(DWORD nFirst, DWORD nLast, DWORD dwKindMask, LPCWSTR pszPattern,
                         TEXTINDEXLIST_tag* pList) override;
  STDMETHODIMP GetValue(LPCWSTR pszName, DWORD* pKind, DWORD cbBuffer, BYTE* pBuffer, DWORD* pcbLength) override;
  STDMETHODIMP GetValueDword(LPCWSTR pszName, DWORD* pValue) override;
  STDMETHODIMP GetValueString(LPCWSTR pszName, WSTRING_tag* pValue) override;
  STDMETHODIMP GetDwordAt(DWORD nIndex, WSTRING_tag* pName, DWORD* pValue) override;
  STDMETHODIMP GetStringAt(DWORD nIndex, WSTRING_tag* pName, WSTRING_tag* pValue) override;
  STDMETHODIMP GetCommentAt(DWORD nIndex, WSTRING_tag* pText) override;
  STDMETHODIMP GetHeaderAt(DWORD nIndex, WSTRING_tag* pName) override;
  STDMETHODIMP GetSubHeader(LPCWSTR pszName, ITextDecoder** ppDecoder) override;
  STDMETHODIMP GetSubHeaderAt(DWORD nIndex, WSTRING_tag* pName, ITextDecoder** ppDecoder) override;
  STDMETHODIMP GetSubHeaderText(LPCWSTR pszName, WSTRING_tag* pText) override;
  STDMETHODIMP GetSubHeaderTextAt(DWORD nIndex, WSTRING_tag* pName, WSTRING_tag* pText) override;
  STDMETHODIMP GetValueFloat(LPCWSTR pszName, float* pValue) override;
  STDMETHODIMP GetValueLong(LPCWSTR pszName, LONG* pValue) override;
  STDMETHODIMP_(ITextDecoder*) SubHeader(LPCWSTR pszName) override;
  STDMETHODIMP_(LPCWSTR) ValueString(LPCWSTR pszName) override;
  STDMETHODIMP_(LONG) ValueLong(LPCWSTR pszName) override;
  STDMETHODIMP_(DWORD) ValueDword(LPCWSTR pszName) override;
  STDMETHODIMP_(float) ValueFloat(LPCWSTR pszName) override;
  STDMETHODIMP_(BOOL) IsValueOfType(LPCWSTR pszName, DWORD dwKind) override;
  // ITextDecoderExt
  STDMETHODIMP GetValueGuid(LPCWSTR pszName, GUID* pValue) override;
  STDMETHODIMP GetGuidAt(DWORD nIndex, WSTRING_tag* pName, GUID* pValue) override;
  STDMETHODIMP_(GUID) ValueGuid(LPCWSTR pszName) override;
  // ITextDecoderExt2
  STDMETHODIMP SetTextSections(LPCWSTR pszText, DWORD nSections, DWORD* pPosition) override;

 private:
  // The first item of that name when it has one of the two kinds, else null.
  const qx::textset::Item* byName(LPCWSTR pszName, uint32_t kind, uint32_t otherKind = 0) const;
  const qx::textset::Item* byIndex(DWORD nIndex, uint32_t kind) const;

  qx::textset::Reader m_reader;
  // The text SetTextSections reads and its length, measured when it reads from its start.
  LPCWSTR m_sectionsText = nullptr;
  size_t m_sectionsLength = 0;
};

struct TextEncoderItfs : ITextEncoder, ITextEncoderExt {};

class TTextEncoder : public TUnknownT<TUnknown, TextEncoderItfs> {
 public:
  using TUnknownT::TUnknownT;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;

  // ITextEncoder
  STDMETHODIMP Clear() override;
  STDMETHODIMP AddValue(DWORD dwKind, LPCWSTR pszName, DWORD cbData, const void* pData, LPCWSTR pszFloatFormat) override;
  STDMETHODIMP AddLine(LPCWSTR pszText) override;
  STDMETHODIMP GetText(WSTRING_tag* pText) override;
  STDMETHODIMP AddValueDword(LPCWSTR pszName, DWORD dwValue) override;
  STDMETHODIMP AddValueString(LPCWSTR pszName, LPCWSTR pszValue) override;
  STDMETHODIMP AddComment(LPCWSTR pszText) override;
  STDMETHODIMP AddHeader(LPCWSTR pszName) override;
  STDMETHODIMP_(ITextEncoder*) CreateEncoder() override;
  STDMETHODIMP AddSubHeader(LPCWSTR pszName, ITextEncoder* pEncoder) override;
  STDMETHODIMP AddSubHeaderText(LPCWSTR pszName, LPCWSTR pszText) override;
  STDMETHODIMP AddValueFloat(LPCWSTR pszName, float fValue, LPCWSTR pszFloatFormat) override;
  STDMETHODIMP AddValueLong(LPCWSTR pszName, LONG nValue) override;
  // ITextEncoderExt
  STDMETHODIMP AddValueGuid(LPCWSTR pszName, const GUID* pValue) override;

 private:
  qx::textset::Writer m_writer;
};

// Class-table entries of the two classes, in the library's order (decoder, encoder): what the
// utilities library's table holds for them.
extern const tagFactoryData qxutilcls_textset_classes[];
extern const size_t qxutilcls_textset_class_count;
