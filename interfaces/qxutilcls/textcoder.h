// Writer and reader of the text settings language (configuration files, module settings, text
// properties and text export of container objects). Method order is the vtable order.
//
// Kind words: 1 section, 2 comment, 12 dword, 20 string, 36 byte string, 68 nested block,
// 132 float, 260 int, 516 GUID, 0 a line that is none of them.
// Getters answer S_OK, or S_FALSE (outputs untouched) when the name is absent, the index is out of
// range or the item's kind differs. Text results are WSTRING_tag (count includes the zero; the
// caller frees the text with CoTaskMemFree).
#pragma once

#include "qx/unknown.h"
#include "qxcont/records.h"

struct ITextDecoder;
struct ITextEncoder;

// An index list in task memory: nCount indices; aIndex is null when nCount is 0. The caller frees
// aIndex with CoTaskMemFree.
struct TEXTINDEXLIST_tag {
  DWORD nCount;
  DWORD* aIndex;
};

inline constexpr DWORD TEXTKIND_SECTION = 1;
inline constexpr DWORD TEXTKIND_COMMENT = 2;
inline constexpr DWORD TEXTKIND_DWORD = 12;
inline constexpr DWORD TEXTKIND_STRING = 20;
inline constexpr DWORD TEXTKIND_HEX = 36;
inline constexpr DWORD TEXTKIND_BLOCK = 68;
inline constexpr DWORD TEXTKIND_FLOAT = 132;
inline constexpr DWORD TEXTKIND_INT = 260;
inline constexpr DWORD TEXTKIND_GUID = 516;

