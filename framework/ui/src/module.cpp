// qxframeworkui holds no module state of its own: pages built on it keep theirs in the
// qxframework module they link. This file keeps the library non-empty while it grows.
namespace qx::fwui {
int libraryVersion() { return 1; }
}  // namespace qx::fwui
