// curvesrvdo: the trend server's data objects. Tag arrays (tag numbers, time records and typed
// value arrays), trend requests and the trend data set, all created by CLSID and passed between
// apartments and processes by value through their own IMarshal (the data set inside a process by
// pointer).
//
// Stream forms (little-endian):
//   array      [u16 tag number, typed tag arrays only] u32 n, n elements (n = the count, or the
//              marshal limit when that is smaller and not 0; the limit is not transferred)
//   request    u32 tag-array presence (1 or 0), [packet of the tag array as ITagArray], the
//              request's fields, and for AbsInterval and RelTime u32 output-type presence and
//              [packet of the output data type object as IUnknown]
//   data set   u32 time-array presence, [packet as ITndTimeArray], u32 n, n packets as
//              ITagArrayBase in ascending tag order, u16 value
// A packet is the platform's marshal packet (qx/marshal.h).
#pragma once

#include "qx/guid.h"
#include "qx/unknown.h"

#pragma pack(push, 1)
// A tag number: the number of a recorded parameter.
using TTag = USHORT;
// A time record, opaque to the arrays (the producer decides its layout).
struct TTndTime {
  BYTE bytes[8];
};
// A raw 16-bit value with its flag byte and one more byte.
struct TWordParam {
  WORD value;
  BYTE flag;
  BYTE extra;
};
struct TWordParamRar {
  TWordParam first;
  TWordParam second;
};
#pragma pack(pop)
static_assert(sizeof(TTndTime) == 8 && sizeof(TWordParam) == 4 && sizeof(TWordParamRar) == 8);

// ---- classes ----
DEFINE_GUID(CLSID_CTndSrvCfg_Impl, 0x59BBA21C, 0x4423, 0x4EE1, 0xA2, 0xE6, 0xA9, 0x99, 0x66, 0xAF, 0xB0, 0x9A);
DEFINE_GUID(CLSID_CTagArray_Impl, 0xF750C5D0, 0xB7C9, 0x4F89, 0x9D, 0x11, 0xA6, 0xAE, 0xD2, 0xDA, 0x2E, 0xC4);
DEFINE_GUID(CLSID_CTndTimeArray_Impl, 0x22639349, 0x2312, 0x460D, 0xB3, 0x9F, 0xB7, 0x7D, 0x83, 0x8E, 0x38, 0x13);
DEFINE_GUID(CLSID_ByteTagArray_Impl, 0xC8D35206, 0x003A, 0x466A, 0x90, 0x5E, 0x83, 0x71, 0x3A, 0x15, 0xC0, 0x24);
DEFINE_GUID(CLSID_BoolTagArray_Impl, 0x75BF3918, 0x8A76, 0x4B42, 0x81, 0x44, 0x9C, 0xDE, 0xF8, 0x4B, 0x87, 0xC7);
DEFINE_GUID(CLSID_WordTagArray_Impl, 0x1B3908D3, 0x7E2D, 0x43E7, 0xAE, 0x24, 0xF5, 0xEA, 0xDB, 0x99, 0x53, 0xE1);
DEFINE_GUID(CLSID_FloatTagArray_Impl, 0x33DFDD47, 0xBE92, 0x4801, 0xB5, 0x58, 0xB6, 0x0A, 0x94, 0x82, 0x7D, 0xE7);
DEFINE_GUID(CLSID_DWordTagArray_Impl, 0x74DE8D7A, 0x5540, 0x4483, 0xB5, 0x6F, 0xA0, 0x22, 0x64, 0x3F, 0xF6, 0xCD);
DEFINE_GUID(CLSID_WordParamTagArray_Impl, 0x188CBADD, 0x5C0C, 0x44DA, 0x8F, 0x51, 0x07, 0x19, 0x6D, 0x88, 0x23,
            0xA8);