struct ITextDecoder : IUnknown {
  // Discards all items and parses the text (null: an empty text).
  STDMETHOD(SetText)(QX_IN QX_UNIQUE LPCWSTR pszText) PURE;  // method 1
  STDMETHOD(GetCount)(QX_OUT DWORD* pCount) PURE;
  // Item texts first..last (last clamped) joined with CR LF. Empties *pText first.
  STDMETHOD(GetItemsText)(QX_IN DWORD nFirst, QX_IN DWORD nLast, QX_OUT WSTRING_tag* pText) PURE;
  // Every output is optional. The name is cut to cchName - 1 characters and terminated;
  // *pcchName gets its length + 1; min(cbData, length) data bytes are copied.
  STDMETHOD(GetValueByIndex)(QX_IN DWORD nIndex, QX_OUT QX_UNIQUE DWORD* pKind, QX_IN DWORD cchName,
                             QX_OUT QX_SIZE_IS(cchName) LPWSTR pszName, QX_OUT QX_UNIQUE DWORD* pcchName,
                             QX_IN DWORD cbData, QX_OUT QX_SIZE_IS(cbData) BYTE* pData,
                             QX_OUT QX_UNIQUE DWORD* pcbData) PURE;
  // First index in first..last whose kind shares a bit with the mask and whose name matches the
  // pattern ("*" any run, "?" one character; null: any name).
  STDMETHOD(FindItem)(QX_IN DWORD nFirst, QX_IN DWORD nLast, QX_IN DWORD dwKindMask,
                      QX_IN QX_UNIQUE LPCWSTR pszPattern, QX_OUT DWORD* pIndex) PURE;  // method 5
  STDMETHOD(FindItems)(QX_IN DWORD nFirst, QX_IN DWORD nLast, QX_IN DWORD dwKindMask,
                       QX_IN QX_UNIQUE LPCWSTR pszPattern, QX_OUT TEXTINDEXLIST_tag* pList) PURE;
  // The first item of that name, any kind.
  STDMETHOD(GetValue)(QX_IN LPCWSTR pszName, QX_OUT QX_UNIQUE DWORD* pKind, QX_IN DWORD cbBuffer,
                      QX_OUT QX_SIZE_IS(cbBuffer) BYTE* pBuffer, QX_OUT QX_UNIQUE DWORD* pcbLength) PURE;
  STDMETHOD(GetValueDword)(QX_IN LPCWSTR pszName, QX_OUT DWORD* pValue) PURE;  // kinds 12 and 260
  STDMETHOD(GetValueString)(QX_IN LPCWSTR pszName, QX_OUT WSTRING_tag* pValue) PURE;
  STDMETHOD(GetDwordAt)(QX_IN DWORD nIndex, QX_OUT QX_UNIQUE WSTRING_tag* pName,
                        QX_OUT QX_UNIQUE DWORD* pValue) PURE;  // method 10; kind 12 only
  STDMETHOD(GetStringAt)(QX_IN DWORD nIndex, QX_OUT QX_UNIQUE WSTRING_tag* pName,
                         QX_OUT QX_UNIQUE WSTRING_tag* pValue) PURE;
  STDMETHOD(GetCommentAt)(QX_IN DWORD nIndex, QX_OUT WSTRING_tag* pText) PURE;
  STDMETHOD(GetHeaderAt)(QX_IN DWORD nIndex, QX_OUT WSTRING_tag* pName) PURE;
  // A new reader of the block's text, owned by the caller.
  STDMETHOD(GetSubHeader)(QX_IN LPCWSTR pszName, QX_OUT ITextDecoder** ppDecoder) PURE;
  STDMETHOD(GetSubHeaderAt)(QX_IN DWORD nIndex, QX_OUT QX_UNIQUE WSTRING_tag* pName,
                            QX_OUT ITextDecoder** ppDecoder) PURE;  // method 15
  STDMETHOD(GetSubHeaderText)(QX_IN LPCWSTR pszName, QX_OUT WSTRING_tag* pText) PURE;
  STDMETHOD(GetSubHeaderTextAt)(QX_IN DWORD nIndex, QX_OUT QX_UNIQUE WSTRING_tag* pName,
                                QX_OUT WSTRING_tag* pText) PURE;
  STDMETHOD(GetValueFloat)(QX_IN LPCWSTR pszName, QX_OUT float* pValue) PURE;
  STDMETHOD(GetValueLong)(QX_IN LPCWSTR pszName, QX_OUT LONG* pValue) PURE;  // kinds 12 and 260
  // Null when absent; the caller owns the reference.
  STDMETHOD_(ITextDecoder*, SubHeader)(QX_IN LPCWSTR pszName) PURE;  // method 20
  // The reader's own copy of the string (valid until the reader changes), or an empty text.
  STDMETHOD_(LPCWSTR, ValueString)(QX_IN LPCWSTR pszName) PURE;
  STDMETHOD_(LONG, ValueLong)(QX_IN LPCWSTR pszName) PURE;
  STDMETHOD_(DWORD, ValueDword)(QX_IN LPCWSTR pszName) PURE;
  STDMETHOD_(float, ValueFloat)(QX_IN LPCWSTR pszName) PURE;
  STDMETHOD_(BOOL, IsValueOfType)(QX_IN LPCWSTR pszName, QX_IN DWORD dwKind) PURE;  // method 25

