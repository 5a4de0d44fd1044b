/*
 * Checks that an object built on qx::ComObject answers QueryInterface for its listed interfaces,
 * for the base of a listed one and for IUnknown, always with one identity pointer. The test class
 * counts live instances in g_alive from its constructor and destructor, so leaving the inner
 * scope, where the smart pointers let go, shows whether the references balanced.
 */
#include <gtest/gtest.h>

#include "qxplatform.h"

struct IBaseThing : IUnknown {
  virtual int base() = 0;
};
QX_DECLARE_IID(IBaseThing, 0x5e1a0001, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);
struct IDerivedThing : IBaseThing {
  virtual int derived() = 0;
};
QX_DECLARE_IID(IDerivedThing, 0x5e1a0002, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);
struct IOther : IUnknown {
  virtual int other() = 0;
};
QX_DECLARE_IID(IOther, 0x5e1a0003, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);
// Thing lists IDerivedThing but not IBaseThing, so the IBaseThing query in the test relies on this
// relation.
QX_INTERFACE_BASES(IDerivedThing, IBaseThing);

namespace {
int g_alive = 0;

class Thing final : public qx::ComObject<Thing, IDerivedThing, IOther> {
 public:
  Thing() { ++g_alive; }
  ~Thing() override { --g_alive; }
  int base() override { return 1; }
  int derived() override { return 2; }
  int other() override { return 3; }
};
}  // namespace

TEST(ComObject, AnswersListedAndInheritedInterfacesWithOneIdentity) {
  {
    auto t = qx::makeObject<Thing>();
    ASSERT_TRUE(t);
    qx::ComPtr<IUnknown> u1, u2;
    qx::ComPtr<IBaseThing> b;
    qx::ComPtr<IOther> o;
    ASSERT_EQ(t->QueryInterface(IID_IUnknown, u1.put_void()), S_OK);
    ASSERT_EQ(t->QueryInterface(IID_IBaseThing, b.put_void()), S_OK);
    ASSERT_EQ(t->QueryInterface(IID_IOther, o.put_void()), S_OK);
    EXPECT_EQ(b->base(), 1);
    EXPECT_EQ(o->other(), 3);
    // Every path to IUnknown gives the same pointer.
    ASSERT_EQ(o->QueryInterface(IID_IUnknown, u2.put_void()), S_OK);
    EXPECT_EQ(u1.get(), u2.get());
    // Starts non-null, so the null check below proves that the refused query wrote to the pointer.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(t->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(t->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(g_alive, 1);
  }
  EXPECT_EQ(g_alive, 0);
}