DEFINE_GUID(CLSID_WordParamRarTagArray_Impl, 0x9EEB82B3, 0x9F94, 0x48EA, 0x9C, 0x9A, 0x5D, 0x35, 0x1A, 0xB8, 0x8A,
            0xD6);
DEFINE_GUID(CLSID_CTndRequestAbsInterval_Impl, 0xCB625306, 0xD9E3, 0x4B8A, 0xBF, 0x1C, 0xE3, 0x28, 0x8F, 0x67, 0x00,
            0x44);
DEFINE_GUID(CLSID_CTndRequestRelTime_Impl, 0xF24BA441, 0xD48B, 0x4421, 0x8E, 0xF0, 0xB2, 0xE2, 0x1D, 0xA4, 0x45,
            0x5A);
DEFINE_GUID(CLSID_CTndRequestRelTimeRar_Impl, 0xAB066B3F, 0xCD14, 0x446D, 0x94, 0x67, 0x6C, 0x57, 0x4F, 0xCB, 0xBD,
            0x33);
DEFINE_GUID(CLSID_CTndRequestSrc_Impl, 0x3CFBA8B6, 0x2A53, 0x4CDC, 0x85, 0xB7, 0xDE, 0x74, 0xF4, 0xFE, 0x5F, 0x62);
DEFINE_GUID(CLSID_CTndRequestSrcRar_Impl, 0x7F7D3985, 0x6023, 0x473A, 0xBA, 0x4B, 0x67, 0x4C, 0xA7, 0x96, 0x8A,
            0xE4);
DEFINE_GUID(CLSID_COutputDataType_Impl, 0x49F939A5, 0x9FAD, 0x4B15, 0x83, 0xEE, 0x4B, 0x2A, 0x5A, 0x7A, 0xFB, 0xAB);
DEFINE_GUID(CLSID_TndData_Impl, 0x8557BA77, 0xE9F1, 0x468E, 0xBB, 0x39, 0x62, 0x12, 0x32, 0xC9, 0x33, 0xD6);

// ---- tag arrays ----
// Every array grows by its growth step (1 when created) and answers E_BOUNDS, unchanged, when it
// is full with growth step 0; E_OUTOFMEMORY, unchanged, when the buffer cannot grow. New
// elements (SetSize, AddEmpty) are zero. GetData's buffer stays valid until the next call that
// grows, clears or removes.

// Tag numbers (ITagArray) and time records (ITndTimeArray): the same methods over T.
template <class T>
struct ITndPlainArrayT : IUnknown {
  // Count n, the first min(n, old count) elements kept, the others zero.
  STDMETHOD(SetSize)(QX_IN ULONG n) PURE;          // method 1
  STDMETHOD(AddEmpty)(QX_IN ULONG n) PURE;         // method 2: n zero elements appended
  STDMETHOD(RemoveAt)(QX_IN ULONG index) PURE;     // method 3: E_INVALIDARG when index >= count
  STDMETHOD_(ULONG, GetCount)() PURE;              // method 4
  STDMETHOD(SetGrowStep)(QX_IN ULONG step) PURE;   // method 5
  STDMETHOD(SetMarshalLimit)(QX_IN ULONG limit) PURE;  // method 6: 0 = no limit
  STDMETHOD_(const T*, GetData)() PURE;            // method 7: never null
  STDMETHOD(Add)(QX_IN const T* element) PURE;     // method 8: E_INVALIDARG for null

 protected:
  ~ITndPlainArrayT() = default;
};

struct ITagArray : ITndPlainArrayT<TTag> {
 protected:
  ~ITagArray() = default;
};
QX_DECLARE_IID(ITagArray, 0x916990B6, 0xEC1F, 0x4F85, 0xA7, 0xA0, 0x31, 0x18, 0xFA, 0xEE, 0x25, 0xF4);

struct ITndTimeArray : ITndPlainArrayT<TTndTime> {
 protected:
  ~ITndTimeArray() = default;
};
QX_DECLARE_IID(ITndTimeArray, 0xB8B6F2D6, 0xC793, 0x4041, 0xBC, 0xB2, 0x17, 0x0F, 0xDC, 0xB7, 0x9B, 0xB0);

