// The keyed-archive decoder of the records kept in extended attributes (any local process
// can write them): every record class reads the same bytes.
#include "app/shared/localfs/ArchivedNumber.h"
#include "app/shared/localfs/ArchivedText.h"
#include "app/shared/localfs/KQReadonlyObj.h"
#include "app/nodes/KQFileMemberShare.h"
#include "app/nodes/KQFileSharedProperty.h"
#include "fuzz/FuzzInput.h"

namespace {

template <typename T>
void roundTrip(const std::string& archive) {
    auto object = KQBaseCoding::unarchive<T>(archive);
    if (!object) return;
    // What was read is written again and reads back.
    if (!KQBaseCoding::unarchive<T>(object->encodeWithCoder())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string archive = plexo::fuzz::text(data, size);
    roundTrip<ArchivedText>(archive);
    roundTrip<ArchivedNumber>(archive);
    roundTrip<KQReadonlyObj>(archive);
    roundTrip<KQFileSharedProperty>(archive);
    roundTrip<KQFileMemberShare>(archive);
    return 0;
}
