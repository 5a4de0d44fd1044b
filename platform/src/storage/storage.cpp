// IStorage and its streams over the in-memory tree (tree.h). One recursive mutex per open root
// guards the whole tree and every object opened in it.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

#include "qx/comptr.h"
#include "storage/file.h"
#include "storage/tree.h"

namespace qx::storage {
namespace {

// The access mode is a two-bit number, not a set of flags: read is 0, write is 1, read-write is 2.
// The remaining value 3 is refused by checkMode.
constexpr DWORD kAccessMask = 0x3;
constexpr DWORD kShareMask = 0x70;
constexpr DWORD kKnownModeBits = kAccessMask | kShareMask | STGM_CREATE | STGM_CONVERT | STGM_TRANSACTED |
                                 STGM_PRIORITY | STGM_NOSCRATCH | STGM_NOSNAPSHOT | STGM_SIMPLE |
                                 STGM_DIRECT_SWMR | STGM_DELETEONRELEASE;

// Because STGM_READ is 0 it cannot be tested as a bit. Reading is allowed unless the field says
// write-only, so 0 and 2 pass and 1 does not; canWrite mirrors this.
bool canRead(DWORD mode) { return (mode & kAccessMask) != STGM_WRITE; }
bool canWrite(DWORD mode) { return (mode & kAccessMask) != STGM_READ; }

enum class ModeUse { Root, SubStorage, Stream };

// Checks flags that are wrong in themselves, before any lock is taken or tree looked at. Whether
// the access fits the parent storage is decided later by accessAllowed.
HRESULT checkMode(DWORD mode, ModeUse use) {
  if (mode & ~kKnownModeBits) return STG_E_INVALIDFLAG;
  if ((mode & kAccessMask) == kAccessMask) return STG_E_INVALIDFLAG;
  // The sharing field is also a number, running in steps of 0x10 up to STGM_SHARE_DENY_NONE
  // (0x40). The mask lets 0x50, 0x60 and 0x70 through, and this comparison turns them away.
  if ((mode & kShareMask) > STGM_SHARE_DENY_NONE) return STG_E_INVALIDFLAG;
  if ((mode & STGM_CREATE) && (mode & STGM_CONVERT)) return STG_E_INVALIDFLAG;
  // Deleting on release and priority mode concern the whole medium, so they are accepted for a
  // root and refused for the elements inside it.
  if (use != ModeUse::Root && (mode & (STGM_DELETEONRELEASE | STGM_PRIORITY))) return STG_E_INVALIDFLAG;
  if (use == ModeUse::Stream && (mode & (STGM_TRANSACTED | STGM_CONVERT))) return STG_E_INVALIDFLAG;
  return S_OK;
}

HRESULT checkName(const OLECHAR* name) {
  if (!name) return STG_E_INVALIDPOINTER;
  // The scan stops after kMaxElementName + 1 characters, so an overlong or unterminated name is
  // not read to its end. The one extra character lets validElementName see that the limit was
  // passed.
  size_t n = 0;
  while (n <= kMaxElementName && name[n]) ++n;
  return validElementName(std::u16string_view(name, n)) ? S_OK : STG_E_INVALIDNAME;
}

std::shared_ptr<Node> newNode(std::u16string name, DWORD type) {
  auto n = std::make_shared<Node>();
  n->name = std::move(name);
  n->type = type;
  n->ctime = n->mtime = nowFileTime();
  return n;
}

// The name is a separate argument because a root or a transacted storage reports a name that is
// not the one in its working node. The name is allocated with dupTaskString, so pwcsName can come
// back null and then belongs to whoever receives the STATSTG.
void fillStat(STATSTG* s, const Node& n, std::u16string_view name, DWORD mode, DWORD flag) {
  *s = STATSTG{};
  if (!(flag & STATFLAG_NONAME)) s->pwcsName = dupTaskString(name);
  s->type = n.type;
  s->cbSize.QuadPart = n.type == STGTY_STREAM ? n.data.size() : 0;
  s->mtime = n.mtime;
  s->ctime = n.ctime;
  s->atime = n.atime;
  s->grfMode = mode;
  s->clsid = n.clsid;
  s->grfStateBits = n.stateBits;
}

// An SNB is an array of string pointers ended by a null pointer. A null SNB excludes nothing, and
// names match without regard to case.
bool nameInSnb(SNB snb, const std::u16string& name) {
  if (!snb) return false;
  for (char16_t** p = snb; *p; ++p)
    if (equalNoCase(std::u16string_view(*p, strlen16(*p)), name)) return true;
  return false;
}

// Compares node addresses, not names, so it answers whether target is this very node or one below
// it. The caller must hold the mutex of the tree being walked.
bool subtreeContains(const Node& root, const Node* target) {
  if (&root == target) return true;
  for (const auto& [key, child] : root.children)
    if (subtreeContains(*child, target)) return true;
  return false;
}

// The medium and the state shared by every object of one open root.
struct Context {
  // It is recursive because flush calls the caller's ILockBytes while holding it; a call back into
  // this root on the same thread then does not deadlock.
  std::recursive_mutex mutex;  // guards the tree, every open object's position, and the fields below
  bool closed = false;         // the root was released
  uint64_t generation = 0;     // bumped by every change
  // The generation last written to the medium. When it equals generation there is nothing to save,
  // and the root's destructor skips the write.
  uint64_t flushedGeneration = 0;
  ComPtr<ILockBytes> lockBytes;  // the medium: a byte array, or else the file at path
  std::string path;
  std::u16string rootName;
  bool deleteOnRelease = false;

  void changed() { ++generation; }