// The common part of the typed value arrays, each of which carries a tag number.
struct ITagArrayBase : IUnknown {
  STDMETHOD(SetSize)(QX_IN ULONG n) PURE;              // method 1
  STDMETHOD(AddEmpty)(QX_IN ULONG n) PURE;             // method 2
  STDMETHOD(RemoveAt)(QX_IN ULONG index) PURE;         // method 3
  STDMETHOD_(ULONG, GetCount)() PURE;                  // method 4
  STDMETHOD(SetGrowStep)(QX_IN ULONG step) PURE;       // method 5
  STDMETHOD(SetMarshalLimit)(QX_IN ULONG limit) PURE;  // method 6
  STDMETHOD(SetTag)(QX_IN USHORT tag) PURE;            // method 7
  STDMETHOD(GetTag)(QX_OUT USHORT* tag) PURE;          // method 8: E_INVALIDARG for null

 protected:
  ~ITagArrayBase() = default;
};
QX_DECLARE_IID(ITagArrayBase, 0x973B636A, 0x0AC5, 0x493C, 0xB0, 0x16, 0x47, 0x4A, 0x15, 0xF1, 0x47, 0x6E);

template <class T>
struct ITypedTagArrayT : ITagArrayBase {
  STDMETHOD_(const T*, GetData)() PURE;         // method 9
  STDMETHOD(Add)(QX_IN const T* element) PURE;  // method 10

 protected:
  ~ITypedTagArrayT() = default;
};

#define QX_CURVESRV_TYPED_ARRAY(name, type, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  struct name : ITypedTagArrayT<type> {                                                \
   protected:                                                                          \
    ~name() = default;                                                                 \
  };                                                                                   \
  QX_DECLARE_IID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)

QX_CURVESRV_TYPED_ARRAY(IByteTagArray, BYTE, 0x43ECF4BE, 0x6AF4, 0x4D48, 0xBF, 0x51, 0xA9, 0x2E, 0x4A, 0x2C, 0xA9,
                        0xFA);
QX_CURVESRV_TYPED_ARRAY(IBoolTagArray, BOOL, 0xDA9F1E78, 0x258F, 0x4A77, 0xBC, 0xF4, 0x4E, 0xF4, 0xA3, 0xEE, 0xCD,
                        0x6B);
QX_CURVESRV_TYPED_ARRAY(IWordTagArray, WORD, 0x4ACC44AF, 0x7F30, 0x4A3A, 0x88, 0x3B, 0x2D, 0xF0, 0xFE, 0x4D, 0x3C,
                        0xD5);
QX_CURVESRV_TYPED_ARRAY(IFloatTagArray, float, 0x00AE1F3D, 0x4612, 0x47D8, 0x8D, 0xF8, 0xDD, 0x76, 0x53, 0x52, 0x6F,
                        0xE8);
QX_CURVESRV_TYPED_ARRAY(IDWordTagArray, DWORD, 0x671D2215, 0xB931, 0x4989, 0x98, 0xE3, 0x24, 0x97, 0xC8, 0xA2, 0x77,
                        0x90);
QX_CURVESRV_TYPED_ARRAY(IWordParamTagArray, TWordParam, 0xCBA6E2F3, 0xA61B, 0x4B6F, 0xB6, 0x65, 0xB1, 0x37, 0x41,
                        0xE1, 0x2B, 0x40);
QX_CURVESRV_TYPED_ARRAY(IWordParamRarTagArray, TWordParamRar, 0x46CA1821, 0x9700, 0x4003, 0x87, 0x7E, 0xD1, 0xD0,
                        0x39, 0x75, 0xF9, 0x05);
#undef QX_CURVESRV_TYPED_ARRAY

