// The item-file reader on arbitrary bytes: it must end with an item, the end, or an error.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "stream/item_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorvan_net;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    ItemFileReader reader(in);
    StreamItem item;
    for (int i = 0; i < 100000; ++i) {
        const ItemFileReader::Status s = reader.next(item);
        if (s != ItemFileReader::Status::kItem) break;
    }
    return 0;
}