  // Writes the tree to the medium.
  HRESULT flush(const Node& root, DWORD commitFlags) {
    // The whole image is built in memory before the medium is touched, so running out of memory
    // here leaves the old content as it was.
    std::vector<uint8_t> image;
    try {
      image = serialiseImage(root);
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
    HRESULT hr;
    if (lockBytes) {
      hr = writeLockBytes(image);
    } else {
      hr = replaceFile(path, image, commitFlags & STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE, false);
    }
    // Only a successful write moves the mark. After a failure the two counters still differ, so
    // the final release of a direct root tries again.
    if (SUCCEEDED(hr)) flushedGeneration = generation;
    return hr;
  }

  // WriteAt takes a 32-bit count, so the image goes out in pieces of at most 1 GiB: 2.5 GiB
  // becomes writes of 1, 1 and 0.5 GiB. The caller holds the mutex.
  HRESULT writeLockBytes(const std::vector<uint8_t>& image) {
    uint64_t offset = 0;
    while (offset < image.size()) {
      ULONG n = static_cast<ULONG>(std::min<uint64_t>(image.size() - offset, 1u << 30));
      ULONG written = 0;
      ULARGE_INTEGER at;
      at.QuadPart = offset;
      HRESULT hr = lockBytes->WriteAt(at, image.data() + offset, n, &written);
      if (FAILED(hr)) return hr;
      // A medium may report success and yet take fewer bytes. Going on would leave a hole in the
      // image, so a short write counts as a failure.
      if (written != n) return STG_E_WRITEFAULT;
      offset += n;
    }
    ULARGE_INTEGER size;
    size.QuadPart = image.size();
    // The size is set after the data so that the tail of a longer, older image is cut off. Flush
    // comes last, once content and length agree.
    HRESULT hr = lockBytes->SetSize(size);
    if (FAILED(hr)) return hr;
    return lockBytes->Flush();
  }
};

// A stream object is a position and an access mode over a shared Node. Several objects may hold
// the same node: they see each other's bytes but move independently. The shared_ptr keeps the node
// in memory after it leaves the tree, and alive() then makes the methods fail instead of working
// on a detached element.
class StorageStream final : public qx::ComObject<StorageStream, IStream> {
 public:
  StorageStream(std::shared_ptr<Context> ctx, std::shared_ptr<Node> node, DWORD mode, uint64_t pos = 0)
      : ctx_(std::move(ctx)), node_(std::move(node)), mode_(mode), pos_(pos) {}

  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(ctx_->mutex);
    if (HRESULT hr = alive(); FAILED(hr)) return hr;
    if (!canRead(mode_)) return STG_E_ACCESSDENIED;
    const auto& data = node_->data;
    // Testing the position first keeps the unsigned subtraction from wrapping when the position
    // lies past the end. With 10 bytes of data and the position at 8, a request for 5 yields 2; at
    // 10 or beyond it yields 0, still with S_OK.
    ULONG n = pos_ >= data.size() ? 0 : static_cast<ULONG>(std::min<uint64_t>(cb, data.size() - pos_));
    if (n) std::memcpy(pv, data.data() + pos_, n);
    pos_ += n;
    if (pcbRead) *pcbRead = n;
    return S_OK;
  }

  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(ctx_->mutex);
    if (HRESULT hr = alive(); FAILED(hr)) return hr;
    if (!canWrite(mode_)) return STG_E_ACCESSDENIED;
    // Writing nothing neither extends the stream to the current position nor changes its
    // modification time.
    if (cb == 0) return S_OK;
    uint64_t end = pos_ + cb;
    // The limit is checked before growing, so a refused write leaves data, position and times
    // unchanged.
    if (end > kMaxStreamBytes) return STG_E_MEDIUMFULL;
    auto& data = node_->data;
    // A position past the end leaves a gap that grow fills with zeros. With 4 bytes of data, the
    // position at 10 and 2 bytes to write, the stream grows to 12 and bytes 4 to 9 read as zero.
    // Growing may move the buffer, which is why data.data() is fetched afterwards.
    if (end > data.size() && !grow(static_cast<size_t>(end))) return STG_E_MEDIUMFULL;
    std::memcpy(data.data() + pos_, pv, cb);
    pos_ = end;
    touch();
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
    std::lock_guard lock(ctx_->mutex);
    if (HRESULT hr = alive(); FAILED(hr)) return hr;
    uint64_t target;
    // The result goes into a local first, so a refused seek leaves the position where it was.
    HRESULT hr = seekTarget(pos_, node_->data.size(), move, origin, target);
    if (FAILED(hr)) return hr;
    pos_ = target;
    if (newPos) newPos->QuadPart = pos_;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER size) override {
    std::lock_guard lock(ctx_->mutex);
    if (HRESULT hr = alive(); FAILED(hr)) return hr;
    if (!canWrite(mode_)) return STG_E_ACCESSDENIED;
    if (size.QuadPart > kMaxStreamBytes) return STG_E_MEDIUMFULL;
    // Growing allocates and can fail, shrinking cannot. The position is not moved in either case,
    // so after a cut it may lie past the end, where Read returns nothing and Write fills the gap.
    if (size.QuadPart > node_->data.size()) {
      if (!grow(static_cast<size_t>(size.QuadPart))) return STG_E_MEDIUMFULL;
    } else {
      node_->data.resize(static_cast<size_t>(size.QuadPart));
    }
    touch();
    return S_OK;
  }

  HRESULT CopyTo(IStream* dst, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
    if (!dst) return STG_E_INVALIDPOINTER;
    // No lock is taken here. Holding this root's mutex while calling dst, which may belong to
    // another root, could deadlock against a copy running the other way.
    return copyStream(this, dst, cb.QuadPart, pcbRead, pcbWritten);
  }

  // The stream writes straight into its storage's tree: there is nothing to commit or revert.
  HRESULT Commit(DWORD) override {
    // The only answer to give is whether the stream still exists; Revert shares this check.
    std::lock_guard lock(ctx_->mutex);
    return alive();
  }
  HRESULT Revert() override { return Commit(0); }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* s, DWORD flag) override {
    if (!s) return STG_E_INVALIDPOINTER;
    if (flag & ~DWORD{STATFLAG_NONAME | STATFLAG_NOOPEN}) return STG_E_INVALIDFLAG;
    std::lock_guard lock(ctx_->mutex);
    if (HRESULT hr = alive(); FAILED(hr)) return hr;
    fillStat(s, *node_, node_->name, mode_, flag);
    return S_OK;
  }

  HRESULT Clone(IStream** pp) override {
    if (!pp) return STG_E_INVALIDPOINTER;
    *pp = nullptr;
    // The position must be read under the lock. The clone starts at the same place and moves on
    // its own from then on.
    std::lock_guard lock(ctx_->mutex);
    if (HRESULT hr = alive(); FAILED(hr)) return hr;
    *pp = new StorageStream(ctx_, node_, mode_, pos_);
    return S_OK;
  }