// Self-test of an array: FillTestData adds count pattern elements (byte k of an element holds k;
// tag numbers and time records only their first two bytes), CheckTestData compares count and
// elements. On failure *errorText receives a new 128-byte text from CoTaskMemAlloc (the caller
// frees it).
struct ITagArrayTest : IUnknown {
  STDMETHOD_(BOOL, FillTestData)(QX_IN USHORT count, QX_OUT LPSTR* errorText) PURE;   // method 1
  STDMETHOD_(BOOL, CheckTestData)(QX_IN USHORT count, QX_OUT LPSTR* errorText) PURE;  // method 2

 protected:
  ~ITagArrayTest() = default;
};
QX_DECLARE_IID(ITagArrayTest, 0xBD1B3F7E, 0x8842, 0x41E1, 0x8D, 0x31, 0x44, 0x1D, 0x48, 0xB5, 0x77, 0x05);

// ---- trend requests ----
// The four methods every request begins with.
struct ITndRequestBase : IUnknown {
  STDMETHOD(SetParam)(QX_IN INT64 value) PURE;        // method 1
  STDMETHOD(GetParam)(QX_OUT INT64* value) PURE;      // method 2: E_INVALIDARG for null
  STDMETHOD(SetTags)(QX_IN ITagArray* tags) PURE;     // method 3: E_INVALIDARG for null
  STDMETHOD(GetTags)(QX_OUT ITagArray** tags) PURE;   // method 4: E_FAIL when none is held

 protected:
  ~ITndRequestBase() = default;
};

// Begin and end as FILETIME values.
struct ITndRequestAbsInterval : ITndRequestBase {
  STDMETHOD(SetInterval)(QX_IN INT64 begin, QX_IN INT64 end) PURE;      // method 5
  STDMETHOD(GetInterval)(QX_OUT INT64* begin, QX_OUT INT64* end) PURE;  // method 6

 protected:
  ~ITndRequestAbsInterval() = default;
};
QX_DECLARE_IID(ITndRequestAbsInterval, 0xBB324A61, 0x6208, 0x4847, 0xBD, 0x9B, 0xE1, 0x94, 0xF6, 0xBE, 0xDC, 0xDF);

struct ITndRequestRelTime : ITndRequestBase {
  STDMETHOD(SetRelTime)(QX_IN INT64 first, QX_IN INT64 second, QX_IN LONG third) PURE;           // method 5
  STDMETHOD(GetRelTime)(QX_OUT INT64* first, QX_OUT INT64* second, QX_OUT LONG* third) PURE;     // method 6

 protected:
  ~ITndRequestRelTime() = default;
};
QX_DECLARE_IID(ITndRequestRelTime, 0xB07CC11E, 0x25A8, 0x4A00, 0x91, 0xE4, 0x71, 0x9A, 0x6C, 0xD1, 0xF6, 0x9D);

struct ITndRequestRelTimeRar : ITndRequestBase {
  STDMETHOD(SetRelTime)(QX_IN INT64 first, QX_IN INT64 second, QX_IN LONG third) PURE;        // method 5
  STDMETHOD(GetRelTime)(QX_OUT INT64* first, QX_OUT INT64* second, QX_OUT LONG* third) PURE;  // method 6
  STDMETHOD(SetRar)(QX_IN INT64 value) PURE;                                                  // method 7
  STDMETHOD(GetRar)(QX_OUT INT64* value) PURE;                                                // method 8

 protected:
  ~ITndRequestRelTimeRar() = default;
};
QX_DECLARE_IID(ITndRequestRelTimeRar, 0xF35E5E27, 0xB79E, 0x4ECC, 0x9C, 0xD6, 0x0A, 0x7D, 0xFE, 0x59, 0x3A, 0x97);

struct ITndRequestSrc : ITndRequestBase {
  STDMETHOD(SetSource)(QX_IN USHORT source) PURE;     // method 5
  STDMETHOD(GetSource)(QX_OUT USHORT* source) PURE;   // method 6

