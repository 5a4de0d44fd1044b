/*
 * Supplies the table that pairs each CLSID with the function creating its object; the array is
 * private to this source, so callers take its start and its length together from the two
 * accessors.
 */
#include "filetransfer.h"

namespace zft {

namespace {
const tagFactoryData kClassTable[] = {
    {&CLSID_FileTransferSync,
     &CreateFrameworkObject<TFileTransferSync>,
     u"TFileTransferSync",
     nullptr,
     u"Both",
     {0, 0},
     nullptr,
     nullptr,
     nullptr,
     0,
     nullptr,
     nullptr,
     0,
     0},
    {&CLSID_FileTransferAsync,
     &CreateFrameworkObject<TFileTransferAsync>,
     u"TFileTransferAsync",
     nullptr,
     u"Both",
     {0, 0},
     nullptr,
     nullptr,
     nullptr,
     0,
     nullptr,
     nullptr,
     0,
     0},
};
} // namespace

const tagFactoryData *classTable() { return kClassTable; }
size_t classTableSize() { return std::size(kClassTable); }

} // namespace zft