 private:
  // A stream outlives its element in two ways: the root was released, which sets closed, or the
  // element was destroyed, replaced or reverted, which marks the node dead. The caller must hold
  // the mutex.
  HRESULT alive() const { return ctx_->closed || node_->dead ? STG_E_REVERTED : S_OK; }
  // resize can throw for lack of memory or for an impossible length, and both become false here so
  // that no exception crosses the COM interface. A failed resize leaves the old bytes in place.
  bool grow(size_t n) {
    try {
      node_->data.resize(n);  // value-initialised: a gap reads as zeros
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  void touch() {
    node_->mtime = nowFileTime();
    ctx_->changed();
  }

  std::shared_ptr<Context> ctx_;
  std::shared_ptr<Node> node_;
  DWORD mode_;
  uint64_t pos_;  // guarded by ctx_->mutex
};

// Walks an immutable list that clones share, each with its own position. It needs neither the tree
// nor the root's mutex, so it keeps working after the storage changes or the root is released.
class ElementEnum final : public qx::ComObject<ElementEnum, IEnumSTATSTG> {
 public:
  struct Entry {
    std::u16string name;
    // Next allocates a fresh name for each element it hands out, because the caller takes
    // ownership of that string; the copy kept here must therefore hold none.
    STATSTG stat;  // without name
  };
  ElementEnum(std::shared_ptr<const std::vector<Entry>> entries, size_t pos) : entries_(std::move(entries)), pos_(pos) {}

  HRESULT Next(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) override {
    if (pceltFetched) *pceltFetched = 0;
    // Without pceltFetched the caller could not tell how many elements arrived, so null is
    // accepted only when exactly one is asked for.
    if (!rgelt || (!pceltFetched && celt != 1)) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(mutex_);
    ULONG n = 0;
    while (n < celt && pos_ < entries_->size()) {
      const Entry& e = (*entries_)[pos_];
      rgelt[n] = e.stat;
      rgelt[n].pwcsName = dupTaskString(e.name);
      if (!rgelt[n].pwcsName) {
        // The count already reads 0, so the caller would not know to free the names handed out in
        // this call. They are released here.
        for (ULONG i = 0; i < n; ++i) CoTaskMemFree(rgelt[i].pwcsName);
        return STG_E_INSUFFICIENTMEMORY;
      }
      ++n;
      ++pos_;
    }
    if (pceltFetched) *pceltFetched = n;
    // S_FALSE means fewer than asked for. With three entries, Next(2) returns two and S_OK, and a
    // second Next(2) returns one and S_FALSE.
    return n == celt ? S_OK : S_FALSE;
  }

  HRESULT Skip(ULONG celt) override {
    std::lock_guard lock(mutex_);
    // pos_ never exceeds the size, so this cannot wrap. Skip(5) with two entries left stops at the
    // end and returns S_FALSE.
    size_t left = entries_->size() - pos_;
    pos_ += std::min<size_t>(left, celt);
    return celt <= left ? S_OK : S_FALSE;
  }

  HRESULT Reset() override {
    std::lock_guard lock(mutex_);
    pos_ = 0;
    return S_OK;
  }

  HRESULT Clone(IEnumSTATSTG** pp) override {
    if (!pp) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(mutex_);
    *pp = new ElementEnum(entries_, pos_);
    return S_OK;
  }

 private:
  std::shared_ptr<const std::vector<Entry>> entries_;  // a snapshot taken by EnumElements
  std::mutex mutex_;                                   // guards pos_
  size_t pos_;
};

class StorageImpl;
// Declared ahead because StorageImpl's own methods call it. The definition follows the class,
// since dynamic_cast needs the complete type.
StorageImpl* asOurs(IStorage* s);

// Copies one element (a snapshot, so no lock of ours is held) into any IStorage.
HRESULT copyElementInto(const Node& src, IStorage* dest, const std::u16string& name, bool failIfThere);

// Copies the elements of a storage snapshot into any IStorage, merging with what is there.
HRESULT copyChildrenInto(const Node& src, IStorage* dest, bool skipStorages, bool skipStreams, SNB exclude) {
  // This and copyElementInto call each other to walk the tree. The skip flags and the exclusion
  // list apply to the top level only: nested storages are copied with none of them. The first
  // failure stops the walk and leaves what was already copied in dest.
  for (const auto& [key, child] : src.children) {
    if (child->type == STGTY_STORAGE ? skipStorages : skipStreams) continue;
    if (nameInSnb(exclude, child->name)) continue;
    HRESULT hr = copyElementInto(*child, dest, child->name, false);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT copyElementInto(const Node& src, IStorage* dest, const std::u16string& name, bool failIfThere) {
  // The destination is reached purely through IStorage and IStream, so it may be another root or
  // another implementation. MoveElementTo passes failIfThere as true and CopyTo as false.
  const DWORD rw = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  HRESULT hr;
  if (src.type == STGTY_STREAM) {
    ComPtr<IStream> out;
    // With STGM_CREATE an existing element of this name is replaced, so a copied stream never
    // keeps a tail of older, longer data.
    hr = dest->CreateStream(name.c_str(), rw | (failIfThere ? STGM_FAILIFTHERE : STGM_CREATE), 0, 0, out.put());
    if (FAILED(hr)) return hr;
    size_t offset = 0;
    while (offset < src.data.size()) {
      ULONG n = static_cast<ULONG>(std::min<size_t>(src.data.size() - offset, 1u << 30));
      ULONG written = 0;
      hr = out->Write(src.data.data() + offset, n, &written);
      if (FAILED(hr)) return hr;
      if (written != n) return STG_E_MEDIUMFULL;
      offset += n;
    }
  } else {
    ComPtr<IStorage> out;
    // Creation without replacing is tried first to find out whether the name is taken. If a
    // storage has it, OpenStorage succeeds and the contents merge. If a stream has it, OpenStorage
    // answers STG_E_FILENOTFOUND and the second CreateStorage replaces it.
    hr = dest->CreateStorage(name.c_str(), rw | STGM_FAILIFTHERE, 0, 0, out.put());
    if (hr == STG_E_FILEALREADYEXISTS && !failIfThere) {
      // An existing storage takes the elements in; an existing stream is replaced.
      hr = dest->OpenStorage(name.c_str(), nullptr, rw, nullptr, 0, out.put());
      if (hr == STG_E_FILENOTFOUND) hr = dest->CreateStorage(name.c_str(), rw | STGM_CREATE, 0, 0, out.put());
    }
    if (FAILED(hr)) return hr;
    hr = copyChildrenInto(src, out.get(), false, false, nullptr);
    if (FAILED(hr)) return hr;
    out->SetClass(src.clsid);
    // The full mask overwrites all state bits, so a merged storage ends up with those of the
    // source.
    out->SetStateBits(src.stateBits, 0xFFFFFFFFu);
    hr = out->Commit(STGC_DEFAULT);
    if (FAILED(hr)) return hr;
  }
  // Times go last because creating and filling the element stamps it with the current time. The
  // result is ignored: a copy whose times could not be set still counts as made.
  dest->SetElementTimes(name.c_str(), &src.ctime, &src.atime, &src.mtime);
  return S_OK;
}

// Elements are opened from node_, so under a transacted storage even direct children work on its
// private copy, and their changes reach base_ only when this object commits. With nested
// transactions each level must commit in turn, innermost first, before a change reaches the root's
// medium. The methods check arguments first, then take the mutex, then call alive() and test
// access.
class StorageImpl final : public qx::ComObject<StorageImpl, IStorage> {
 public:
  // Direct mode: works on node itself. Transacted: works on a copy of node, which Commit writes back.
  StorageImpl(std::shared_ptr<Context> ctx, std::shared_ptr<Node> node, DWORD mode, bool root, int depth)
      : ctx_(std::move(ctx)), mode_(mode), root_(root), depth_(depth) {
    // From here on a null base_ is the test for direct mode. The shared node is kept as base_ and
    // not copied again until Revert.
    if (mode & STGM_TRANSACTED) {
      base_ = node;
      node_ = deepCopy(*node);
    } else {
      node_ = std::move(node);
    }
  }

  ~StorageImpl() override {
    // Releasing a transacted storage below the root drops its uncommitted changes with the private
    // copy; a direct one has already changed the shared tree.
    if (!root_) return;
    std::lock_guard lock(ctx_->mutex);
    // The final release of a direct, writable root brings the medium up to date.
    if (!ctx_->deleteOnRelease && !base_ && canWrite(mode_) && ctx_->generation != ctx_->flushedGeneration)
      ctx_->flush(*node_, STGC_DEFAULT);
    // The path is empty for a root over ILockBytes, where there is no file to remove.
    if (ctx_->deleteOnRelease && !ctx_->path.empty()) std::remove(ctx_->path.c_str());
    // Streams, storages and their clones may still hold the Context. This makes them answer
    // STG_E_REVERTED from now on, so no change can arrive after the last flush.
    ctx_->closed = true;
    // Dropped here because leftover child objects keep the Context alive and would otherwise hold
    // on to the caller's byte array too.
    ctx_->lockBytes.reset();
  }

  const Node* node() const { return node_.get(); }
  const Context* context() const { return ctx_.get(); }

  HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2, IStream** pp) override {
    if (!pp) return STG_E_INVALIDPOINTER;
    *pp = nullptr;
    if (reserved1 || reserved2) return STG_E_INVALIDPARAMETER;
    if (HRESULT hr = checkMode(mode, ModeUse::Stream); FAILED(hr)) return hr;
    if (HRESULT hr = checkName(name); FAILED(hr)) return hr;
    std::lock_guard lock(ctx_->mutex);
    if (HRESULT hr = alive(); FAILED(hr)) return hr;
    // Creating an element changes this storage, so it needs write access even when the new element
    // is opened with less.
    if (!canWrite(mode_) || !accessAllowed(mode)) return STG_E_ACCESSDENIED;
    std::shared_ptr<Node> n;
    try {
      // checkName has already established that name is not null and ends within the limit, so
      // building a string from it is bounded.
      n = newNode(name, STGTY_STREAM);
      if (HRESULT hr = insert(n, mode); FAILED(hr)) return hr;
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
    *pp = new StorageStream(ctx_, std::move(n), mode);
    return S_OK;
  }

  HRESULT OpenStream(const OLECHAR* name, void* reserved1, DWORD mode, DWORD reserved2, IStream** pp) override {
    if (!pp) return STG_E_INVALIDPOINTER;
    *pp = nullptr;
    if (reserved1 || reserved2) return STG_E_INVALIDPARAMETER;
    if (HRESULT hr = checkMode(mode, ModeUse::Stream); FAILED(hr)) return hr;
    // checkMode accepts STGM_CREATE for streams because CreateStream shares it; opening has no use
    // for it.
    if (mode & STGM_CREATE) return STG_E_INVALIDFLAG;
    if (HRESULT hr = checkName(name); FAILED(hr)) return hr;
    std::lock_guard lock(ctx_->mutex);
    if (HRESULT hr = alive(); FAILED(hr)) return hr;
    if (!accessAllowed(mode)) return STG_E_ACCESSDENIED;
    auto it = node_->children.find(name);
    // An element of the other type is reported as missing. copyElementInto relies on the matching
    // answer from OpenStorage.
    if (it == node_->children.end() || it->second->type != STGTY_STREAM) return STG_E_FILENOTFOUND;
    *pp = new StorageStream(ctx_, it->second, mode);
    return S_OK;
  }

  HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2, IStorage** pp) override {
    if (!pp) return STG_E_INVALIDPOINTER;
    *pp = nullptr;
    if (reserved1 || reserved2) return STG_E_INVALIDPARAMETER;
    if (HRESULT hr = checkMode(mode, ModeUse::SubStorage); FAILED(hr)) return hr;
    if (HRESULT hr = checkName(name); FAILED(hr)) return hr;
    std::lock_guard lock(ctx_->mutex);
    if (HRESULT hr = alive(); FAILED(hr)) return hr;
    if (!canWrite(mode_) || !accessAllowed(mode)) return STG_E_ACCESSDENIED;
    // The root has depth 0 and each storage is one deeper than its parent, so kMaxStorageDepth
    // levels can exist below the root.
    if (depth_ + 1 > kMaxStorageDepth) return STG_E_INVALIDFUNCTION;
    std::shared_ptr<Node> n;
    HRESULT result = S_OK;
    try {
      n = newNode(name, STGTY_STORAGE);
      auto it = node_->children.find(name);
      // Only an existing stream is converted. A stream "A" of 100 bytes becomes a storage "A"
      // whose "CONTENTS" holds those 100 bytes; an existing storage "A" is simply replaced by an
      // empty one.
      if ((mode & STGM_CONVERT) && it != node_->children.end() && it->second->type == STGTY_STREAM) {
        // The stream's bytes live on in a stream "CONTENTS" of the new storage.
        auto contents = newNode(u"CONTENTS", STGTY_STREAM);
        // The bytes are copied while the old node is still in the tree, because insert marks that
        // node dead and erases it.
        contents->data = it->second->data;
        n->children.emplace(contents->name, contents);
        result = STG_S_CONVERTED;
      }
      // A conversion must replace the old element, so STGM_CREATE is added for insert. The
      // iterator from the lookup above is no longer valid after this call.
      if (HRESULT hr = insert(n, mode | (mode & STGM_CONVERT ? STGM_CREATE : 0)); FAILED(hr)) return hr;
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
    *pp = new StorageImpl(ctx_, std::move(n), mode, false, depth_ + 1);
    // STG_S_CONVERTED is a success code, so callers that compare with S_OK treat a conversion as
    // an error.
    return result;
  }

  HRESULT OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                      IStorage** pp) override {
    if (!pp) return STG_E_INVALIDPOINTER;
    *pp = nullptr;
    if (priority || reserved) return STG_E_INVALIDPARAMETER;
    if (HRESULT hr = checkMode(mode, ModeUse::SubStorage); FAILED(hr)) return hr;
    if (mode & (STGM_CREATE | STGM_CONVERT)) return STG_E_INVALIDFLAG;
    if (HRESULT hr = checkName(name); FAILED(hr)) return hr;
    std::lock_guard lock(ctx_->mutex);
    if (HRESULT hr = alive(); FAILED(hr)) return hr;
    if (!accessAllowed(mode)) return STG_E_ACCESSDENIED;
    auto it = node_->children.find(name);
    if (it == node_->children.end() || it->second->type != STGTY_STORAGE) return STG_E_FILENOTFOUND;
    auto* s = new StorageImpl(ctx_, it->second, mode, false, depth_ + 1);
    s->excludeElements(exclude);
    *pp = s;
    return S_OK;
  }

  HRESULT CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* dest) override {
    if (!dest) return STG_E_INVALIDPOINTER;
    if (ciidExclude && !rgiidExclude) return STG_E_INVALIDPOINTER;
    bool skipStorages = false, skipStreams = false;
    // Interface identifiers other than these two are ignored.
    for (DWORD i = 0; i < ciidExclude; ++i) {
      if (rgiidExclude[i] == IID_IStorage) skipStorages = true;
      if (rgiidExclude[i] == IID_IStream) skipStreams = true;
    }
    std::shared_ptr<Node> snapshot;
    {
      std::lock_guard lock(ctx_->mutex);
      if (HRESULT hr = alive(); FAILED(hr)) return hr;
      if (!canRead(mode_)) return STG_E_ACCESSDENIED;
      // The contexts are compared first because d->node() is guarded by the mutex of d's root,
      // which is held here only if both share one. Copying into itself or a storage below itself
      // is refused.
      if (StorageImpl* d = asOurs(dest); d && d->context() == ctx_.get() && subtreeContains(*node_, d->node()))
        return STG_E_ACCESSDENIED;
      try {
        snapshot = deepCopy(*node_);
      } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
      }
    }
    // The lock is released by now. dest may belong to another root with its own mutex, and working
    // from the snapshot avoids holding two at once.
    HRESULT hr = copyChildrenInto(*snapshot, dest, skipStorages, skipStreams, snbExclude);
    if (FAILED(hr)) return hr;
    dest->SetClass(snapshot->clsid);
    return S_OK;
  }

  // A move is a copy followed by DestroyElement, so a failed copy leaves the source in place. If
  // only the removal fails, its error is returned and the copy stays in dest.
  HRESULT MoveElementTo(const OLECHAR* name, IStorage* dest, const OLECHAR* newName, DWORD flags) override {
    if (!dest) return STG_E_INVALIDPOINTER;
    if (flags != STGMOVE_MOVE && flags != STGMOVE_COPY) return STG_E_INVALIDFLAG;
    if (HRESULT hr = checkName(name); FAILED(hr)) return hr;
    if (HRESULT hr = checkName(newName); FAILED(hr)) return hr;
    std::shared_ptr<Node> snapshot;
    {
      std::lock_guard lock(ctx_->mutex);
      if (HRESULT hr = alive(); FAILED(hr)) return hr;
      if (!canRead(mode_) || (flags == STGMOVE_MOVE && !canWrite(mode_))) return STG_E_ACCESSDENIED;
      auto it = node_->children.find(name);
      if (it == node_->children.end()) return STG_E_FILENOTFOUND;
      // Moving a storage into itself or below itself would lose it.
      if (StorageImpl* d = asOurs(dest); d && d->context() == ctx_.get() && subtreeContains(*it->second, d->node()))
        return STG_E_ACCESSDENIED;
      try {
        snapshot = deepCopy(*it->second);
      } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
      }
    }
    // An existing newName is not overwritten. Copying an element onto its own name in the same
    // storage therefore fails with STG_E_FILEALREADYEXISTS.
    HRESULT hr = copyElementInto(*snapshot, dest, std::u16string(newName, strlen16(newName)), true);
    if (FAILED(hr)) return hr;
    return flags == STGMOVE_MOVE ? DestroyElement(name) : S_OK;
  }

