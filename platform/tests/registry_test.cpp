/*
 * Exercises the registry calls, the .reg importer and write batches against a real database file,
 * registry.db, in the folder named by QX_HOME. Small helpers wrap handles, typed writes and
 * enumeration, so a test mostly writes through one handle or form and reads back through another.
 * Several tests fork, to show that writes, caches and batches behave across processes. The tests
 * count on a registry without keys left by other tests, since many expect a key to be new or
 * absent. QX_HOME is process-wide state, so tests that redirect it put the old value back.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qx/testing.h"
#include "qxplatform.h"

namespace {

// Owns an open key.
struct Key {
  // Stays null until a call stores a handle through out(), and the destructor skips a null handle.
  HKEY h = nullptr;
  Key() = default;
  // Copying is disabled because two owners would close the same handle twice.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (h) RegCloseKey(h);
  }
  // Does not close a handle already held, so a Key should receive at most one successful open.
  PHKEY out() { return &h; }
  // Lets a Key be passed directly where a call takes an HKEY; ownership stays with the Key.
  operator HKEY() const { return h; }
};

const BYTE* bytes(const void* p) { return static_cast<const BYTE*>(p); }

// Copies the view first because a view need not end in a NUL, while the stored bytes must. The
// size is in bytes and counts the terminator: "hello" gives (5 + 1) * 2 = 12.
LSTATUS setSz(HKEY k, const char16_t* name, std::u16string_view text) {
  std::u16string s(text);
  return RegSetValueExW(k, name, 0, REG_SZ, bytes(s.c_str()), static_cast<DWORD>((s.size() + 1) * 2));
}

// Stores the four bytes of v as they lie in memory.
LSTATUS setDword(HKEY k, const char16_t* name, DWORD v) {
  return RegSetValueExW(k, name, 0, REG_DWORD, bytes(&v), 4);
}

// Gives the marker text "<error>" when the read fails, which includes a value larger than the
// 512-unit buffer. A comparison in a test then fails visibly instead of seeing an empty string.
std::u16string getSz(HKEY k, const char16_t* name) {
  char16_t buf[512];
  DWORD cb = sizeof buf, type = 0;
  if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &cb) != ERROR_SUCCESS)
    return u"<error>";
  // Turns the byte count into characters and drops the terminator: 12 bytes become 5 characters. A
  // value of zero bytes gives an empty string, without the subtraction wrapping round.
  return std::u16string(buf, cb / 2 ? cb / 2 - 1 : 0);
}

// Collects subkey names by rising index until the call reports that there are no more, and keeps
// their order because callers compare it.
std::vector<std::u16string> subkeyNames(HKEY k) {
  std::vector<std::u16string> out;
  char16_t name[256];
  for (DWORD i = 0;; ++i) {
    // The call takes the buffer size in this variable and returns the name length in it, so it
    // must be set again on each round. Otherwise a short name would shrink the buffer for the next
    // one.
    DWORD cch = 256;
    LSTATUS rc = RegEnumKeyExW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(rc, ERROR_SUCCESS);
    // Any other error is recorded as a test failure above, then ends the loop, which has no bound
    // of its own.
    if (rc) break;
    out.emplace_back(name, cch);
  }
  return out;
}

// The same walk as subkeyNames, over values. The order matters here too, since values come in
// order of creation and not sorted.
std::vector<std::u16string> valueNames(HKEY k) {
  std::vector<std::u16string> out;
  char16_t name[256];
  for (DWORD i = 0;; ++i) {
    // Reset on each round for the same reason as in subkeyNames.
    DWORD cch = 256;
    LSTATUS rc = RegEnumValueW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(rc, ERROR_SUCCESS);
    if (rc) break;
    out.emplace_back(name, cch);
  }
  return out;
}

TEST(Registry, CreateOpenSetQueryAndDispositions) {
  Key k;
  DWORD disp = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            k.out(), &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
  Key again;
  // The path differs only in letter case, so it must open the existing key, and the disposition
  // must say so.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\KELVORA\\qx", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            again.out(), &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);

  ASSERT_EQ(setSz(k, u"Path", u"/opt/qx"), ERROR_SUCCESS);
  ASSERT_EQ(setDword(k, u"Count", 42), ERROR_SUCCESS);
  // Written through one handle and read through the other with different case: both handles refer
  // to one key.
  EXPECT_EQ(getSz(again, u"PATH"), u"/opt/qx");

  // The size goes in as the room available, four bytes, and comes out as the size of the data.
  DWORD v = 0, cb = 4, type = 0;
  ASSERT_EQ(RegQueryValueExW(again, u"count", nullptr, &type, reinterpret_cast<LPBYTE>(&v), &cb), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(v, 42u);

  // Intermediate keys exist; missing ones are "not found" and leave the handle null.
  Key mid, missing;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora", 0, KEY_READ, mid.out()), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nope", 0, KEY_READ, missing.out()), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing.h, nullptr);
  // With no output pointers the query only tells whether the value exists.
  EXPECT_EQ(RegQueryValueExW(k, u"Absent", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);

  // Overwriting changes type and data in place.
  ASSERT_EQ(setSz(k, u"count", u"many"), ERROR_SUCCESS);
  EXPECT_EQ(getSz(k, u"Count"), u"many");
  // The overwrite used the name "count", yet the value keeps its first spelling "Count" and its
  // second place.
  EXPECT_EQ(valueNames(k), (std::vector<std::u16string>{u"Path", u"Count"}));
}

TEST(Registry, BadArgumentsAndHandles) {
  Key k;
  ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, u"A", k.out()), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"A", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"A", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, nullptr, nullptr),
            ERROR_INVALID_PARAMETER);
  BYTE buf[4];
  // A data buffer without a size is refused, since the call could not know how much it may write.
  EXPECT_EQ(RegQueryValueExW(k, u"x", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
  // Null data is an error here because the stated size is four and not zero.
  EXPECT_EQ(RegSetValueExW(k, u"x", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegEnumKeyExW(k, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteKeyW(k, nullptr), ERROR_INVALID_PARAMETER);
  Key bad;
  // A leading backslash and a doubled one both make an empty path component, which is a bad path
  // and not a missing key.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"\\A", 0, KEY_READ, bad.out()), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"A\\\\B", 0, KEY_READ, bad.out()), ERROR_BAD_PATHNAME);

  // A handle that was never given out, and one that was closed.
  int local = 0;
  // The address of a local variable stands for a handle that no call returned. It must be turned
  // down by looking it up, not by reading what it points to.
  HKEY forged = reinterpret_cast<HKEY>(&local);
  EXPECT_EQ(RegQueryValueExW(forged, u"x", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(forged), ERROR_INVALID_HANDLE);
  // A bare HKEY is used because the test closes it by hand and then uses it again; a Key would
  // close it once more at the end of the test.
  HKEY closed = nullptr;
  ASSERT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, u"A", &closed), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  EXPECT_EQ(setDword(closed, u"x", 1), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
  // The predefined roots may be passed to close, and the call succeeds.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

  // A key opened for reading does not take writes.
  Key ro;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"A", 0, KEY_READ, ro.out()), ERROR_SUCCESS);
  // The access asked for when opening stays with the handle: the same key takes writes through
  // handles opened with full access.
  EXPECT_EQ(setDword(ro, u"x", 1), ERROR_ACCESS_DENIED);
}

TEST(Registry, DeleteKeyWithSubkeysFailsAndDeleteTreeRemovesAll) {
  Key leaf;
  // Creating the deepest key also creates the missing ones above it, which is what gives Parent a
  // subkey.
  ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T\\Parent\\Child", leaf.out()), ERROR_SUCCESS);
  ASSERT_EQ(setDword(leaf, u"v", 1), ERROR_SUCCESS);
  // A key that still has a subkey refuses a plain delete, and the error differs from that for a
  // key that does not exist.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T\\Parent"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T\\Missing"), ERROR_FILE_NOT_FOUND);
  // Still there after the refused delete.
  EXPECT_EQ(RegQueryValueExW(leaf, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // Deleting from the bottom up works, in any letter case, even though leaf still holds an open
  // handle to Child.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T\\Parent\\child"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T\\Parent"), ERROR_SUCCESS);

  Key a;
  ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T\\A\\B\\C", a.out()), ERROR_SUCCESS);
  ASSERT_EQ(setDword(a, u"deep", 1), ERROR_SUCCESS);
  Key t;
  ASSERT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T", t.out()), ERROR_SUCCESS);
  // Gives the key a value of its own besides its subkeys, so the tree delete below has both kinds
  // of content to clear.
  ASSERT_EQ(setDword(t, u"own", 1), ERROR_SUCCESS);
  // Null subkey: the key's contents go, the key stays.
  ASSERT_EQ(RegDeleteTreeW(t, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(subkeyNames(t).empty());
  EXPECT_TRUE(valueNames(t).empty());
  // The previous call already removed this subkey, and a tree delete of a missing one is an error,
  // not a silent success.
  EXPECT_EQ(RegDeleteTreeW(t, u"A"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);  // a root is never deleted
}

// Subkeys and values follow different orders: subkeys are sorted without regard to case, values
// stay in order of creation.
TEST(Registry, EnumerationOrderIsStable) {
  Key k;
  ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, u"Order", k.out()), ERROR_SUCCESS);
  for (const char16_t* n : {u"beta", u"Alpha", u"gamma", u"ALPHA2", u"Бета", u"альфа", u"Zeta"}) {
    Key sub;
    ASSERT_EQ(RegCreateKeyW(k, n, sub.out()), ERROR_SUCCESS);
  }
  // Ignoring case, Alpha comes before ALPHA2; by raw code units ALPHA2 would come first, since L
  // sorts before l. The Cyrillic names follow the Latin ones and are sorted ignoring case as well.
  EXPECT_EQ(subkeyNames(k), (std::vector<std::u16string>{u"Alpha", u"ALPHA2", u"beta", u"gamma", u"Zeta", u"альфа",
                                                         u"Бета"}));
  // The empty name is the key's default value, which takes its place in the order like the others.
  for (const char16_t* n : {u"z", u"b", u"", u"A", u"c"}) ASSERT_EQ(setDword(k, n, 1), ERROR_SUCCESS);
  ASSERT_EQ(setDword(k, u"B", 2), ERROR_SUCCESS);  // overwrite keeps place and first spelling
  ASSERT_EQ(RegDeleteValueW(k, u"z"), ERROR_SUCCESS);
  ASSERT_EQ(setDword(k, u"Z", 3), ERROR_SUCCESS);  // re-created: now last
  // The first z was deleted and its successor Z stands last. Writing B changed only the data of b,
  // so the list still shows b in first place.
  EXPECT_EQ(valueNames(k), (std::vector<std::u16string>{u"b", u"", u"A", u"c", u"Z"}));
  EXPECT_EQ(RegDeleteValueW(k, u"nope"), ERROR_FILE_NOT_FOUND);

  // Past the end.
  char16_t name[8];
  DWORD cch = 8;
  // There are seven subkeys with indexes 0 to 6, so 7 is the first index past the end. For the
  // five values it is 5.
  EXPECT_EQ(RegEnumKeyExW(k, 7, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  cch = 8;
  EXPECT_EQ(RegEnumValueW(k, 5, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST(Registry, SizeProbesAndMoreData) {
  Key k;
  ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, u"Sizes", k.out()), ERROR_SUCCESS);
  ASSERT_EQ(setSz(k, u"Text", u"hello"), ERROR_SUCCESS);  // 12 bytes with the terminator

  DWORD type = 0, cb = 0;
  // A null buffer with a size pointer is a probe: the call succeeds and reports type and size
  // without copying data.
  ASSERT_EQ(RegQueryValueExW(k, u"Text", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, 12u);
  EXPECT_EQ(type, REG_SZ);
  BYTE small[4];
  cb = sizeof small;
  // A buffer that is too small gives an error, but the size still comes back as the full 12 bytes,
  // so a caller can allocate and retry.
  EXPECT_EQ(RegQueryValueExW(k, u"Text", nullptr, &type, small, &cb), ERROR_MORE_DATA);
  EXPECT_EQ(cb, 12u);
  BYTE exact[12];
  cb = 12;
  ASSERT_EQ(RegQueryValueExW(k, u"Text", nullptr, nullptr, exact, &cb), ERROR_SUCCESS);
  EXPECT_EQ(std::memcmp(exact, u"hello", 12), 0);  // terminator included, as stored

  // Narrow form: the size is that of the UTF-8 text.
  ASSERT_EQ(setSz(k, u"Ru", u"Привет"), ERROR_SUCCESS);
  cb = 0;
  // Each of the six Cyrillic letters takes two bytes in UTF-8, and the terminator one, which makes
  // 13. The stored UTF-16 form has 14 bytes, so the narrow size must come from the converted text.
  ASSERT_EQ(RegQueryValueExA(k, "RU", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, 13u);
  char narrow[13];
  // One byte too few, so only the terminator would not fit; that still counts as too small.
  cb = 12;
  EXPECT_EQ(RegQueryValueExA(k, "Ru", nullptr, nullptr, reinterpret_cast<LPBYTE>(narrow), &cb), ERROR_MORE_DATA);
  EXPECT_EQ(cb, 13u);
  // Relies on the failed call having left the needed size, 13, in cb, which is the whole size of
  // the buffer.
  ASSERT_EQ(RegQueryValueExA(k, "Ru", nullptr, nullptr, reinterpret_cast<LPBYTE>(narrow), &cb), ERROR_SUCCESS);
  EXPECT_STREQ(narrow, "Привет");

  // Enumeration: short name buffer, short data buffer.
  char16_t name[8];
  // Name sizes count characters with room for the terminator: "Text" needs 5, so 4 is one short.
  DWORD cch = 4;
  EXPECT_EQ(RegEnumValueW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(cch, 5u);
  cch = 5;
  // Now the name fits and only the data is short, 2 bytes against 12; the call must report the
  // data size needed.
  cb = 2;
  EXPECT_EQ(RegEnumValueW(k, 0, name, &cch, nullptr, &type, small, &cb), ERROR_MORE_DATA);
  EXPECT_EQ(cb, 12u);
  Key sub;
  ASSERT_EQ(RegCreateKeyW(k, u"LongerName", sub.out()), ERROR_SUCCESS);
  cch = 4;
  EXPECT_EQ(RegEnumKeyExW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // This older form takes the buffer size by value, so it can report the shortage but not the size
  // needed.
  EXPECT_EQ(RegEnumKeyW(k, 0, name, 4), ERROR_MORE_DATA);

  // Key information: names in characters without terminator, data in bytes.
  DWORD subkeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
  // The longest subkey name is LongerName with 10 characters, and the longest value name is Text
  // with 4. The largest data is the Cyrillic text: six letters and a terminator at two bytes each,
  // 14 bytes.
  ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subkeys, &maxSub, nullptr, &values, &maxName, &maxData,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 1u);
  EXPECT_EQ(maxSub, 10u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxName, 4u);
  EXPECT_EQ(maxData, 14u);
  ASSERT_EQ(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &subkeys, &maxSub, nullptr, &values, &maxName, &maxData,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // The narrow form measures the same data as UTF-8, where the Cyrillic text takes 13 bytes and
  // "hello" 6.
  EXPECT_EQ(maxData, 13u);
}

TEST(Registry, CyrillicNamesAreCaseInsensitiveAndCasePreserving) {
  Key k, same;
  ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Cyr\\Станция", k.out()), ERROR_SUCCESS);
  ASSERT_EQ(setSz(k, u"Имя", u"Агрегат"), ERROR_SUCCESS);
  // The narrow form takes the path as UTF-8, so this checks conversion and Cyrillic case folding
  // in one step.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\cyr\\СТАНЦИЯ", 0, KEY_READ, same.out()), ERROR_SUCCESS);
  EXPECT_EQ(getSz(same, u"иМЯ"), u"Агрегат");
  Key soft;
  ASSERT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\CYR", soft.out()), ERROR_SUCCESS);
  // The parent was opened with another spelling, but enumeration returns each name as it was first
  // written.
  EXPECT_EQ(subkeyNames(soft), std::vector<std::u16string>{u"Станция"});
  EXPECT_EQ(valueNames(k), std::vector<std::u16string>{u"Имя"});
}

TEST(Registry, NarrowAndWideFormsSeeTheSameData) {
  Key k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Ключ", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.out(),
                            nullptr),
            ERROR_SUCCESS);
  // The size passed below is that of the array, so the terminator is stored with the text.
  const char text[] = "Датчик 1";
  ASSERT_EQ(RegSetValueExA(k, "Имя", 0, REG_SZ, bytes(text), sizeof text), ERROR_SUCCESS);
  EXPECT_EQ(getSz(k, u"Имя"), u"Датчик 1");  // stored as UTF-16

  // The written NUL at the end and the one the compiler adds form the double terminator that
  // closes a multi-string list.
  const char multi[] = "один\0два\0";
  ASSERT_EQ(RegSetValueExA(k, "Multi", 0, REG_MULTI_SZ, bytes(multi), sizeof multi), ERROR_SUCCESS);
  char16_t wbuf[32];
  DWORD cb = sizeof wbuf, type = 0;
  ASSERT_EQ(RegQueryValueExW(k, u"Multi", nullptr, &type, reinterpret_cast<LPBYTE>(wbuf), &cb), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_MULTI_SZ);
  // Ten units: four letters, a NUL, three letters and two NULs. The explicit length keeps the
  // string from ending at the first NUL.
  EXPECT_EQ(std::u16string(wbuf, cb / 2), std::u16string(u"один\0два\0\0", 10));

  // Binary data is never converted.
  const BYTE bin[] = {0xD0, 0x9F, 0x00, 0xFF};
  ASSERT_EQ(RegSetValueExA(k, "Bin", 0, REG_BINARY, bin, sizeof bin), ERROR_SUCCESS);
  BYTE out[8];
  cb = sizeof out;
  ASSERT_EQ(RegQueryValueExW(k, u"Bin", nullptr, &type, out, &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, 4u);
  EXPECT_EQ(std::memcmp(out, bin, 4), 0);

  // Wide-written names enumerate in UTF-8 through the narrow form.
  char name[32];
  DWORD cch = sizeof name;
  // Index 0 is the first value created on this key, whose name has three Cyrillic letters. The
  // length comes back in bytes without the terminator, 3 * 2 = 6.
  ASSERT_EQ(RegEnumValueA(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Имя");
  EXPECT_EQ(cch, 6u);
  Key parent;
  ASSERT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, u"software", parent.out()), ERROR_SUCCESS);
  cch = sizeof name;
  ASSERT_EQ(RegEnumKeyExA(parent, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Ключ");

  // RegSetValue / RegQueryValue: the default value of a subkey.
  ASSERT_EQ(RegSetValueA(k, "Sub\\Deeper", REG_SZ, "значение", 0), ERROR_SUCCESS);
  LONG lcb = 0;
  ASSERT_EQ(RegQueryValueW(k, u"sub\\deeper", nullptr, &lcb), ERROR_SUCCESS);
  // Eight letters and a terminator make 9 units, or 18 bytes: this size is in bytes even in the
  // wide form.
  EXPECT_EQ(lcb, 18);
  char16_t def[16];
  // Passes on the 18 bytes found by the probe above as the size of the buffer, which has room for
  // 32.
  ASSERT_EQ(RegQueryValueW(k, u"Sub\\Deeper", def, &lcb), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(def), u"значение");
  char ndef[32];
  lcb = sizeof ndef;
  ASSERT_EQ(RegQueryValueA(k, "Sub\\Deeper", ndef, &lcb), ERROR_SUCCESS);
  EXPECT_STREQ(ndef, "значение");
  lcb = sizeof ndef;
  // The size 1 is the terminator alone. An existing key without a default value reads as empty
  // text, while a key that does not exist is an error.
  ASSERT_EQ(RegQueryValueA(k, "Sub", ndef, &lcb), ERROR_SUCCESS);  // no default value: empty
  EXPECT_EQ(lcb, 1);
  EXPECT_EQ(RegQueryValueA(k, "Nope", ndef, &lcb), ERROR_FILE_NOT_FOUND);
}

// Writes the same path under four roots, each with its own number, so a mix-up between roots would
// show as a wrong number.
TEST(Registry, RootsAreKeptApart) {
  const HKEY roots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS};
  for (DWORD i = 0; i < 4; ++i) {
    Key k;
    ASSERT_EQ(RegCreateKeyW(roots[i], u"Shared\\Name", k.out()), ERROR_SUCCESS);
    // Stores the index of the root as the value, which the second loop expects to find again.
    ASSERT_EQ(setDword(k, u"root", i), ERROR_SUCCESS);
  }
  for (DWORD i = 0; i < 4; ++i) {
    Key k;
    ASSERT_EQ(RegOpenKeyExW(roots[i], u"Shared\\Name", 0, KEY_READ, k.out()), ERROR_SUCCESS);
    // Starts at 99, which no root holds, so a read that succeeds without filling the variable
    // cannot pass.
    DWORD v = 99, cb = 4;
    ASSERT_EQ(RegQueryValueExW(k, u"root", nullptr, nullptr, reinterpret_cast<LPBYTE>(&v), &cb), ERROR_SUCCESS);
    EXPECT_EQ(v, i);
  }
  Key def;
  // This test does not create the key; it is expected to be there already.
  EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u".DEFAULT", 0, KEY_READ, def.out()), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Shared"), ERROR_SUCCESS);
  Key gone, kept;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Shared", 0, KEY_READ, gone.out()), ERROR_FILE_NOT_FOUND);
  // The delete under one root must leave the same path under another root in place.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Shared\\Name", 0, KEY_READ, kept.out()), ERROR_SUCCESS);
}

TEST(Registry, HandleToDeletedKey) {
  Key k, child;
  ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, u"Doomed", k.out()), ERROR_SUCCESS);
  ASSERT_EQ(setDword(k, u"v", 1), ERROR_SUCCESS);
  DWORD cb = 0;
  // The value is read before the delete so that a cached copy exists; the query after it must not
  // be answered from that copy.
  ASSERT_EQ(RegQueryValueExW(k, u"v", nullptr, nullptr, nullptr, &cb), ERROR_SUCCESS);  // now cached
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Doomed"), ERROR_SUCCESS);
  // The handle itself is still open, so the error says that its key was deleted, not that the
  // handle is invalid.
  EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, nullptr, nullptr, &cb), ERROR_KEY_DELETED);
  EXPECT_EQ(setDword(k, u"v", 2), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCreateKeyW(k, u"Child", child.out()), ERROR_KEY_DELETED);
  char16_t name[8];
  DWORD cch = 8;
  EXPECT_EQ(RegEnumKeyExW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  // A key re-created under the same name is another key.
  Key again;
  ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, u"Doomed", again.out()), ERROR_SUCCESS);
  // The handle is bound to the key it opened and not to the name, so a new key with the same path
  // does not bring it back to life.
  EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, nullptr, nullptr, &cb), ERROR_KEY_DELETED);
  EXPECT_EQ(RegFlushKey(again), ERROR_SUCCESS);
}

TEST(Registry, GenerationChangesOnWriteAndCacheFollowsOtherProcesses) {
  Key k;
  ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, u"Gen", k.out()), ERROR_SUCCESS);
  ASSERT_EQ(setDword(k, u"v", 1), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);  // now cached
  uint64_t g = qx::registryGeneration();
  // Reading the generation must not change it, or comparing two readings would prove nothing about
  // writes.
  EXPECT_EQ(qx::registryGeneration(), g);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child inherits the open handle; its writes go through its own connection.
    _exit(setDword(k, u"v", 7) == ERROR_SUCCESS ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The write happened in the child, so a changed number here means the parent notices writes by
  // other processes.
  EXPECT_NE(qx::registryGeneration(), g);
  DWORD v = 0, cb = 4;
  // The parent had cached this value as 1; reading 7 shows that the cached entry was dropped.
  ASSERT_EQ(RegQueryValueExW(k, u"v", nullptr, nullptr, reinterpret_cast<LPBYTE>(&v), &cb), ERROR_SUCCESS);
  EXPECT_EQ(v, 7u);
}

// Four child processes and two threads of the parent write separate names into one key at the same
// time. The test then counts the values, so a single lost write shows up.
TEST(Registry, ConcurrentWritersFromSeveralProcessesAllLand) {
  constexpr int kChildren = 4, kValues = 150;
  Key k;
  ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Race", k.out()), ERROR_SUCCESS);
  std::vector<pid_t> pids;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kValues; ++i) {
        HKEY h = nullptr;
        // Names such as c3_149 join the writer and the index, so no two writers touch the same
        // value and the final count is exact.
        std::u16string name = qx::toUtf16("c" + std::to_string(c) + "_" + std::to_string(i));
        // Each round opens its own handle, in another letter case, so opening is put under the
        // same contention as writing.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\race", 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS ||
            setDword(h, name.c_str(), static_cast<DWORD>(i)) != ERROR_SUCCESS)
          ++failures;
        RegCloseKey(h);
      }
      // Leaves without running the exit handlers and test framework code that the child inherited
      // from the parent; the exit code is its only report.
      _exit(failures ? 1 : 0);
    }
    pids.push_back(pid);
  }
  // The parent writes too, from two threads sharing one handle, while the children run.
  std::atomic<int> threadFailures{0};
  // Reads the size of each value right after writing it, so a thread must see its own write at
  // once. Failures go into an atomic counter because both threads run this code.
  auto writer = [&](int t) {
    for (int i = 0; i < kValues; ++i) {
      std::u16string name = qx::toUtf16("t" + std::to_string(t) + "_" + std::to_string(i));
      if (setDword(k, name.c_str(), static_cast<DWORD>(i)) != ERROR_SUCCESS) ++threadFailures;
      DWORD cb = 0;
      if (RegQueryValueExW(k, name.c_str(), nullptr, nullptr, nullptr, &cb) != ERROR_SUCCESS || cb != 4)
        ++threadFailures;
    }
  };
  // The threads start after the last fork. A child forked while they ran could inherit a lock held
  // by a thread that does not exist in the child.
  std::thread t0(writer, 0), t1(writer, 1);
  t0.join();
  t1.join();
  EXPECT_EQ(threadFailures.load(), 0);
  // Waiting for every child is required before counting, as values could still arrive until then.
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // Four children and two threads with 150 values each: 6 * 150 = 900.
  EXPECT_EQ(values, static_cast<DWORD>((kChildren + 2) * kValues));
  DWORD v = 0, cb = 4;
  // The last value written by the last child, checked for its content as well as its presence.
  ASSERT_EQ(RegQueryValueExW(k, u"c3_149", nullptr, nullptr, reinterpret_cast<LPBYTE>(&v), &cb), ERROR_SUCCESS);
  EXPECT_EQ(v, 149u);
}

TEST(Registry, CorruptFileGivesAnErrorAndIsLeftUntouched) {
  // Not a database at all, and a file with a database header over garbage.
  std::string sqliteHeaderThenJunk("SQLite format 3\0", 16);
  // The 16 bytes of header, NUL included, and 4080 bytes of filler make a file of 4096 bytes that
  // passes for a database only at its start.
  sqliteHeaderThenJunk += std::string(4080, '\x5A');
  // Kept as a string so that QX_HOME can be set back after the loop.
  const std::string home = qx::test::home().string();
  const std::string cases[] = {"this is not a database, but somebody's precious notes\n", sqliteHeaderThenJunk};
  for (const std::string& junk : cases) {
    const auto dir = qx::test::makeTempDir("corrupt");
    // The registry looks at this variable again on later calls, so the switch takes effect without
    // a restart.
    setenv("QX_HOME", dir.c_str(), 1);
    { std::ofstream(dir / "registry.db", std::ios::binary) << junk; }
    Key k;
    EXPECT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, u"X", k.out()), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"X", 0, KEY_READ, k.out()), ERROR_REGISTRY_CORRUPT);
    // A query on a predefined root needs no earlier open, so it must meet the damaged file by
    // itself and report the same error.
    EXPECT_EQ(RegQueryValueExW(HKEY_CURRENT_USER, u"X", nullptr, nullptr, nullptr, nullptr), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(k.h, nullptr);
    std::ifstream in(dir / "registry.db", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file must be the same byte for byte: an unreadable registry is neither repaired nor
    // replaced by a new one, since it may hold something of the user's.
    EXPECT_EQ(content, junk);
  }
  // Later registry calls in this process would otherwise go to the last damaged folder.
  setenv("QX_HOME", home.c_str(), 1);
}

TEST(Registry, FollowsDataFolderChanges) {
  Key k;
  ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, u"Here", k.out()), ERROR_SUCCESS);
  const auto second = qx::test::makeTempDir("home2");
  const std::string first = qx::test::home().string();
  setenv("QX_HOME", second.c_str(), 1);
  Key there;
  // The key exists only in the first folder. The lookup in the second fails, but creates that
  // folder's database, as the next check shows.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Here", 0, KEY_READ, there.out()), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(std::filesystem::exists(second / "registry.db"));
  // A handle of the other registry is not valid here.
  EXPECT_EQ(setDword(k, u"v", 1), ERROR_INVALID_HANDLE);
  // Switching back also makes the handle in k belong to the current registry again before its
  // destructor closes it.
  setenv("QX_HOME", first.c_str(), 1);
  Key back;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Here", 0, KEY_READ, back.out()), ERROR_SUCCESS);
}

}  // namespace

namespace {

// The key prefixes an import may write under, one with the long root name and one with the short.
// The importer has to treat both spellings alike, and takes the length of the list as a separate
// argument.
const char16_t* const kKelvora[] = {u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora", u"HKCU\\Software\\Kelvora"};

// Reads a value in two steps, first its size and then its bytes. A missing key or value gives the
// single byte 0xEE, which is not the data of any value these tests import, so an empty result
// still means a value of zero bytes.
std::vector<BYTE> queryBytes(HKEY root, const char16_t* key, const char16_t* name, DWORD* type = nullptr) {
  Key k;
  if (RegOpenKeyExW(root, key, 0, KEY_READ, k.out()) != ERROR_SUCCESS) return {0xEE};
  DWORD cb = 0;
  if (RegQueryValueExW(k, name, nullptr, type, nullptr, &cb) != ERROR_SUCCESS) return {0xEE};
  std::vector<BYTE> out(cb);
  RegQueryValueExW(k, name, nullptr, nullptr, out.data(), &cb);
  return out;
}

// Builds the expected bytes with the low byte first, whatever the machine's own order: the letter
// b gives 62 00.
std::vector<BYTE> utf16Bytes(std::u16string_view s) {
  std::vector<BYTE> out;
  for (char16_t c : s) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  return out;
}

std::filesystem::path writeFile(const std::string& name, const std::string& bytes) {
  auto path = qx::test::home() / name;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // its path is returned. An earlier file of the same name is replaced.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A version 5 file as the registry editor writes it: UTF-16LE with a byte-order mark.
std::string utf16File(std::u16string_view text) {
  // The two bytes of the mark for little-endian UTF-16; the loop below writes each unit low byte
  // first to match.
  std::string out("\xFF\xFE");
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

TEST(RegistryImport, Version5FileWithEveryValueKind) {
  {
    // The inner block closes both handles before the import deletes and changes these keys.
    Key old;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\Old\\Sub", old.out()), ERROR_SUCCESS);
    Key app;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\App", app.out()), ERROR_SUCCESS);
    // Planted so that the import has a value to remove, with the line that assigns a minus sign.
    ASSERT_EQ(setDword(app, u"Stale", 1), ERROR_SUCCESS);
  }
  // The text passes through two levels of escaping, C++ and then .reg, so four backslashes here
  // are two in the file and one in the value.
  const std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n"
      u"\r\n"
      u"; settings of the application\r\n"
      u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora\\Old]\r\n"
      u"\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora\\App]\r\n"
      u"@=\"Default text\"\r\n"
      u"\"Path\"=\"C:\\\\Program Files\\\\QX \\\"Станция\\\"\"\r\n"
      u"\"Level\"=dword:0000001f\r\n"
      u"\"Blob\"=hex:01,02,ab,\\\r\n"
      u"  cd,ef\r\n"
      u"\"Expand\"=hex(2):25,00,51,00,58,00,25,00,00,00\r\n"
      u"\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
      u"\"Big\"=hex(b):88,77,66,55,44,33,22,11\r\n"
      u"\"Nothing\"=hex(0):\r\n"
      u"\"Custom\"=hex(1234):01\r\n"
      u"\"Stale\"=-\r\n"
      u"\r\n"
      u"[HKCU\\Software\\Kelvora\\Empty]\r\n";
  auto file = writeFile("v5.reg", utf16File(text));
  // Starts at -1 so that the 0 checked below must have been written by the import; 0 means that no
  // line was at fault.
  int line = -1;
  ASSERT_EQ(qx::importRegFile(file.c_str(), kKelvora, 2, &line), ERROR_SUCCESS);
  EXPECT_EQ(line, 0);

  const char16_t* app = u"SOFTWARE\\Kelvora\\App";
  DWORD type = 0;
  // The @ line sets the default value, whose name is empty. The length 13 is 12 characters and the
  // terminator, which the file does not spell out.
  EXPECT_EQ(queryBytes(HKEY_LOCAL_MACHINE, app, u"", &type), utf16Bytes(std::u16string(u"Default text\0", 13)));
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(queryBytes(HKEY_LOCAL_MACHINE, app, u"path"),
            utf16Bytes(std::u16string(u"C:\\Program Files\\QX \"Станция\"") + u'\0'));
  // The number is written with its high digits first, 0000001f, but stored with its low byte
  // first.
  EXPECT_EQ(queryBytes(HKEY_LOCAL_MACHINE, app, u"Level", &type), (std::vector<BYTE>{0x1f, 0, 0, 0}));
  EXPECT_EQ(type, REG_DWORD);
  // The backslash at the end of the line continues the list, so five bytes from two lines form one
  // value.
  EXPECT_EQ(queryBytes(HKEY_LOCAL_MACHINE, app, u"Blob", &type), (std::vector<BYTE>{1, 2, 0xab, 0xcd, 0xef}));
  EXPECT_EQ(type, REG_BINARY);
  // In a version 5 file these bytes are already UTF-16 and are stored as they stand; the text
  // between the percent signs is not expanded.
  EXPECT_EQ(queryBytes(HKEY_LOCAL_MACHINE, app, u"Expand", &type), utf16Bytes(std::u16string(u"%QX%\0", 5)));
  EXPECT_EQ(type, REG_EXPAND_SZ);
  EXPECT_EQ(queryBytes(HKEY_LOCAL_MACHINE, app, u"Multi", &type), utf16Bytes(std::u16string(u"a\0b\0\0", 5)));
  EXPECT_EQ(type, REG_MULTI_SZ);
  // Listed as bytes, so they keep the order of the file and are not reversed like the digits of a
  // dword.
  EXPECT_EQ(queryBytes(HKEY_LOCAL_MACHINE, app, u"Big", &type),
            (std::vector<BYTE>{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(type, REG_QWORD);
  EXPECT_EQ(queryBytes(HKEY_LOCAL_MACHINE, app, u"Nothing", &type), std::vector<BYTE>{});
  EXPECT_EQ(type, REG_NONE);
  // The number in brackets is a type in hexadecimal, and a type without a name is kept as given.
  EXPECT_EQ(queryBytes(HKEY_LOCAL_MACHINE, app, u"Custom", &type), std::vector<BYTE>{1});
  EXPECT_EQ(type, 0x1234u);
  EXPECT_EQ(queryBytes(HKEY_LOCAL_MACHINE, app, u"Stale"), std::vector<BYTE>{0xEE});
  Key gone, empty;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\Old", 0, KEY_READ, gone.out()),
            ERROR_FILE_NOT_FOUND);
  // A key header with no values under it is enough to create the key.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Kelvora\\Empty", 0, KEY_READ, empty.out()), ERROR_SUCCESS);
}

TEST(RegistryImport, Regedit4FileInUtf8) {
  const std::string text =
      "REGEDIT4\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora\\QX-Standard]\n"
      "\"Name\"=\"Пульт\"\n"
      "\"Flags\"=dword:00000003\n"
      "\"Home\"=hex(2):25,51,58,25,00\n"
      "\"List\"=hex(7):d0,b0,00,62,00,00\n";
  auto file = writeFile("v4.reg", text);
  ASSERT_EQ(qx::importRegFile(file.c_str(), kKelvora, 2), ERROR_SUCCESS);
  const char16_t* key = u"SOFTWARE\\Kelvora\\QX-Standard";
  EXPECT_EQ(queryBytes(HKEY_LOCAL_MACHINE, key, u"Name"), utf16Bytes(std::u16string(u"Пульт\0", 6)));
  EXPECT_EQ(queryBytes(HKEY_LOCAL_MACHINE, key, u"Flags"), (std::vector<BYTE>{3, 0, 0, 0}));
  // Single-byte string kinds are stored as UTF-16 like every other string.
  EXPECT_EQ(queryBytes(HKEY_LOCAL_MACHINE, key, u"Home"), utf16Bytes(std::u16string(u"%QX%\0", 5)));
  // In this older format the bytes are single-byte text: d0 b0 is one Cyrillic letter in UTF-8, so
  // the six bytes become five UTF-16 units.
  EXPECT_EQ(queryBytes(HKEY_LOCAL_MACHINE, key, u"List"), utf16Bytes(std::u16string(u"а\0b\0\0", 5)));
}

// Each text has one fault, sometimes after valid lines, and the test checks the error code, the
// line number and that nothing was written.
TEST(RegistryImport, FaultsWriteNothingAndNameTheLine) {
  struct Case {
    const char* text;
    LSTATUS code;
    // Counts from 1 with the signature line included. A value continued on a second line is
    // reported at the line where it starts.
    int line;
  };
  // A syntax fault gives ERROR_BADDB and a key outside the prefixes ERROR_ACCESS_DENIED. KelvoraX
  // is denied although it begins with an allowed path, so prefixes are compared by whole key
  // names. An unsupported root counts as a syntax fault.
  const Case cases[] = {
      {"REGEDIT5\n[HKLM\\SOFTWARE\\Kelvora\\A]\n", ERROR_BADDB, 1},
      {"REGEDIT4\n[HKLM\\SOFTWARE\\Kelvora\\A]\n\"v\"=dword:1\n[HKLM\\SOFTWARE\\Other]\n", ERROR_ACCESS_DENIED, 4},
      {"REGEDIT4\n[HKLM\\SOFTWARE\\Kelvora\\A]\n[-HKLM\\SOFTWARE]\n", ERROR_ACCESS_DENIED, 3},
      {"REGEDIT4\n[HKLM\\SOFTWARE\\KelvoraX]\n", ERROR_ACCESS_DENIED, 2},
      {"REGEDIT4\n[HKLM\\SOFTWARE\\Kelvora\\A]\n\"v\"=dword:123456789\n", ERROR_BADDB, 3},
      {"REGEDIT4\n[HKLM\\SOFTWARE\\Kelvora\\A]\n\"v\"=hex:1,2,zz\n", ERROR_BADDB, 3},
      {"REGEDIT4\n[HKLM\\SOFTWARE\\Kelvora\\A]\n\"v\"=hex:01,\\\n  02,,03\n", ERROR_BADDB, 3},
      {"REGEDIT4\n[HKLM\\SOFTWARE\\Kelvora\\A]\n\"v=\"x\"\n", ERROR_BADDB, 3},
      {"REGEDIT4\n[HKLM\\SOFTWARE\\Kelvora\\A]\n\"v\"=\"unterminated\n", ERROR_BADDB, 3},
      {"REGEDIT4\n[HKLM\\SOFTWARE\\Kelvora\\A]\n\"v\" \"x\"\n", ERROR_BADDB, 3},
      {"REGEDIT4\n\"v\"=\"outside a key\"\n", ERROR_BADDB, 2},
      {"REGEDIT4\n[HKEY_CURRENT_CONFIG\\Software\\Kelvora]\n", ERROR_BADDB, 2},
      {"REGEDIT4\n[HKLM\\SOFTWARE\\Kelvora\\A\n", ERROR_BADDB, 2},
      {"REGEDIT4\n[HKLM\\SOFTWARE\\Kelvora\\A]\n\"v\"=\"\xFF\"\n", ERROR_BADDB, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto file = writeFile("bad.reg", c.text);
    int line = 0;
    EXPECT_EQ(qx::importRegFile(file.c_str(), kKelvora, 2, &line), c.code);
    EXPECT_EQ(line, c.line);
    Key k;
    // Several cases have a valid header before the fault, so finding the product key here would
    // mean that a part of the import was kept.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora", 0, KEY_READ, k.out()), ERROR_FILE_NOT_FOUND);
  }
  // Without a list of prefixes every root is open.
  EXPECT_EQ(qx::importRegText(u"REGEDIT4\r\n[HKU\\.DEFAULT\\Software\\X]\r\n\"a\"=\"b\"\r\n", nullptr, 0),
            ERROR_SUCCESS);
  // The import had a null prefix list, so a key outside the product's own was accepted and
  // written.
  EXPECT_EQ(queryBytes(HKEY_USERS, u".DEFAULT\\Software\\X", u"a"), utf16Bytes(std::u16string(u"b\0", 2)));
  EXPECT_EQ(qx::importRegFile((qx::test::home() / "missing.reg").c_str(), nullptr, 0), ERROR_FILE_NOT_FOUND);
}

// A file past its bound is refused from its size, a value past its bound at its line; neither
// leaves anything of the file, and a value at the bound is taken.
TEST(RegistryImport, FilesAndValuesPastTheirBoundsAreRefused) {
  const std::string head = "REGEDIT4\n[HKLM\\SOFTWARE\\Kelvora\\A]\n\"Before\"=dword:1\n";
  // Builds a line with n bytes of data. Each byte takes three characters, two digits and a comma
  // or the final line break, so reserving 3 * n avoids repeated growth of a long string.
  auto hexValue = [](size_t n) {
    std::string v = "\"Blob\"=hex:";
    v.reserve(v.size() + 3 * n);
    for (size_t i = 0; i < n; ++i) v += i + 1 < n ? "5a," : "5a\n";
    return v;
  };
  {
    // A sparse file one byte past the bound: nothing of it needs to be read.
    auto file = writeFile("huge.reg", head);
    // Growing the file fills it with zeros that take hardly any disk space, so the limit can be
    // tested without writing that much data.
    std::filesystem::resize_file(file, qx::kMaxRegFileBytes + 1);
    int line = -1;
    EXPECT_EQ(qx::importRegFile(file.c_str(), kKelvora, 2, &line), ERROR_FILE_TOO_LARGE);
    // The refusal concerns the file as a whole, so no line is named.
    EXPECT_EQ(line, 0);
  }
  {
    auto file = writeFile("value.reg", head + hexValue(qx::kMaxRegValueBytes + 1));
    int line = -1;
    EXPECT_EQ(qx::importRegFile(file.c_str(), kKelvora, 2, &line), ERROR_FILE_TOO_LARGE);
    EXPECT_EQ(line, 4);
    // A text handed over directly has the same bound on a value.
    line = -1;
    EXPECT_EQ(qx::importRegText(qx::toUtf16(head + hexValue(qx::kMaxRegValueBytes + 1)), kKelvora, 2, &line),
              ERROR_FILE_TOO_LARGE);
    EXPECT_EQ(line, 4);
  }
  Key none;
  // Had any of the refused imports kept its earlier line, this key would exist.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora", 0, KEY_READ, none.out()), ERROR_FILE_NOT_FOUND);

  // Exactly at the limit, which must still be accepted; together with the case one byte above, it
  // fixes the limit as inclusive.
  auto file = writeFile("bound.reg", head + hexValue(qx::kMaxRegValueBytes));
  ASSERT_EQ(qx::importRegFile(file.c_str(), kKelvora, 2), ERROR_SUCCESS);
  EXPECT_EQ(queryBytes(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\A", u"Blob"),
            std::vector<BYTE>(qx::kMaxRegValueBytes, 0x5a));
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora");
}

// An import fills the product's key and may delete keys below it, never the key itself or one
// above it, however the header spells it; a refused deletion leaves the earlier lines unwritten.
TEST(RegistryImport, DeletesOnlyBelowTheProductKey) {
  // Names a key one level deeper than kKelvora does, so keys above the product key and beside it
  // can be tried as well.
  const char16_t* const product[] = {u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora\\QX-Standard",
                                     u"HKCU\\Software\\Kelvora\\QX-Standard"};
  const char16_t* key = u"SOFTWARE\\Kelvora\\QX-Standard";
  const char16_t* sub = u"SOFTWARE\\Kelvora\\QX-Standard\\Sub";
  struct Case {
    const char* text;
    LSTATUS code;
    int line;
    // Whether the subkey Sub is expected to exist after the import.
    bool subLeft;
  };
  const Case cases[] = {
      {"REGEDIT4\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora\\QX-Standard]\n", ERROR_ACCESS_DENIED, 2, true},
      {"REGEDIT4\n[-hklm\\software\\kelvora\\qx-standard]\n", ERROR_ACCESS_DENIED, 2, true},
      {"REGEDIT4\n[-HKLM\\SOFTWARE\\Kelvora\\QX-Standard\\]\n", ERROR_ACCESS_DENIED, 2, true},
      {"REGEDIT4\n[- HKLM\\SOFTWARE\\Kelvora\\QX-Standard ]\n", ERROR_ACCESS_DENIED, 2, true},
      {"REGEDIT4\n[-HKLM\\SOFTWARE\\Kelvora]\n", ERROR_ACCESS_DENIED, 2, true},
      {"REGEDIT4\n[-HKLM\\SOFTWARE]\n", ERROR_ACCESS_DENIED, 2, true},
      {"REGEDIT4\n[-HKLM]\n", ERROR_ACCESS_DENIED, 2, true},
      {"REGEDIT4\n[-HKLM\\SOFTWARE\\Kelvora\\QX-Standard-Old]\n", ERROR_ACCESS_DENIED, 2, true},
      {"REGEDIT4\n[-HKCU\\Software\\Kelvora\\QX-Standard]\n", ERROR_ACCESS_DENIED, 2, true},
      {"REGEDIT4\n[HKLM\\SOFTWARE\\Kelvora\\QX-Standard\\New]\n\"v\"=dword:1\n"
       "[-HKLM\\SOFTWARE\\Kelvora\\QX-Standard]\n",
       ERROR_ACCESS_DENIED, 4, true},
      {"REGEDIT4\n[-HKLM\\SOFTWARE\\Kelvora\\QX-Standard\\Sub]\n", ERROR_SUCCESS, 0, false},
      {"REGEDIT4\n[-HKLM\\SOFTWARE\\Kelvora\\QX-Standard\\Sub\\Deeper]\n", ERROR_SUCCESS, 0, true},
      {"REGEDIT4\n[-HKLM\\SOFTWARE\\Kelvora\\QX-Standard\\Missing]\n", ERROR_SUCCESS, 0, true},
      {"REGEDIT4\n[HKLM\\SOFTWARE\\Kelvora\\QX-Standard]\n\"Level\"=dword:2\n", ERROR_SUCCESS, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    {
      // Rebuilt for every case because one of them deletes Sub. The block ends before the import
      // so that no handle is open on the keys it deletes.
      Key k, s;
      ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, key, k.out()), ERROR_SUCCESS);
      ASSERT_EQ(setDword(k, u"Kept", 7), ERROR_SUCCESS);
      ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, sub, s.out()), ERROR_SUCCESS);
    }
    const std::string text = c.text;
    int line = -1;
    EXPECT_EQ(qx::importRegText(qx::toUtf16(text), product, 2, &line), c.code);
    EXPECT_EQ(line, c.line);
    Key k, s, added;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, k.out()), ERROR_SUCCESS);
    // Compares two truth values, so both a subkey wrongly deleted and one wrongly left fail the
    // check.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, sub, 0, KEY_READ, s.out()) == ERROR_SUCCESS, c.subLeft);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\New", 0, KEY_READ, added.out()),
              ERROR_FILE_NOT_FOUND);
  }
}

}  // namespace

// The registration tool writes a library's keys in one batch: the process reads its own writes,
// another process finds them once the batch ends, and a batch that is dropped leaves nothing.
TEST(Registry, BatchedWritesLandTogetherOrNotAtAll) {
  // Forks and lets the child open the key, since a look from this process would also see writes
  // that are not yet committed. The exit code 1 means found; a child that crashes counts as not
  // found.
  auto otherProcessSees = [](const char16_t* path) {
    pid_t pid = fork();
    if (pid == 0) {
      HKEY k = nullptr;
      LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &k);
      if (k) RegCloseKey(k);
      _exit(rc == ERROR_SUCCESS ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
  };
  {
    Key base;  // the database exists before the batch
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Batch", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              base.out(), nullptr),
              ERROR_SUCCESS);
  }
  // From here on writes stay in one transaction until endRegistryBatch, whose argument chooses
  // between keeping and dropping them.
  qx::beginRegistryBatch();
  {
    Key k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Batch\\Kept", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, k.out(), nullptr),
              ERROR_SUCCESS);
    // Taken inside the batch, so the comparison below concerns the write alone and not the
    // creation of the key.
    const uint64_t before = qx::registryGeneration();
    ASSERT_EQ(setSz(k, u"Name", u"one"), ERROR_SUCCESS);
    EXPECT_EQ(getSz(k, u"Name"), u"one");
    // The process's caches of registry data see its own writes at once.
    EXPECT_NE(qx::registryGeneration(), before);
    // A call that fails inside the batch does not end it.
    Key readOnly;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Batch\\Kept", 0, KEY_READ, readOnly.out()),
              ERROR_SUCCESS);
    EXPECT_EQ(setSz(readOnly, u"Other", u"x"), ERROR_ACCESS_DENIED);
    // Comes after the refused write on purpose: it must join the same batch and be kept with it.
    ASSERT_EQ(setSz(k, u"Second", u"two"), ERROR_SUCCESS);
  }
  ASSERT_EQ(qx::endRegistryBatch(true), ERROR_SUCCESS);
  EXPECT_TRUE(otherProcessSees(u"SOFTWARE\\Batch\\Kept"));
  {
    Key k;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Batch\\Kept", 0, KEY_READ, k.out()), ERROR_SUCCESS);
    // Shows that the write made after the failed call was committed too.
    EXPECT_EQ(getSz(k, u"Second"), u"two");
  }

  qx::beginRegistryBatch();
  {
    Key k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Batch\\Dropped", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, k.out(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(setSz(k, u"Name", u"gone"), ERROR_SUCCESS);
  }
  // Read after the dropped writes, so the next change of the number can only come from ending the
  // batch.
  const uint64_t written = qx::registryGeneration();
  // Dropping the batch is what was asked for, so it reports success.
  ASSERT_EQ(qx::endRegistryBatch(false), ERROR_SUCCESS);
  EXPECT_NE(qx::registryGeneration(), written);  // what was read of the dropped writes is stale
  Key dropped;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Batch\\Dropped", 0, KEY_READ, dropped.out()),
            ERROR_FILE_NOT_FOUND);
  // The key committed by the first batch must survive the dropping of the second.
  EXPECT_TRUE(otherProcessSees(u"SOFTWARE\\Batch\\Kept"));
}
