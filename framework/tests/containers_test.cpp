// Small containers: growth of the vector, owning pointer vectors and the interface holder.
#include <gtest/gtest.h>

#include "qxfw/containers.h"

namespace {

using tovik_container::TIVector;
using tovik_container::TVector;

TEST(FrameworkVector, GrowsByItsDeltaAndRefusesWhenFixed) {
  TVector<ULONG> v(1, 2);
  EXPECT_EQ(v.Add(10), 0);
  EXPECT_EQ(v.Capacity(), 1u);
  EXPECT_EQ(v.Add(11), 1);
  EXPECT_EQ(v.Capacity(), 3u);
  EXPECT_EQ(v.Add(12), 2);
  EXPECT_EQ(v.Capacity(), 3u);
  EXPECT_EQ(v[0] + v[1] + v[2], 33u);

  TVector<ULONG> fixed(2, 0);
  EXPECT_EQ(fixed.Add(1), 0);
  EXPECT_EQ(fixed.Add(2), 1);
  EXPECT_EQ(fixed.Add(3), -1);
  EXPECT_EQ(fixed.Count(), 2u);
  EXPECT_EQ(fixed.Capacity(), 2u);
  EXPECT_EQ(fixed[1], 2u);

  TVector<ULONG> empty(0, 0);
  EXPECT_EQ(empty.Add(1), -1);
  empty.Grow(0);
  EXPECT_EQ(empty.Capacity(), 0u);

  v.Clear(false);
  EXPECT_EQ(v.Count(), 0u);
  EXPECT_EQ(v.Capacity(), 3u);
  v.Clear(true);
  EXPECT_EQ(v.Capacity(), 0u);
  EXPECT_EQ(v.Items(), nullptr);
}

struct Tracked {
  explicit Tracked(int* c) : counter(c) {}
  ~Tracked() { ++*counter; }
  int* counter;
};

TEST(FrameworkVector, OwningVectorDeletesItsItems) {
  int deleted = 0;
  {
    TIVector<Tracked*> owning(1, 1, true);
    owning.Add(new Tracked(&deleted));
    owning.Add(nullptr);
    owning.Add(new Tracked(&deleted));
    owning.Clear(false);
    EXPECT_EQ(deleted, 2);
    owning.Add(new Tracked(&deleted));
  }
  EXPECT_EQ(deleted, 3);

  Tracked kept(&deleted);
  {
    TIVector<Tracked*> borrowing(1, 1, false);
    borrowing.Add(&kept);
  }
  EXPECT_EQ(deleted, 3);
}

struct Counted final : IUnknown {
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG Release() override { return static_cast<ULONG>(--refs); }
  int refs = 1;
};

TEST(FrameworkAutoUnknown, ReleasesOnceAndForgets) {
  Counted a, b;
  {
    AutoClass::auto_unknown<IUnknown> holder(&a);
    EXPECT_EQ(holder.get(), &a);
    holder.Release();
    EXPECT_EQ(a.refs, 0);
    EXPECT_EQ(holder.get(), nullptr);
    holder.Release();  // nothing held: nothing released
    EXPECT_EQ(a.refs, 0);
    b.AddRef();
    *holder.Out() = &b;
  }
  EXPECT_EQ(b.refs, 1);
  AutoClass::auto_unknown<IUnknown> none;
  EXPECT_FALSE(none);
}

}  // namespace