  HRESULT Commit(DWORD flags) override {
    std::lock_guard lock(ctx_->mutex);
    if (HRESULT hr = alive(); FAILED(hr)) return hr;
    if (base_) {
      if (base_->dead) return STG_E_REVERTED;
      if (canWrite(mode_)) {
        std::shared_ptr<Node> copy;
        try {
          // The tree is copied, not handed over, so node_ stays private and later edits wait for
          // the next Commit. Copying before base_ is altered means that running out of memory
          // changes nothing.
          copy = deepCopy(*node_);
        } catch (const std::bad_alloc&) {
          return STG_E_INSUFFICIENTMEMORY;
        }
        // Objects the parent opened on the old elements see them as gone.
        for (auto& [key, child] : base_->children) markDead(*child);
        // The contents of base_ are replaced but the node itself stays, since the parent's tree
        // and other objects point to it. Its name is left alone because renaming belongs to the
        // parent.
        base_->children = std::move(copy->children);
        base_->clsid = node_->clsid;
        base_->stateBits = node_->stateBits;
        base_->ctime = node_->ctime;
        base_->mtime = node_->mtime;
        base_->atime = node_->atime;
        ctx_->changed();
      }
    }
    // Below the root a commit ends in memory. The medium is written when a writable root commits,
    // or when a direct one is released with changes pending.
    if (!root_ || !canWrite(mode_)) return S_OK;
    // The committed tree is written: base_ for a transacted root, or the working tree itself in
    // direct mode.
    return ctx_->flush(base_ ? *base_ : *node_, flags);
  }

