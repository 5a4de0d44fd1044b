// Wire forms of the container's records that hold task memory (docs/remoting.md, "Records with
// a wire form of their own"). The generated proxies and stubs of the container's interfaces pass
// them through these functions; qxWireRead allocates the arrays with CoTaskMemAlloc, as the
// container's own answers are allocated, so the receiver frees them as usual.
#pragma once

#include "arvdb/records.h"
#include "qx/remote.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"

QX_WIRE_CODEC(WSTRING_tag);
QX_WIRE_CODEC(OBJINFO_tag);
QX_WIRE_CODEC(ENUMCLASSDATA_tag);
QX_WIRE_CODEC(CLASSINFO_tag);
QX_WIRE_CODEC(OBJREF_COLLECTION_DATA_tag);
QX_WIRE_CODEC(GUID_BUFFER_tag);
