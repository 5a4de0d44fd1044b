// The stored grid layout: the GridCfg record of the machine grid, its stream
// and the storage file "rigeditor.stg" of the data folder.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "machinegrid.h"
#include "qx/paths.h"

namespace rigeditor {

namespace {

// Bit i of the stored collapsed mask stands for entry i here. The order is therefore part of the
// stored format; changing it would make existing layouts collapse other groups.
constexpr int kHeadsInRecord[8] = {COL_POINT,     COL_SENSOR,  COL_MEASURE,
                                   COL_AVERAGE,   COL_SWND_1,  COL_CONTROL,
                                   COL_CONTROL_1, COL_SETPOINT};
constexpr char16_t kStreamName[] = u"GridCfg";

// Opened for reading too, so that the host may load the layout from the storage
// it was given. The storage handed out by OpenStorage: forwards to the file's
// storage and keeps the file's lock until its last reference goes, so that a
// second opener fails meanwhile.
class HeldStorage final : public qx::ComObject<HeldStorage, IStorage> {
public:
  // Takes over the caller's reference to inner and the descriptor of the lock file; no reference
  // is added here, and the destructor gives both back.
  HeldStorage(IStorage *inner, int lockFd) : inner_(inner), lockFd_(lockFd) {}
  ~HeldStorage() override {
    // Must come before the close: closing the descriptor ends the lock, and another opener could
    // otherwise get in before the file is written.
    inner_->Release(); // the file is written at the root's final release
    if (lockFd_ >= 0)
      ::close(lockFd_);
  }
  HRESULT CreateStream(const OLECHAR *n, DWORD m, DWORD r1, DWORD r2,
                       IStream **pp) override {
    return inner_->CreateStream(n, m, r1, r2, pp);
  }
  HRESULT OpenStream(const OLECHAR *n, void *r1, DWORD m, DWORD r2,
                     IStream **pp) override {
    return inner_->OpenStream(n, r1, m, r2, pp);
  }
  HRESULT CreateStorage(const OLECHAR *n, DWORD m, DWORD r1, DWORD r2,
                        IStorage **pp) override {
    return inner_->CreateStorage(n, m, r1, r2, pp);
  }
  HRESULT OpenStorage(const OLECHAR *n, IStorage *pr, DWORD m, SNB ex, DWORD r,
                      IStorage **pp) override {
    return inner_->OpenStorage(n, pr, m, ex, r, pp);
  }
  HRESULT CopyTo(DWORD n, const IID *ex, SNB snb, IStorage *dest) override {
    return inner_->CopyTo(n, ex, snb, dest);
  }
  HRESULT MoveElementTo(const OLECHAR *n, IStorage *dest, const OLECHAR *nn,
                        DWORD f) override {
    return inner_->MoveElementTo(n, dest, nn, f);
  }
  HRESULT Commit(DWORD f) override { return inner_->Commit(f); }
  HRESULT Revert() override { return inner_->Revert(); }
  HRESULT EnumElements(DWORD r1, void *r2, DWORD r3,
                       IEnumSTATSTG **pp) override {
    return inner_->EnumElements(r1, r2, r3, pp);
  }
  HRESULT DestroyElement(const OLECHAR *n) override {
    return inner_->DestroyElement(n);
  }
  HRESULT RenameElement(const OLECHAR *a, const OLECHAR *b) override {
    return inner_->RenameElement(a, b);
  }
  HRESULT SetElementTimes(const OLECHAR *n, const FILETIME *c,
                          const FILETIME *a, const FILETIME *m) override {
    return inner_->SetElementTimes(n, c, a, m);
  }
  HRESULT SetClass(REFCLSID id) override { return inner_->SetClass(id); }
  HRESULT SetStateBits(DWORD b, DWORD m) override {
    return inner_->SetStateBits(b, m);
  }
  HRESULT Stat(STATSTG *s, DWORD f) override { return inner_->Stat(s, f); }

private:
  IStorage *inner_;
  int lockFd_;
};

// Opens the layout stream and creates it if it cannot be opened. A null storage or a failure of
// both calls gives a null pointer, which SaveConfig and LoadConfig report as E_FAIL.
qx::ComPtr<IStream> openStream(IStorage *storage, bool write) {
  qx::ComPtr<IStream> s;
  if (!storage)
    return s;
  const DWORD mode = STGM_SHARE_EXCLUSIVE | (write ? STGM_WRITE : 0);
  IStream *raw = nullptr;
  if (FAILED(storage->OpenStream(reinterpret_cast<const OLECHAR *>(kStreamName),
                                 nullptr, mode, 0, &raw)) ||
      !raw) {
    raw = nullptr;
    if (FAILED(storage->CreateStream(
            reinterpret_cast<const OLECHAR *>(kStreamName), mode, 0, 0, &raw)))
      raw = nullptr;
  }
  // attach takes over the reference that the storage call returned, without adding another.
  return qx::ComPtr<IStream>::attach(raw);
}

} // namespace

void CMachineGridWnd::fillConfig(GridCfgRecord &r) const {
  if (!attached())
    return;
  // With just the second and the fourth head of the table collapsed, bits 1 and 3 are set and the
  // value is 10.
  r.collapsed = 0;
  for (int i = 0; i < 8; ++i)
    if (isHeadCollapsed(kHeadsInRecord[i]))
      r.collapsed |= 1u << i;
  for (int c = 0; c < COL_COLUMNS_COUNT; ++c)
    r.widths[c] = grid().columnWidth(c);
  // A current row or column of -1 turns into 0xFFFFFFFF here; applyConfig recognises such a row as
  // out of range.
  r.currentRow = static_cast<uint32_t>(currentRow());
  r.currentColumn = static_cast<uint32_t>(currentColumn());
}

// Applies a stored layout to the attached grid. A layout that does not suit the present content is
// skipped as a whole and still answers S_OK, so callers cannot tell it from an applied one.
HRESULT CMachineGridWnd::applyConfig(const GridCfgRecord &r) {
  if (!attached())
    return S_OK;
  CMachinePos pos(elements_);
  // The stored row must lead to a point in the present elements. The upper bound comes first,
  // because a larger value would turn negative in the cast.
  if (r.currentRow > 0x7FFFFFFF ||
      !pos.pointAtRow(static_cast<LONG>(r.currentRow)))
    return S_OK;
  // Stored widths come from a file, so they are limited to 0..kMaxColumnWidth before use.
  for (int c = 0; c < COL_COLUMNS_COUNT; ++c)
    SetColumnWidth(c, std::clamp<int32_t>(r.widths[c], 0, kMaxColumnWidth));
  qx::grid::GridModel &m = grid();
  // Drawing is held back while the groups collapse, and the previous lock state is put back, not
  // simply cleared.
  const bool was = m.lockUpdate(true);
  CollapseGroups(r.collapsed);
  m.lockUpdate(was);
  m.redraw();
  // Checked against the grid's size after the groups have changed; a stored column beyond it
  // leaves the current cell alone.
  if (r.currentRow < static_cast<uint32_t>(m.rows()) &&
      r.currentColumn < static_cast<uint32_t>(m.columns()))
    setCurrentCell(static_cast<int>(r.currentRow),
                   static_cast<int>(r.currentColumn));
  return S_OK;
}

HRESULT OpenStorage(IStorage **pp) {
  if (!pp)
    return E_FAIL;
  *pp = nullptr;
  const std::filesystem::path path = qx::dataDir() / "rigeditor.stg";
  const std::filesystem::path lockPath = qx::dataDir() / "rigeditor.stg.lock";
  // The lock sits on a file of its own beside the storage. O_CLOEXEC keeps started programs from
  // inheriting the descriptor and with it the lock, and O_NOFOLLOW refuses a symbolic link in its
  // place.
  const int fd =
      ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return E_FAIL;
  // Does not wait: if another opener holds the lock, the call fails at once. The lock is taken
  // before the test for the file, so two openers cannot both decide to create it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return E_FAIL;
  }
  const std::u16string name = path.u16string();
  std::error_code ec;
  IStorage *inner = nullptr;
  HRESULT hr;
  if (!std::filesystem::exists(path, ec))
    hr = StgCreateDocfile(name.c_str(),
                          STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE,
                          0, &inner);
  else
    hr = StgOpenStorage(name.c_str(), nullptr,
                        STGM_SHARE_EXCLUSIVE | STGM_READWRITE, nullptr, 0,
                        &inner);
  if (FAILED(hr) || !inner) {
    ::close(fd);
    return E_FAIL;
  }
  // From here on the wrapper owns both the storage and the descriptor. If it cannot be allocated,
  // they are given back by hand, the storage first.
  auto *held = new (std::nothrow) HeldStorage(inner, fd);
  if (!held) {
    inner->Release();
    ::close(fd);
    return E_FAIL;
  }
  *pp = held;
  return S_OK;
}

