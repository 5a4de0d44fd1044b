// The machine-model templates. The model template carries the manufacturer, the picture type and
// the picture's bytes after the common strings:
//
//   ... | TextCode | Manufacturer | PictureType | picture byte count (4) | the bytes
//
// (the manufacturer precedes the picture type). The sub-model, model variable and link add
// nothing to the common fields.
#include <cstddef>
#include <cstring>
#include <vector>

#include "ZeltValueObjects/MarshalMBV.h"
#include "qx/com.h"
#include "qxdatcls/templates_model.h"
#include "templates/creators_model.h"
#include "templates/templatebase.h"

namespace qxdatcls {
namespace {

// These records are streamed as raw memory, so the sizes and offsets here are part of the stored
// format and not just a matter of style.
static_assert(sizeof(MODELREC_tag) == 8 && offsetof(MODELREC_tag, data_source) == 4);
// The reserved field travels in the stream like the others; dropping it would shorten the record
// from 16 to 12 bytes and shift everything read after it.
static_assert(sizeof(SUBMODELREC_tag) == 16 && offsetof(SUBMODELREC_tag, parent_model_id) == 4 &&
              offsetof(SUBMODELREC_tag, child_model_id) == 8 && offsetof(SUBMODELREC_tag, reserved) == 12);
static_assert(sizeof(MODELVARIABLEREC_tag) == 8 && offsetof(MODELVARIABLEREC_tag, model_id) == 4);
static_assert(sizeof(MODELVARLINKREC_tag) == 16 && offsetof(MODELVARLINKREC_tag, default_value) == 4 &&
              offsetof(MODELVARLINKREC_tag, use_default_value) == 8 && offsetof(MODELVARLINKREC_tag, reserved) == 12);
// The float is never converted on its way to the stream; its four bytes go out as part of the
// record.
static_assert(sizeof(float) == 4, "the default value is stored as IEEE single precision");

// Copies bytes handed in by a caller; a count without bytes is refused.
HRESULT copyPicture(const BYTE_BUFFER_tag& in, std::vector<uint8_t>* out) {
  // A zero count with a null pointer passes and yields an empty picture, while a count of 5 with a
  // null pointer is refused before anything is read.
  if (in.nSize && !in.pData) return E_INVALIDARG;
  // The allocation failure is turned into an HRESULT here because SetPicture, one of the callers,
  // has no handler of its own.
  try {
    out->assign(in.pData, in.pData + in.nSize);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// The base reads and assigns into a separate instance and moves it into the template only on
// success, so the methods here may leave a half-filled object behind when they fail.
struct ModelExtras {
  std::u16string manufacturer;
  std::u16string pictureType;
  std::vector<uint8_t> picture;  // handed out as task-memory copies

  // Must count exactly what write puts out. A 10-byte picture adds 4 + 10 = 14 bytes to the two
  // texts, an empty one still adds 4. The sum is 64-bit so that the base can clamp it instead of
  // letting it wrap.
  uint64_t size() const { return wstringSize(manufacturer) + wstringSize(pictureType) + 4 + picture.size(); }

  HRESULT write(IStream* pstream) const {
    HRESULT hr = writeWString(pstream, manufacturer);
    if (SUCCEEDED(hr)) hr = writeWString(pstream, pictureType);
    // The count is written for an empty picture too, since read expects it in every stream.
    if (SUCCEEDED(hr)) hr = writeU32(pstream, static_cast<uint32_t>(picture.size()));
    if (SUCCEEDED(hr) && !picture.empty()) hr = writeBytes(pstream, picture.data(), picture.size());
    return hr;
  }

  // The picture's count is checked against what the stream holds and the block cap before
  // anything is allocated.
  HRESULT read(IStream* pstream) {
    HRESULT hr = readWString(pstream, &manufacturer);
    if (SUCCEEDED(hr)) hr = readWString(pstream, &pictureType);
    uint32_t count = 0;
    bool known = false;
    // The element size is 1, so the count is a number of bytes. The known flag decides below how
    // the memory is obtained.
    if (SUCCEEDED(hr)) hr = readArrayCount(pstream, 1, kMaxArrayBytes, &count, &known);
    if (FAILED(hr)) return hr;
    std::vector<uint8_t> bytes;
    if (known) {
      // Should this allocation throw, the handler around extras.read in the base's ReadStream
      // turns it into E_OUTOFMEMORY.
      bytes.resize(count);
      if (count && FAILED(hr = readBytes(pstream, bytes.data(), count))) return hr;
    } else if (FAILED(hr = zvo::readStaged(pstream, count, bytes))) {
      return hr;
    }
    // Reached only when every byte has arrived. The two texts have been replaced by then, so it is
    // the base's working copy that makes the read all or nothing.
    picture.swap(bytes);
    return S_OK;
  }

  // Works through the interface alone, so the source may be any object that implements
  // IModelTemplate.
  HRESULT assignFrom(IModelTemplate* src) {
    BYTE_BUFFER_tag pic{};
    HRESULT hr = src->GetPicture(&pic);
    if (FAILED(hr)) return hr;
    hr = copyPicture(pic, &picture);
    // GetPicture hands over task memory that belongs to this method. It is freed before the result
    // is checked, and copyPicture does not throw on a failed allocation, so both outcomes release
    // it.
    CoTaskMemFree(pic.pData);
    // E_INVALIDARG here means that the source reported bytes without a pointer. That is the
    // source's failure and not a bad argument to Assign, so it becomes E_POINTER, as the base does
    // for a source without a record.
    if (FAILED(hr)) return hr == E_INVALIDARG ? E_POINTER : hr;
    LPCWSTR t = src->GetManufacturer();
    // The string copies may throw; the picture memory is already freed by then, and the base's
    // Assign catches the exception and releases the source.
    manufacturer.assign(t ? t : u"");
    t = src->GetPictureType();
    pictureType.assign(t ? t : u"");
    return S_OK;
  }
};

class TModelTemplate final
    : public TTemplateT<TModelTemplate, IModelTemplate, MODELREC_tag, &CLSID_ModelTemplate, &MODELREC_tag::model_id,
                        nullptr, ModelExtras> {
 public:
  using TTemplateT::TTemplateT;

  // Everything that can fail happens before the members change: the bytes are copied to a local
  // vector, then the type is set, and the final swap cannot fail. Type and picture therefore
  // change together or not at all. A null type becomes the empty text; a buffer with a zero count
  // clears the picture, whereas a null buffer is refused.
  HRESULT SetPicture(LPCWSTR type, const BYTE_BUFFER_tag* picture) override {
    if (!picture) return E_INVALIDARG;
    std::vector<uint8_t> bytes;
    HRESULT hr = copyPicture(*picture, &bytes);
    if (FAILED(hr)) return hr;
    // setText raises the picture type's bit itself, so a successful call leaves two bits set.
    if (FAILED(hr = setText(type, &m_extras.pictureType, CH_MODEL_picture_type))) return hr;
    m_extras.picture.swap(bytes);
    m_changed |= CH_MODEL_model_picture;
    return S_OK;
  }

  LPCWSTR GetPictureType() override { return m_extras.pictureType.c_str(); }

  HRESULT GetPicture(BYTE_BUFFER_tag* picture) override {
    if (!picture) return E_POINTER;
    const std::vector<uint8_t>& bytes = m_extras.picture;
    // Task memory even for an empty picture, so a caller may free what it gets in every case.
    auto* copy = static_cast<BYTE*>(CoTaskMemAlloc(bytes.size()));
    // The caller's buffer is filled in only after the allocation has succeeded; on failure it
    // keeps its old contents.
    if (!copy) return E_OUTOFMEMORY;
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    picture->nSize = static_cast<ULONG>(bytes.size());
    picture->pData = copy;
    return S_OK;
  }

  HRESULT SetManufacturer(LPCWSTR text) override {
    return setText(text, &m_extras.manufacturer, CH_MODEL_manufacturer);
  }
  // Valid only until the manufacturer changes or the template goes away.
  LPCWSTR GetManufacturer() override { return m_extras.manufacturer.c_str(); }
};

// Only parent_model_id answers as the parent identifier; child_model_id is reached through GetPtr,
// and writing it there raises no bit in Changed.
class TSubModelTemplate final
    : public TTemplateT<TSubModelTemplate, ISubModelTemplate, SUBMODELREC_tag, &CLSID_SubModelTemplate,
                        &SUBMODELREC_tag::sub_model_id, &SUBMODELREC_tag::parent_model_id> {
 public:
  using TTemplateT::TTemplateT;
};

class TModelVariableTemplate final
    : public TTemplateT<TModelVariableTemplate, IModelVariableTemplate, MODELVARIABLEREC_tag,
                        &CLSID_ModelVariableTemplate, &MODELVARIABLEREC_tag::model_variable_id,
                        &MODELVARIABLEREC_tag::model_id> {
 public:
  using TTemplateT::TTemplateT;
};

// A link has no parent identifier. Its default value and the flag for using it are plain record
// fields, so whoever edits them through GetPtr must also set the matching bits.
class TModelVarLinkTemplate final
    : public TTemplateT<TModelVarLinkTemplate, IModelVarLinkTemplate, MODELVARLINKREC_tag,
                        &CLSID_ModelVarLinkTemplate, &MODELVARLINKREC_tag::id, nullptr> {
 public:
  using TTemplateT::TTemplateT;
};

}  // namespace

HRESULT CreateModelTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TModelTemplate>(pUnkOuter, ppObj);
}
HRESULT CreateSubModelTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TSubModelTemplate>(pUnkOuter, ppObj);
}
HRESULT CreateModelVariableTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TModelVariableTemplate>(pUnkOuter, ppObj);
}
HRESULT CreateModelVarLinkTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TModelVarLinkTemplate>(pUnkOuter, ppObj);
}

}  // namespace qxdatcls