  HRESULT Revert() override {
    std::lock_guard lock(ctx_->mutex);
    if (HRESULT hr = alive(); FAILED(hr)) return hr;
    if (!base_) return S_OK;
    if (base_->dead) return STG_E_REVERTED;
    std::shared_ptr<Node> fresh;
    try {
      // The replacement is made before the old copy is marked dead, so a failed allocation leaves
      // the transaction as it was.
      fresh = deepCopy(*base_);
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
    // Streams and storages opened from the discarded copy now answer STG_E_REVERTED and must be
    // opened again. This object stays usable because node_ is replaced right after.
    markDead(*node_);
    node_ = std::move(fresh);
    return S_OK;
  }

  HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** pp) override {
    if (!pp) return STG_E_INVALIDPOINTER;
    *pp = nullptr;
    if (reserved1 || reserved2 || reserved3) return STG_E_INVALIDPARAMETER;
    std::lock_guard lock(ctx_->mutex);
    if (HRESULT hr = alive(); FAILED(hr)) return hr;
    if (!canRead(mode_)) return STG_E_ACCESSDENIED;
    // The list is filled under the lock and not changed afterwards, so elements added or removed
    // later do not show up in a running enumeration.
    auto entries = std::make_shared<std::vector<ElementEnum::Entry>>();
    entries->reserve(node_->children.size());
    for (const auto& [key, child] : node_->children) {
      ElementEnum::Entry e{child->name, {}};
      fillStat(&e.stat, *child, {}, 0, STATFLAG_NONAME);
      entries->push_back(std::move(e));
    }
    *pp = new ElementEnum(std::move(entries), 0);
    return S_OK;
  }

