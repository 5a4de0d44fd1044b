// The container tests' fixture: the utilities library and the test class library registered
// into the test's own installation, a stand-in for the multi-event source of the container
// support classes, and containers made in fresh folders of the test's QX_HOME.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "multievent_standin.h"

#include "components/qxconttest.h"
#include "container.h"
#include "multievent_standin.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/fileapi.h"
#include "qxcont/objcont.h"
#include "qxutilcls/heapfile.h"

namespace qxtest {

// Answers of the container that several tests compare.
inline constexpr HRESULT kNameUsed = static_cast<HRESULT>(0x80040050u);
inline constexpr HRESULT kBadName = static_cast<HRESULT>(0x8004007Bu);
inline constexpr HRESULT kNotRegistered = static_cast<HRESULT>(0x80040002u);

// The multi-event source's stand-in: aggregatable, initialised through IAgregateInit, answers
// IEventSource for the container. Counts its Init calls.

// The object file opened alone, with the container closed.
struct RawHeap {
  qx::ComPtr<IHeapInit> init;
  qx::ComPtr<IHeapAccess> access;
  explicit RawHeap(const std::filesystem::path& p) {
    EXPECT_EQ(CoCreateInstance(CLSID_HeapDbOnFile, nullptr, CLSCTX_ALL, IID_IHeapInit, init.put_void()), S_OK);
    init->QueryInterface(IID_IHeapAccess, access.put_void());
    BOOL created = FALSE;
    EXPECT_EQ(init->Open(p.u16string().c_str(), OPEN_EXISTING, &created), S_OK);
  }
  std::vector<BYTE> rootBlock() {
    const DWORD h = access->GetRoot();
    std::vector<BYTE> b(access->HandleSize(h));
    access->Read(h, 0, static_cast<DWORD>(b.size()), b.data());
    return b;
  }
  void writeRoot(DWORD offset, const std::vector<DWORD>& words) {
    access->Write(access->GetRoot(), offset, static_cast<DWORD>(words.size() * 4), words.data());
  }
  ~RawHeap() {
    qx::ComPtr<IFileAccess> fa;
    if (init && SUCCEEDED(init->QueryInterface(IID_IFileAccess, fa.put_void()))) fa->Close();
  }
};

class ContainerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // A new container object, not yet initialised.
  qx::ComPtr<IPrivateContainer> makeContainer();
  // Creates (mode 1) or opens (mode 3) the container Name in dir_; the result of InitContainer.
  HRESULT open(DWORD mode, qx::ComPtr<IObjectContainer>* out = nullptr, const std::u16string& name = u"Box");
  // Closes and releases the container of the fixture.
  void closeAll();
  std::filesystem::path cfg(const std::u16string& name = u"Box") const;
  std::filesystem::path tnd(const std::u16string& name = u"Box") const;
  std::u16string base(const std::u16string& name = u"Box") const;

  OBJID root();
  // Creates a child (INVALID_GUID group unless given) and expects success.
  OBJID add(const OBJID& parent, const std::u16string& name, const GUID& clsid = CLSID_ContTestPlain,
            const GUID& group = INVALID_GUID);
  std::u16string nameOf(const OBJID& id);
  std::vector<std::u16string> childNames(const OBJID& parent, DWORD extraMask = 0);
  DWORD flagsOf(const OBJID& id);
  std::u16string pathOf(const OBJID& id);

  std::filesystem::path dir_;
  // Components a fixture registers besides the fixture's own (set in its constructor).
  std::vector<const char*> moreLibraries_;
  qx::ComPtr<IObjectContainer> c_;
};

std::vector<BYTE> readFile(const std::filesystem::path& p);

}  // namespace qxtest
