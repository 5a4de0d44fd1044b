// The streams of an object's storage: opened or made, cut behind what was written, and a
// marshaled object (IMarshaledObject) kept in one.
#pragma once

#include "qx/comptr.h"
#include "qxbasecf/contobj.h"

namespace qxclass {

// Opens the stream pszName of pStorage for reading and writing, creating it when missing.
HRESULT OpenOrCreateStream(IStorage* pStorage, const char16_t* pszName, qx::ComPtr<IStream>& stream);

// A stream in memory holding what pStream holds from its position to its end, at its start, with
// pStream left at its end; null, pStream back where it was, when that cannot be read whole. A
// reader of many small fields reads the copy: each read of a stored stream looks up its element.
qx::ComPtr<IStream> ReadIntoMemory(IStream* pStream);

// Cuts the stream at its current position, so a shorter state than before keeps no older tail.
void TruncateHere(IStream* pStream);

// Reads pObject from the stream pszName of pStorage (bWrite false) or writes it there (bWrite
// true; the stream is cut behind it). The stream is made when missing.
HRESULT ExchangeMarshaledStream(IStorage* pStorage, const char16_t* pszName, IUnknown* pObject, bool bWrite);

}  // namespace qxclass