 protected:
  ~ITextDecoder() = default;
};
QX_DECLARE_IID(ITextDecoder, 0x8753BFD1, 0x3057, 0x11D3, 0xAD, 0x04, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

struct ITextDecoderExt : IUnknown {
  STDMETHOD(GetValueGuid)(QX_IN LPCWSTR pszName, QX_OUT GUID* pValue) PURE;  // method 1
  STDMETHOD(GetGuidAt)(QX_IN DWORD nIndex, QX_OUT QX_UNIQUE WSTRING_tag* pName, QX_OUT GUID* pValue) PURE;
  // Sixteen 0xFF bytes when the name is absent or of another kind.
  STDMETHOD_(GUID, ValueGuid)(QX_IN LPCWSTR pszName) PURE;

 protected:
  ~ITextDecoderExt() = default;
};
QX_DECLARE_IID(ITextDecoderExt, 0x00EEC1C2, 0xEB18, 0x4EAA, 0x88, 0xC6, 0x3B, 0x24, 0x47, 0xF4, 0xF9, 0x69);

struct ITextDecoderExt2 : IUnknown {
  // Loads nSections sections of the text from *pPosition (a character index). On return
  // *pPosition is the index of the next section header, or 0 when the text was read to its end.
  STDMETHOD(SetTextSections)(QX_IN LPCWSTR pszText, QX_IN DWORD nSections, QX_INOUT DWORD* pPosition) PURE;

 protected:
  ~ITextDecoderExt2() = default;
};
QX_DECLARE_IID(ITextDecoderExt2, 0x4CD1FBAD, 0x02D7, 0x4958, 0x82, 0x81, 0x97, 0x27, 0x41, 0x5D, 0x4A, 0xD4);

struct ITextEncoder : IUnknown {
  STDMETHOD(Clear)() PURE;  // method 1
  // Formats one line of that kind. The float conversion (null: "g") is checked before use.
  // E_INVALIDARG when the data is too short for the kind, a header name holds a line end, quote
  // or brace, a block's braces or quotes do not balance, or the float conversion is not one.
  STDMETHOD(AddValue)(QX_IN DWORD dwKind, QX_IN QX_UNIQUE LPCWSTR pszName, QX_IN DWORD cbData,
                      QX_IN QX_SIZE_IS(cbData) const void* pData, QX_IN QX_UNIQUE LPCWSTR pszFloatFormat) PURE;
  STDMETHOD(AddLine)(QX_IN QX_UNIQUE LPCWSTR pszText) PURE;
  // All lines, each followed by CR LF; nLength is the characters + 1.
  STDMETHOD(GetText)(QX_OUT WSTRING_tag* pText) PURE;
  STDMETHOD(AddValueDword)(QX_IN LPCWSTR pszName, QX_IN DWORD dwValue) PURE;  // method 5
  STDMETHOD(AddValueString)(QX_IN LPCWSTR pszName, QX_IN QX_UNIQUE LPCWSTR pszValue) PURE;
  STDMETHOD(AddComment)(QX_IN QX_UNIQUE LPCWSTR pszText) PURE;
  STDMETHOD(AddHeader)(QX_IN LPCWSTR pszName) PURE;
  // A new empty writer, owned by the caller.
  STDMETHOD_(ITextEncoder*, CreateEncoder)() PURE;
  STDMETHOD(AddSubHeader)(QX_IN LPCWSTR pszName, QX_IN ITextEncoder* pEncoder) PURE;  // method 10
  // The text's non-blank lines, indented by three blanks, as a nested block.
  STDMETHOD(AddSubHeaderText)(QX_IN LPCWSTR pszName, QX_IN QX_UNIQUE LPCWSTR pszText) PURE;
  STDMETHOD(AddValueFloat)(QX_IN LPCWSTR pszName, QX_IN float fValue, QX_IN QX_UNIQUE LPCWSTR pszFloatFormat) PURE;
  STDMETHOD(AddValueLong)(QX_IN LPCWSTR pszName, QX_IN LONG nValue) PURE;

 protected:
  ~ITextEncoder() = default;
};
QX_DECLARE_IID(ITextEncoder, 0x8753BFD2, 0x3057, 0x11D3, 0xAD, 0x04, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

struct ITextEncoderExt : IUnknown {
  STDMETHOD(AddValueGuid)(QX_IN LPCWSTR pszName, QX_IN const GUID* pValue) PURE;  // method 1

 protected:
  ~ITextEncoderExt() = default;
};
QX_DECLARE_IID(ITextEncoderExt, 0x92CF0D59, 0x45F6, 0x4D57, 0xB9, 0x2C, 0x15, 0x0E, 0xA1, 0xD7, 0x80, 0x65);

DEFINE_GUID(CLSID_TextDecoder, 0x8753BFD3, 0x3057, 0x11D3, 0xAD, 0x04, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
DEFINE_GUID(CLSID_TextEncoder, 0x8753BFD4, 0x3057, 0x11D3, 0xAD, 0x04, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