 protected:
  ~ITndRequestSrc() = default;
};
QX_DECLARE_IID(ITndRequestSrc, 0xD8B580DE, 0x3CFE, 0x45BB, 0xBF, 0x54, 0xCF, 0xF2, 0x4E, 0x1F, 0x2D, 0xD2);

struct ITndRequestSrcRar : ITndRequestBase {
  STDMETHOD(SetSource)(QX_IN USHORT source) PURE;    // method 5
  STDMETHOD(GetSource)(QX_OUT USHORT* source) PURE;  // method 6
  STDMETHOD(SetRar)(QX_IN INT64 value) PURE;         // method 7
  STDMETHOD(GetRar)(QX_OUT INT64* value) PURE;       // method 8

 protected:
  ~ITndRequestSrcRar() = default;
};
QX_DECLARE_IID(ITndRequestSrcRar, 0x944DC3B1, 0xE4FF, 0x4EB9, 0x81, 0x78, 0x9E, 0x5E, 0xA7, 0xDC, 0xE6, 0x22);

// The type of output a request asks for, as a GUID (all zero when created).
struct ITndOutputDataType : IUnknown {
  STDMETHOD(SetType)(QX_IN const GUID* type) PURE;  // method 1: E_INVALIDARG for null
  STDMETHOD(GetType)(QX_OUT GUID* type) PURE;       // method 2: E_INVALIDARG for null

 protected:
  ~ITndOutputDataType() = default;
};
QX_DECLARE_IID(ITndOutputDataType, 0xFE0448EB, 0x1F8A, 0x41F6, 0xBA, 0x16, 0xCE, 0xCC, 0x2C, 0x12, 0x4F, 0x3E);

// Self-test of a request and of the data set: fill a fixed pattern, check it. A request that
// fails puts a new 128-byte text from CoTaskMemAlloc into *errorText (when errorText is not null);
// the data set never writes it.
struct ITndTestData : IUnknown {
  STDMETHOD_(BOOL, FillTestData)(QX_OUT LPSTR* errorText) PURE;   // method 1
  STDMETHOD_(BOOL, CheckTestData)(QX_OUT LPSTR* errorText) PURE;  // method 2

 protected:
  ~ITndTestData() = default;
};
QX_DECLARE_IID(ITndTestData, 0x6814BE4E, 0x3B01, 0x46B6, 0x87, 0xDC, 0x62, 0xA5, 0x83, 0x2B, 0xA5, 0x74);

// ---- trend data set ----
// One time array and one value array per tag number (ascending, unique).
struct ITndData : IUnknown {
  STDMETHOD(SetTimeArray)(QX_IN ITndTimeArray* times) PURE;    // method 1: E_INVALIDARG for null
  STDMETHOD(GetTimeArray)(QX_OUT ITndTimeArray** times) PURE;  // method 2: S_OK and null when none
  // Keyed by the array's tag number now; E_INVALIDARG when that number is present.
  STDMETHOD(AddArray)(QX_IN ITagArrayBase* array) PURE;  // method 3
  // S_FALSE, *array untouched, when no array has the number.
  STDMETHOD(GetArray)(QX_IN USHORT tag, QX_OUT ITagArrayBase** array) PURE;  // method 4
  STDMETHOD(RemoveArray)(QX_IN USHORT tag) PURE;                              // method 5: S_FALSE when missing
  STDMETHOD(GetTags)(QX_OUT ITagArray** tags) PURE;  // method 6: a new array of the numbers, ascending
  STDMETHOD(SetWord)(QX_IN USHORT value) PURE;       // method 7
  STDMETHOD(GetWord)(QX_OUT USHORT* value) PURE;     // method 8

 protected:
  ~ITndData() = default;
};
QX_DECLARE_IID(ITndData, 0x7491666E, 0xCC37, 0x4AA4, 0xAA, 0xBD, 0x43, 0x76, 0x08, 0x5B, 0x52, 0xCE);
