// Shared helpers of the container object classes' tests: the libraries registered into the
// test's own installation and real containers made in fresh folders of its QX_HOME.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qx/comptr.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"

namespace qxclass_test {

// Registers the heap file and text coders, the container library, the support classes, the data
// classes, this library, the database layer and the database objects.
void registerLibraries();
// The same with further components (names as qx::test::componentPath takes them), in one
// registration: into an empty home that is a copy of an earlier one, while registering into a
// home that already has a registry runs the registration program (about a second a call under
// the sanitizers).
void registerLibraries(const std::vector<std::string>& extra);

// The whole of a stream, read from its start.
std::vector<BYTE> bytesOfStream(IStream* s);

class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates (mode 1) or opens (mode 3) the container name_ in dir_ as c_.
  HRESULT open(DWORD mode);
  void close();
  OBJID root();
  OBJID add(const OBJID& parent, const std::u16string& name, const GUID& clsid);
  // Puts the open container into analysis mode (a mode its files do not keep).
  void analysisMode();
  template <class I>
  qx::ComPtr<I> openObject(const OBJID& id, REFIID riid) {
    qx::ComPtr<I> p;
    EXPECT_EQ(c_->OpenObject(&id, nullptr, riid, p.put_void(), 0), S_OK);
    return p;
  }
  std::u16string base() const;

  // Components a fixture needs beside registerLibraries' own, registered with them in SetUp
  // (set in the fixture's constructor).
  std::vector<std::string> extraLibraries_;
  std::u16string name_ = u"Box";
  std::filesystem::path dir_;
  qx::ComPtr<IObjectContainer> c_;
};

}  // namespace qxclass_test
