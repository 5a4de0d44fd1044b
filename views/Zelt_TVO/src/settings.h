// The settings envelope of the amplitude-phase view: every group of display settings keeps itself
// in one named stream of a storage the host hands over (CStgParams), or in a stream and a named
// sub-storage (CStgCombiParams). A stream holds the 20 header bytes "TrackViewObject(KTR)" (no
// terminator), the version as 32 bits (written 1; below 1 the stream is not readable), then the
// record's own bytes. Streams and sub-storages are opened read-write exclusive (0x12) and created
// with create, read-write exclusive (0x1012); an existing stream is rewritten from its start and
// never shortened.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qx/hresult.h"
#include "qx/storage.h"

namespace tvo {

inline constexpr std::string_view kEnvelopeHeader = "TrackViewObject(KTR)";
inline constexpr uint32_t kEnvelopeVersion = 1;
inline constexpr size_t kEnvelopeBytes = 24;
inline constexpr DWORD kStgOpenMode = 0x12;    // read-write, exclusive
inline constexpr DWORD kStgCreateMode = 0x1012;  // create, read-write, exclusive
// Writing a settings stream failed.
inline constexpr HRESULT TVO_E_STG_WRITE = static_cast<HRESULT>(0x80015001u);
// Reading failed, or the stream is not a settings stream of this view.
inline constexpr HRESULT TVO_E_STG_READ = static_cast<HRESULT>(0x80015002u);

// The stream names of the view's records.
inline constexpr char16_t kScrAxisAttr[] = u"ScrAxisAttr";
inline constexpr char16_t kPrnAxisAttr[] = u"PrnAxisAttr";
inline constexpr char16_t kScrPaneAttr[] = u"ScrPaneAttr";
inline constexpr char16_t kPrnPaneAttr[] = u"PrnPaneAttr";
inline constexpr char16_t kScrLineAttr[] = u"ScrLineAttr";
inline constexpr char16_t kPrnLineAttr[] = u"PrnLineAttr";
inline constexpr char16_t kScrHandLabelAttr[] = u"ScrHandLabelAttr";
inline constexpr char16_t kPrnHandLabelAttr[] = u"PrnHandLabelAttr";
inline constexpr char16_t kScrAutoLabelAttr[] = u"ScrAutoLabelAttr";
inline constexpr char16_t kPrnAutoLabelAttr[] = u"PrnAutoLabelAttr";
inline constexpr char16_t kScrPictAttr[] = u"ScrPictAttr";
inline constexpr char16_t kPrnPictAttr[] = u"PrnPictAttr";
inline constexpr char16_t kBodeAttr[] = u"BodeAttr";
inline constexpr char16_t kNyquistAttr[] = u"NyquistAttr";
inline constexpr char16_t kUserAttr[] = u"UserAttr";

// Save: S_FALSE without a storage or with an empty stream name; the creation's failure; a failing
// write (envelope or record) TVO_E_STG_WRITE; else S_OK.
// Load: S_FALSE without a storage or with an empty stream name (record untouched); without such
// a stream the defaults and S_FALSE; a stream that cannot be opened the defaults and its error;
// another header, a version below 1 or a stream cut inside the envelope the defaults and
// TVO_E_STG_READ; a failing Read of the record the defaults and Read's failure.
class CStgParams {
 public:
  CStgParams(std::u16string streamName, int32_t kind) : streamName_(std::move(streamName)), kind_(kind) {}
  virtual ~CStgParams() = default;

  virtual void SetDefaults() = 0;
  virtual HRESULT Save(IStorage* storage);
  virtual HRESULT Load(IStorage* storage);
  // The record's own bytes after the envelope.
  virtual HRESULT Write(IStream* stream) = 0;
  virtual HRESULT Read(IStream* stream) = 0;

  const std::u16string& GetStreamName() const { return streamName_; }
  int32_t GetKind() const { return kind_; }
  // The version the last successful Load read (0 until then).
  uint32_t GetVersion() const { return version_; }

 protected:
  CStgParams(const CStgParams&) = default;
  CStgParams& operator=(const CStgParams&) = default;

 private:
  std::u16string streamName_;
  int32_t kind_;
  uint32_t version_ = 0;
};

// Save: the stream first (a failure answered at once); S_FALSE with an empty sub-storage name;
// the sub-storage opened when it exists, else created (the creation's failure); a failing
// SaveSub TVO_E_STG_WRITE. Load: the stream first; S_FALSE with an empty sub-storage name; no
// such sub-storage SetSubDefaults and S_FALSE; one that cannot be opened its error; a failing
// LoadSub SetSubDefaults and TVO_E_STG_READ; otherwise the stream's failure, if any, else S_OK.
class CStgCombiParams : public CStgParams {
 public:
  CStgCombiParams(std::u16string streamName, std::u16string subStorageName, int32_t kind)
      : CStgParams(std::move(streamName), kind), subName_(std::move(subStorageName)) {}

  HRESULT Save(IStorage* storage) override;
  HRESULT Load(IStorage* storage) override;
  virtual void SetSubDefaults() = 0;
  virtual HRESULT SaveSub(IStorage* subStorage) = 0;
  virtual HRESULT LoadSub(IStorage* subStorage) = 0;

  const std::u16string& GetSubStorageName() const { return subName_; }
  // Both names and the kind.
  void Assign(const CStgCombiParams& other) { *this = other; }

 protected:
  CStgCombiParams(const CStgCombiParams&) = default;
  CStgCombiParams& operator=(const CStgCombiParams&) = default;

 private:
  std::u16string subName_;
};

}  // namespace tvo