  HRESULT DestroyElement(const OLECHAR* name) override {
    if (HRESULT hr = checkName(name); FAILED(hr)) return hr;
    std::lock_guard lock(ctx_->mutex);
    if (HRESULT hr = alive(); FAILED(hr)) return hr;
    if (!canWrite(mode_)) return STG_E_ACCESSDENIED;
    auto it = node_->children.find(name);
    if (it == node_->children.end()) return STG_E_FILENOTFOUND;
    // Open objects share this node and would otherwise go on writing to an element no longer in
    // the tree. It must be marked before erase invalidates the iterator.
    markDead(*it->second);
    node_->children.erase(it);
    touch();
    return S_OK;
  }

  HRESULT RenameElement(const OLECHAR* oldName, const OLECHAR* newName) override {
    if (HRESULT hr = checkName(oldName); FAILED(hr)) return hr;
    if (HRESULT hr = checkName(newName); FAILED(hr)) return hr;
    std::lock_guard lock(ctx_->mutex);
    if (HRESULT hr = alive(); FAILED(hr)) return hr;
    if (!canWrite(mode_)) return STG_E_ACCESSDENIED;
    auto it = node_->children.find(oldName);
    if (it == node_->children.end()) return STG_E_FILENOTFOUND;
    auto other = node_->children.find(newName);
    // A new name that finds the element being renamed is no conflict; a different element under
    // that name is.
    if (other != node_->children.end() && other != it) return STG_E_ACCESSDENIED;
    // Extracting the map node lets the key change without replacing the element, so streams and
    // storages open on it keep working. The key and the node's own name must be changed together.
    auto handle = node_->children.extract(it);
    handle.key() = newName;
    handle.mapped()->name = newName;
    node_->children.insert(std::move(handle));
    touch();
    return S_OK;
  }

  HRESULT SetElementTimes(const OLECHAR* name, const FILETIME* pctime, const FILETIME* patime,
                          const FILETIME* pmtime) override {
    if (name)
      if (HRESULT hr = checkName(name); FAILED(hr)) return hr;
    std::lock_guard lock(ctx_->mutex);
    if (HRESULT hr = alive(); FAILED(hr)) return hr;
    if (!canWrite(mode_)) return STG_E_ACCESSDENIED;
    // A null name means this storage itself. Null time pointers leave the matching time as it is.
    Node* target = node_.get();
    if (name) {
      auto it = node_->children.find(name);
      if (it == node_->children.end()) return STG_E_FILENOTFOUND;
      target = it->second.get();
    }
    if (pctime) target->ctime = *pctime;
    if (patime) target->atime = *patime;
    if (pmtime) target->mtime = *pmtime;
    // touch() would overwrite the modification time that may just have been set, so only the
    // change counter moves.
    ctx_->changed();
    return S_OK;
  }

  HRESULT SetClass(REFCLSID clsid) override {
    std::lock_guard lock(ctx_->mutex);
    if (HRESULT hr = alive(); FAILED(hr)) return hr;
    if (!canWrite(mode_)) return STG_E_ACCESSDENIED;
    node_->clsid = clsid;
    ctx_->changed();
    return S_OK;
  }

  HRESULT SetStateBits(DWORD bits, DWORD mask) override {
    std::lock_guard lock(ctx_->mutex);
    if (HRESULT hr = alive(); FAILED(hr)) return hr;
    if (!canWrite(mode_)) return STG_E_ACCESSDENIED;
    // Bits outside the mask are kept. With 0xF0 stored, bits 0x0F and mask 0x3C, the result is
    // 0xC0 | 0x0C = 0xCC.
    node_->stateBits = (node_->stateBits & ~mask) | (bits & mask);
    ctx_->changed();
    return S_OK;
  }

  HRESULT Stat(STATSTG* s, DWORD flag) override {
    if (!s) return STG_E_INVALIDPOINTER;
    if (flag & ~DWORD{STATFLAG_NONAME | STATFLAG_NOOPEN}) return STG_E_INVALIDFLAG;
    std::lock_guard lock(ctx_->mutex);
    if (HRESULT hr = alive(); FAILED(hr)) return hr;
    // A rename by the parent changes base_, not the private copy, so a transacted storage takes
    // its name from there. A root reports the name it was opened by, which stays empty over
    // ILockBytes.
    const std::u16string& name = root_ ? ctx_->rootName : (base_ ? base_->name : node_->name);
    fillStat(s, *node_, name, mode_, flag);
    if (!(flag & STATFLAG_NONAME) && !s->pwcsName) return STG_E_INSUFFICIENTMEMORY;
    return S_OK;
  }

