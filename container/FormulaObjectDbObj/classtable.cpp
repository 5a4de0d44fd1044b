// The class table of the library, in registration order.
#include <iterator>

#include "classes.h"

namespace formuladb {

// Pairs each of the library's two class ids with the function that creates its objects; the table
// and its length are what the entry points search, register and unregister.
const tagFactoryData kClassTable[] = {
    tagFactoryData{&CLSID_CCalculatedObjects_DBSetting_Impl, CreateCalculatedSetting,
                   u"CCalculatedObjects_DBSetting_Impl", nullptr, u"Both", {0, 0}, nullptr, nullptr, nullptr, 0,
                   nullptr, nullptr, 0, 0},
    tagFactoryData{&CLSID_CCalculatedObjects_DBValue_Impl, CreateCalculatedValue, u"CCalculatedObjects_DBValue_Impl",
                   nullptr, u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};
const size_t kClassTableSize = std::size(kClassTable);

}  // namespace formuladb
