/*
 * Drives qx::ConnectionPoint and its container through advising, firing, unadvising and
 * enumerating, using sinks that record what they receive. Counter has two points: raise sends a
 * value through the first to ICounterEvents sinks, and fireDispatch on the second reaches DispSink
 * through its dispatch table. Tests compare reference counts before and after, so a leaked or
 * missing reference shows. A heap Sink starts with one reference owned by the test, which must
 * release it, while Counter and DispSink live on the stack and are not freed by their counts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "qx/connpt.h"

struct ICounterEvents : IUnknown {
  virtual HRESULT Changed(LONG value) = 0;
};
QX_DECLARE_IID(ICounterEvents, 0x8E0A4C21, 0x13D7, 0x4B5A, 0xA2, 0x6F, 0x0C, 0x51, 0x9B, 0x3E, 0x77, 0x01);
// A dispinterface: its sinks are reached through IDispatch.
DEFINE_GUID(DIID_CounterDispEvents, 0x8E0A4C21, 0x13D7, 0x4B5A, 0xA2, 0x6F, 0x0C, 0x51, 0x9B, 0x3E, 0x77, 0x02);

namespace {

// Heap sink with a real reference count, so a reference dropped too early shows under ASan.
class Sink final : public ICounterEvents {
 public:
  // With false the sink answers only for IUnknown, which lets a test see Advise refuse it.
  explicit Sink(bool acceptsEvents = true) : accepts_(acceptsEvents) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || (accepts_ && riid == IID_ICounterEvents)) {
      *ppv = static_cast<ICounterEvents*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    ULONG n = --refs;
    if (n == 0) delete this;
    return n;
  }
  HRESULT Changed(LONG value) override {
    received.push_back(value);
    // The hook may unadvise this very sink, yet result is read afterwards, so the caller must hold
    // a reference for the whole call.
    if (onChanged) onChanged();
    return result;
  }

  std::atomic<ULONG> refs{1};
  std::vector<LONG> received;
  std::function<void()> onChanged;
  HRESULT result = S_OK;

 private:
  bool accepts_;
};

class Counter final : public qx::ConnectionPointContainer {
 public:
  // The order of these two calls is the order in which the enumeration test expects the points.
  Counter() {
    events = &addConnectionPoint(IID_ICounterEvents);
    dispEvents = &addConnectionPoint(DIID_CounterDispEvents);
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IConnectionPointContainer) {
      *ppv = static_cast<IConnectionPointContainer*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }  // kept on the test's stack

  // Calls Changed on the connected sinks and passes on the combined result of the round, which the
  // tests expect to be the failure when one sink fails.
  HRESULT raise(LONG v) {
    return events->fire<ICounterEvents>([v](ICounterEvents* s) { return s->Changed(v); });
  }

  std::atomic<ULONG> refs{1};
  qx::ConnectionPoint* events;
  qx::ConnectionPoint* dispEvents;
};

TEST(ConnectionPoint, AdviseFireUnadvise) {
  Counter c;
  Sink* a = new Sink;
  Sink* b = new Sink;
  DWORD ca = 0, cb = 0;
  ASSERT_EQ(c.events->Advise(a, &ca), S_OK);
  ASSERT_EQ(c.events->Advise(b, &cb), S_OK);
  EXPECT_NE(ca, 0u);
  // Cookies grow with each advise; the checks further down rely on this to show that a removed one
  // is not handed out again.
  EXPECT_GT(cb, ca);
  EXPECT_EQ(a->refs, 2u);  // the point holds one reference

  EXPECT_EQ(c.raise(5), S_OK);
  EXPECT_EQ(c.events->Unadvise(ca), S_OK);
  EXPECT_EQ(a->refs, 1u);
  EXPECT_EQ(c.raise(6), S_OK);
  // The sink a was removed between the two rounds, so it saw 5 but not 6.
  EXPECT_EQ(a->received, (std::vector<LONG>{5}));
  EXPECT_EQ(b->received, (std::vector<LONG>{5, 6}));

  // Bad cookies: already gone, never given, zero.
  for (DWORD bad : {ca, cb + 1000, 0u}) EXPECT_EQ(c.events->Unadvise(bad), CONNECT_E_NOCONNECTION) << bad;
  // A new advise never reuses a cookie.
  DWORD cc = 0;
  ASSERT_EQ(c.events->Advise(a, &cc), S_OK);
  EXPECT_GT(cc, cb);
  EXPECT_EQ(c.events->connectionCount(), 2u);

  EXPECT_EQ(c.events->Unadvise(cb), S_OK);
  EXPECT_EQ(c.events->Unadvise(cc), S_OK);
  a->Release();
  b->Release();
}

TEST(ConnectionPoint, AdviseChecksTheSink) {
  Counter c;
  Sink* deaf = new Sink(false);
  // Starts non-zero, so the check for zero proves that a refused Advise clears the cookie.
  DWORD cookie = 77;
  EXPECT_EQ(c.events->Advise(deaf, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  // The refused Advise must give back whatever references it took while querying the sink.
  EXPECT_EQ(deaf->refs, 1u);
  EXPECT_EQ(c.events->Advise(nullptr, &cookie), E_POINTER);
  EXPECT_EQ(c.events->Advise(deaf, nullptr), E_POINTER);
  EXPECT_EQ(c.events->connectionCount(), 0u);
  deaf->Release();
}

TEST(ConnectionPoint, SinksMayUnadviseDuringFiring) {
  Counter c;
  Sink* a = new Sink;
  Sink* b = new Sink;
  DWORD ca = 0, cb = 0;
  ASSERT_EQ(c.events->Advise(a, &ca), S_OK);
  ASSERT_EQ(c.events->Advise(b, &cb), S_OK);
  // The point now holds the only references: unadvising while a sink runs must not free it
  // under the call, nor the next sink of the round.
  a->Release();
  b->Release();
  // Runs inside the call to a and removes both connections while the round is still under way.
  a->onChanged = [&] {
    EXPECT_EQ(c.events->Unadvise(ca), S_OK);
    EXPECT_EQ(c.events->Unadvise(cb), S_OK);
  };
  a->result = E_FAIL;  // a failing sink does not stop the round
  EXPECT_EQ(c.raise(1), E_FAIL);
  // Both sinks may be destroyed by now, so only the point is examined and neither a nor b is
  // touched.
  EXPECT_EQ(c.events->connectionCount(), 0u);
}

TEST(ConnectionPoint, FailingSinkDoesNotStopOthers) {
  Counter c;
  Sink* a = new Sink;
  Sink* b = new Sink;
  a->result = E_ACCESSDENIED;
  DWORD ca = 0, cb = 0;
  c.events->Advise(a, &ca);
  c.events->Advise(b, &cb);
  // The later success of b does not hide the error of a.
  EXPECT_EQ(c.raise(9), E_ACCESSDENIED);
  EXPECT_EQ(b->received, (std::vector<LONG>{9}));
  c.events->unadviseAll();
  EXPECT_EQ(a->refs, 1u);
  a->Release();
  b->Release();
}

TEST(ConnectionPoint, EnumeratesConnections) {
  Counter c;
  Sink* s[3] = {new Sink, new Sink, new Sink};
  DWORD cookies[3];
  for (int i = 0; i < 3; ++i) ASSERT_EQ(c.events->Advise(s[i], &cookies[i]), S_OK);

  IEnumConnections* e = nullptr;
  ASSERT_EQ(c.events->EnumConnections(&e), S_OK);
  // The snapshot does not change when the point does.
  EXPECT_EQ(c.events->Unadvise(cookies[2]), S_OK);

  CONNECTDATA cd[4] = {};
  ULONG fetched = 0;
  // Asking for more than one item without a place for the count is refused, since the caller could
  // not tell how many were filled. The position stays put: the next call still returns the first
  // cookie.
  EXPECT_EQ(e->Next(2, cd, nullptr), E_INVALIDARG);
  EXPECT_EQ(e->Next(1, cd, nullptr), S_OK);
  EXPECT_EQ(cd[0].dwCookie, cookies[0]);
  EXPECT_EQ(cd[0].pUnk, static_cast<IUnknown*>(s[0]));
  // Next hands out a counted pointer, so each fetched connection must be released by the caller.
  cd[0].pUnk->Release();

  IEnumConnections* clone = nullptr;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  // One of three entries is consumed, so a request for four yields the remaining two and S_FALSE.
  // The connection already unadvised is among them, because the snapshot was taken earlier.
  EXPECT_EQ(e->Next(4, cd, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(cd[0].dwCookie, cookies[1]);
  EXPECT_EQ(cd[1].dwCookie, cookies[2]);
  for (ULONG i = 0; i < fetched; ++i) cd[i].pUnk->Release();
  EXPECT_EQ(e->Next(1, cd, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);

  // The clone kept the position of its source.
  EXPECT_EQ(clone->Skip(1), S_OK);
  // The clone started at position 1 and skipped one entry, so it now returns the third and reaches
  // the end. Skipping further gives S_FALSE.
  EXPECT_EQ(clone->Next(1, cd, &fetched), S_OK);
  EXPECT_EQ(cd[0].dwCookie, cookies[2]);
  cd[0].pUnk->Release();
  EXPECT_EQ(clone->Skip(1), S_FALSE);
  EXPECT_EQ(clone->Reset(), S_OK);
  // Skipping exactly to the end still counts as success, as all three entries were there to skip.
  EXPECT_EQ(clone->Skip(3), S_OK);
  clone->Release();
  e->Release();

  EXPECT_EQ(s[2]->refs, 1u);  // the enumerators let go of the unadvised sink
  c.events->unadviseAll();
  for (Sink* x : s) {
    EXPECT_EQ(x->refs, 1u);
    x->Release();
  }
}

TEST(ConnectionPointContainer, FindsAndEnumeratesPoints) {
  Counter c;
  IConnectionPoint* cp = nullptr;
  ASSERT_EQ(c.FindConnectionPoint(IID_ICounterEvents, &cp), S_OK);
  EXPECT_EQ(c.refs, 2u);  // a point keeps its object alive
  IID iid{};
  EXPECT_EQ(cp->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, IID_ICounterEvents);
  IConnectionPointContainer* back = nullptr;
  EXPECT_EQ(cp->GetConnectionPointContainer(&back), S_OK);
  EXPECT_EQ(back, static_cast<IConnectionPointContainer*>(&c));
  back->Release();
  cp->Release();
  EXPECT_EQ(c.refs, 1u);

  // A non-null start value shows that the failed lookup clears the pointer.
  cp = reinterpret_cast<IConnectionPoint*>(&c);
  EXPECT_EQ(c.FindConnectionPoint(IID_IDispatch, &cp), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(cp, nullptr);

  IEnumConnectionPoints* e = nullptr;
  ASSERT_EQ(c.EnumConnectionPoints(&e), S_OK);
  IConnectionPoint* points[3] = {};
  ULONG fetched = 0;
  // Only two points exist, so asking for three reports S_FALSE with two filled in.
  EXPECT_EQ(e->Next(3, points, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  std::vector<IID> iids;
  for (ULONG i = 0; i < fetched; ++i) {
    points[i]->GetConnectionInterface(&iid);
    iids.push_back(iid);
    points[i]->Release();
  }
  EXPECT_EQ(iids, (std::vector<IID>{IID_ICounterEvents, DIID_CounterDispEvents}));
  e->Release();
  // The points and the enumerator must have dropped the references they held on the container.
  EXPECT_EQ(c.refs, 1u);
}

// A dispinterface sink: events arrive through Invoke and its dispatch table.
class DispSink final : public qx::DispatchImpl<DispSink, IDispatch, DispSink> {
 public:
  // Answers for the event interface id as well as IDispatch, since a dispinterface sink is advised
  // under that id. No reference is counted here because the object lives on the test's stack.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_CounterDispEvents) {
      *ppv = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are fixed and never reach zero, so releasing cannot destroy a stack object.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnLevel(LONG channel, double level) {
    got.emplace_back(channel, level);
    return S_OK;
  }
  static qx::DispTable<DispSink> dispTable();
  std::vector<std::pair<LONG, double>> got;
};
// Binds dispatch id 0x401 to OnLevel; the firing test uses the same number.
constexpr auto kDispSinkTable =
    qx::makeDispTable<DispSink>(qx::DispBuilder<DispSink>::method<&DispSink::OnLevel>(u"OnLevel", 0x401));
qx::DispTable<DispSink> DispSink::dispTable() { return kDispSinkTable; }

TEST(ConnectionPoint, FiresDispinterfaceEvents) {
  Counter c;
  DispSink s1, s2;
  DWORD k1 = 0, k2 = 0;
  ASSERT_EQ(c.dispEvents->Advise(&s1, &k1), S_OK);
  ASSERT_EQ(c.dispEvents->Advise(&s2, &k2), S_OK);
  VARIANT channel{}, level{};
  channel.vt = VT_I4;
  channel.lVal = 3;
  level.vt = VT_R4;  // coerced to the sink's double
  level.fltVal = 0.5f;
  // Arguments are given in the order of OnLevel's parameters, channel first. The value 0.5 is
  // exact in both float and double, so the comparison below can be strict.
  EXPECT_EQ(c.dispEvents->fireDispatch(0x401, {channel, level}), S_OK);
  EXPECT_EQ(s1.got, (std::vector<std::pair<LONG, double>>{{3, 0.5}}));
  EXPECT_EQ(s2.got, s1.got);
  // No method is bound to 0x402, and the sinks' error comes back to the caller.
  EXPECT_EQ(c.dispEvents->fireDispatch(0x402, {}), DISP_E_MEMBERNOTFOUND);
  // The sinks are declared after c and so are destroyed before it; the point must drop them while
  // they still exist.
  c.dispEvents->unadviseAll();
}

// Four workers each connect and disconnect their own sink 300 times while another thread keeps
// firing, so rounds overlap with changes to the connection list.
TEST(ConnectionPoint, ConcurrentAdviseUnadviseAndFiring) {
  Counter c;
  constexpr int kThreads = 4, kRounds = 300;
  std::vector<Sink*> sinks;
  for (int i = 0; i < kThreads; ++i) sinks.push_back(new Sink);
  std::atomic<bool> stop{false};
  std::atomic<long> firings{0};
  // The firer fires at least once even when the workers finish before it is scheduled.
  std::thread firer([&] {
    do {
      // The callback does not call Changed, because the sink's received vector has no lock.
      c.events->fire<ICounterEvents>([](ICounterEvents*) { return S_OK; });
      ++firings;
    } while (!stop);
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value, as the loop changes t while the workers run.
    workers.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        DWORD cookie = 0;
        ASSERT_EQ(c.events->Advise(sinks[t], &cookie), S_OK);
        ASSERT_EQ(c.events->Unadvise(cookie), S_OK);
      }
    });
  }
  for (auto& w : workers) w.join();
  // Set only after the workers are joined, so firing goes on for as long as connections change.
  stop = true;
  firer.join();
  EXPECT_GT(firings.load(), 0);
  EXPECT_EQ(c.events->connectionCount(), 0u);
  for (Sink* s : sinks) {
    // Only the test's own reference may remain; a higher count would mean that a round or an
    // Unadvise kept one.
    EXPECT_EQ(s->refs, 1u);
    s->Release();
  }
}

}  // namespace