  // Presents the named elements as empty streams (the exclusion list of an open).
  void excludeElements(SNB exclude) {
    // In direct mode the elements are emptied in the shared tree itself. In transacted mode only
    // the private copy is affected until Commit.
    if (!exclude) return;
    for (auto& [key, child] : node_->children) {
      if (!nameInSnb(exclude, child->name)) continue;
      // The new node takes over the name, so the map key stays right and the value can be swapped
      // while iterating.
      auto empty = newNode(child->name, STGTY_STREAM);
      markDead(*child);
      child = std::move(empty);
      ctx_->changed();
    }
  }

 private:
  // For a transacted storage base_ can die on its own, for instance when the parent destroys the
  // element, while the private copy is still intact.
  HRESULT alive() const { return ctx_->closed || node_->dead || (base_ && base_->dead) ? STG_E_REVERTED : S_OK; }

  // A child may ask only for access this storage has.
  bool accessAllowed(DWORD childMode) const {
    // Each half reads as "if the child wants it, this storage must have it". Under a read-only
    // storage a read-write child is refused and a read-only one passes.
    return (!canRead(childMode) || canRead(mode_)) && (!canWrite(childMode) || canWrite(mode_));
  }

  void touch() {
    node_->mtime = nowFileTime();
    ctx_->changed();
  }

