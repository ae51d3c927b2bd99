// The property-list reader (settings, deployment and preference files), and the writer on
// whatever it read: what is written must read back.
#include "fuzz/FuzzInput.h"
#include "platform/foundation/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = platform::PropertyList::parse(plexo::fuzz::text(data, size));
    if (!value) return 0;
    for (auto format : {platform::PropertyList::Format::Binary, platform::PropertyList::Format::XML}) {
        const std::string written = platform::PropertyList::serialize(*value, format);
        if (!platform::PropertyList::parse(written)) __builtin_trap();
    }
    return 0;
}