HRESULT SaveConfig(const CMachineGridWnd &grid, IStorage *storage) {
  qx::ComPtr<IStream> s = openStream(storage, true);
  if (!s)
    return E_FAIL;
  GridCfgRecord r{};
  r.magic = kGridCfgMagic;
  r.version = kGridCfgVersion;
  grid.fillConfig(r);
  ULONG written = 0;
  // A short write counts as a failure too, hence the comparison of the byte count.
  const HRESULT hr = s->Write(&r, sizeof r, &written);
  return hr == S_OK && written == sizeof r ? S_OK : E_FAIL;
}

HRESULT LoadConfig(CMachineGridWnd &grid, IStorage *storage) {
  GridCfgRecord r{};
  {
    // The inner block releases the stream before the layout is applied; it was opened for
    // exclusive use.
    qx::ComPtr<IStream> s = openStream(storage, false);
    if (!s)
      return E_FAIL;
    ULONG read = 0;
    // A new or truncated stream yields fewer bytes than the record and is refused here, so a
    // partly filled record is not applied.
    const HRESULT hr = s->Read(&r, sizeof r, &read);
    if (hr != S_OK || read != sizeof r)
      return E_FAIL;
  }
  if (r.version != kGridCfgVersion)
    return E_FAIL; // the magic is not examined
  return grid.applyConfig(r);
}

} // namespace rigeditor