  // Adds a new element; an existing one of that name is replaced with STGM_CREATE, else refused.
  HRESULT insert(const std::shared_ptr<Node>& n, DWORD mode) {
    // The caller holds the mutex and has checked access. STGM_FAILIFTHERE is 0, so a refusal is
    // simply the absence of STGM_CREATE.
    auto it = node_->children.find(n->name);
    if (it != node_->children.end()) {
      if (!(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
      markDead(*it->second);
      node_->children.erase(it);
    }
    node_->children.emplace(n->name, n);
    touch();
    return S_OK;
  }

  std::shared_ptr<Context> ctx_;
  std::shared_ptr<Node> node_;  // the tree this object works on (a private copy when transacted)
  std::shared_ptr<Node> base_;  // transacted: the element Commit writes to; null in direct mode
  DWORD mode_;
  // Only the root object flushes to the medium, and its destruction closes everything opened below
  // it.
  bool root_;
  int depth_;
};

StorageImpl* asOurs(IStorage* s) { return dynamic_cast<StorageImpl*>(s); }

HRESULT openRoot(std::shared_ptr<Context> ctx, std::shared_ptr<Node> tree, DWORD mode, SNB exclude, IStorage** pp) {
  auto* s = new StorageImpl(std::move(ctx), std::move(tree), mode, true, 0);
  // Exclusions that match count as changes, so a direct, writable root opened with them writes the
  // medium on release even if nothing else was altered.
  s->excludeElements(exclude);
  *pp = s;
  return S_OK;
}

std::shared_ptr<Node> emptyRoot() {
  auto n = newNode(u"", STGTY_STORAGE);
  return n;
}

HRESULT lockBytesSize(ILockBytes* lb, uint64_t& size) {
  STATSTG st{};
  HRESULT hr = lb->Stat(&st, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  // No name was asked for, but an implementation may supply one anyway. Freeing null does nothing.
  CoTaskMemFree(st.pwcsName);
  size = st.cbSize.QuadPart;
  return S_OK;
}

// The function holds a plain pointer and no reference, so it must not be used after lb is
// released.
ReadAtFn lockBytesReader(ILockBytes* lb) {
  return [lb](uint64_t offset, uint8_t* buf, size_t n, size_t& got) {
    got = 0;
    while (got < n) {
      ULONG want = static_cast<ULONG>(std::min<size_t>(n - got, 1u << 30));
      ULONG r = 0;
      ULARGE_INTEGER at;
      at.QuadPart = offset + got;
      HRESULT hr = lb->ReadAt(at, buf + got, want, &r);
      if (FAILED(hr)) return hr;
      if (r > want) return STG_E_READFAULT;  // a medium that claims more than it was asked for
      got += r;
      // A short read is taken as the end of the medium and is not an error. The caller learns from
      // got how much arrived.
      if (r < want) break;
    }
    return S_OK;
  };
}

}  // namespace
}  // namespace qx::storage

using namespace qx::storage;

HRESULT StgCreateDocfileOnILockBytes(ILockBytes* plkbyt, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen) {
  if (!ppstgOpen) return STG_E_INVALIDPOINTER;
  *ppstgOpen = nullptr;
  if (!plkbyt) return STG_E_INVALIDPOINTER;
  if (reserved) return STG_E_INVALIDPARAMETER;
  if (HRESULT hr = checkMode(grfMode, ModeUse::Root); FAILED(hr)) return hr;
  if (!canWrite(grfMode) || (grfMode & STGM_CONVERT)) return STG_E_INVALIDFLAG;
  uint64_t size = 0;
  if (FAILED(lockBytesSize(plkbyt, size))) return STG_E_READFAULT;
  if (size > 0 && !(grfMode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
  auto ctx = std::make_shared<Context>();
  ctx->lockBytes = plkbyt;
  auto tree = emptyRoot();
  // An empty byte array receives an empty storage at once. One with content is left alone, and
  // changed() makes the generations 1 and 0, so that releasing a direct root replaces the old
  // content even if nothing was added.
  if (size == 0) {
    HRESULT hr = ctx->flush(*tree, STGC_DEFAULT);
    if (FAILED(hr)) return hr;
  } else {
    ctx->changed();  // the old content is replaced at the first commit
  }
  return openRoot(std::move(ctx), std::move(tree), grfMode, nullptr, ppstgOpen);
}

HRESULT StgOpenStorageOnILockBytes(ILockBytes* plkbyt, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                                   DWORD reserved, IStorage** ppstgOpen) {
  if (!ppstgOpen) return STG_E_INVALIDPOINTER;
  *ppstgOpen = nullptr;
  if (!plkbyt) return STG_E_INVALIDPOINTER;
  if (pstgPriority || reserved) return STG_E_INVALIDPARAMETER;
  if (HRESULT hr = checkMode(grfMode, ModeUse::Root); FAILED(hr)) return hr;
  if (grfMode & (STGM_CREATE | STGM_CONVERT | STGM_DELETEONRELEASE)) return STG_E_INVALIDFLAG;
  // Not every byte array can tell its size. A failed Stat does not stop the open; the largest
  // value is passed to loadImage instead.
  uint64_t size = UINT64_MAX;
  if (FAILED(lockBytesSize(plkbyt, size))) size = UINT64_MAX;
  std::shared_ptr<Node> tree;
  HRESULT hr = loadImage(lockBytesReader(plkbyt), size, tree);
  if (FAILED(hr)) return hr;
  // Both counters start at 0, so a root that is opened and released without a change does not
  // write to the medium.
  auto ctx = std::make_shared<Context>();
  ctx->lockBytes = plkbyt;
  return openRoot(std::move(ctx), std::move(tree), grfMode, snbExclude, ppstgOpen);
}

HRESULT StgCreateDocfile(const char16_t* pwcsName, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen) {
  if (!ppstgOpen) return STG_E_INVALIDPOINTER;
  *ppstgOpen = nullptr;
  if (reserved) return STG_E_INVALIDPARAMETER;
  if (HRESULT hr = checkMode(grfMode, ModeUse::Root); FAILED(hr)) return hr;
  if (!canWrite(grfMode) || (grfMode & STGM_CONVERT)) return STG_E_INVALIDFLAG;
  // A null name asks for a temporary file, while an empty string is an error.
  if (pwcsName && !*pwcsName) return STG_E_INVALIDNAME;
  auto ctx = std::make_shared<Context>();
  ctx->path = pwcsName ? qx::toUtf8(std::u16string_view(pwcsName, qx::strlen16(pwcsName))) : tempStorageName();
  ctx->rootName = qx::toUtf16(ctx->path);
  ctx->deleteOnRelease = grfMode & STGM_DELETEONRELEASE;
  auto tree = emptyRoot();
  std::vector<uint8_t> image;
  try {
    image = serialiseImage(*tree);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  // A new file appears at once; an existing one is left as it is until the first commit.
  HRESULT hr = replaceFile(ctx->path, image, false, true);
  if (hr == STG_E_FILEALREADYEXISTS) {
    if (!(grfMode & STGM_CREATE)) return hr;
    // Checked now so that a file that cannot be written is reported on creation and not at the
    // first commit.
    hr = fileWritable(ctx->path);
    if (FAILED(hr)) return hr;
    ctx->changed();
  } else if (FAILED(hr)) {
    return hr;
  } else {
    ctx->flushedGeneration = ctx->generation;
  }
  return openRoot(std::move(ctx), std::move(tree), grfMode, nullptr, ppstgOpen);
}

HRESULT StgOpenStorage(const char16_t* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                       DWORD reserved, IStorage** ppstgOpen) {
  if (!ppstgOpen) return STG_E_INVALIDPOINTER;
  *ppstgOpen = nullptr;
  if (!pwcsName) return STG_E_INVALIDNAME;
  if (pstgPriority || reserved) return STG_E_INVALIDPARAMETER;
  if (HRESULT hr = checkMode(grfMode, ModeUse::Root); FAILED(hr)) return hr;
  if (grfMode & (STGM_CREATE | STGM_CONVERT)) return STG_E_INVALIDFLAG;
  auto ctx = std::make_shared<Context>();
  ctx->path = qx::toUtf8(std::u16string_view(pwcsName, qx::strlen16(pwcsName)));
  // Stat on the root returns the name exactly as the caller gave it.
  ctx->rootName = std::u16string(pwcsName, qx::strlen16(pwcsName));
  ctx->deleteOnRelease = grfMode & STGM_DELETEONRELEASE;
  std::shared_ptr<Node> tree;
  HRESULT hr = loadFileImage(ctx->path, tree);
  if (FAILED(hr)) return hr;
  // A file that may not be written is not opened for writing: its changes could never be saved.
  if (canWrite(grfMode)) {
    hr = fileWritable(ctx->path);
    if (FAILED(hr)) return hr;
  }
  return openRoot(std::move(ctx), std::move(tree), grfMode, snbExclude, ppstgOpen);
}

HRESULT StgIsStorageFile(const char16_t* pwcsName) {
  if (!pwcsName) return STG_E_INVALIDNAME;
  return fileHasStorageHeader(qx::toUtf8(std::u16string_view(pwcsName, qx::strlen16(pwcsName))));
}

HRESULT StgIsStorageILockBytes(ILockBytes* plkbyt) {
  if (!plkbyt) return STG_E_INVALIDPOINTER;
  uint8_t header[kHeaderSize];
  size_t got = 0;
  // A medium shorter than a header is no read error. checkHeader receives the number of bytes that
  // arrived and judges them.
  if (FAILED(lockBytesReader(plkbyt)(0, header, kHeaderSize, got))) return STG_E_READFAULT;
  uint64_t bodySize;
  // Content that is not a storage is a valid answer, S_FALSE, while errors are kept for a medium
  // that cannot be read.
  return SUCCEEDED(checkHeader(header, got, bodySize)) ? S_OK : S_FALSE;
}

HRESULT ReadClassStg(IStorage* pStg, CLSID* pclsid) {
  if (!pStg || !pclsid) return E_INVALIDARG;
  STATSTG st{};
  // STATFLAG_NONAME spares the allocation of a name that would have to be freed here.
  HRESULT hr = pStg->Stat(&st, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  *pclsid = st.clsid;
  return S_OK;
}

HRESULT WriteClassStg(IStorage* pStg, REFCLSID rclsid) {
  if (!pStg) return E_INVALIDARG;
  return pStg->SetClass(rclsid);
}

HRESULT ReadClassStm(IStream* pStm, CLSID* pclsid) {
  if (!pStm || !pclsid) return E_INVALIDARG;
  uint8_t bytes[16];
  ULONG got = 0;
  HRESULT hr = pStm->Read(bytes, sizeof bytes, &got);
  if (FAILED(hr)) return hr;
  // Read returns S_OK even at the end of a stream, so a stream with fewer than 16 bytes left shows
  // only in the count. pclsid is left untouched then.
  if (got != sizeof bytes) return STG_E_READFAULT;
  *pclsid = qx::getGuid(bytes);
  return S_OK;
}

HRESULT WriteClassStm(IStream* pStm, REFCLSID rclsid) {
  if (!pStm) return E_INVALIDARG;
  uint8_t bytes[16];
  // Writes the 16-byte form that ReadClassStm reads back, at the stream's current position.
  qx::putGuid(bytes, rclsid);
  ULONG written = 0;
  HRESULT hr = pStm->Write(bytes, sizeof bytes, &written);
  if (FAILED(hr)) return hr;
  return written == sizeof bytes ? S_OK : STG_E_WRITEFAULT;
}
