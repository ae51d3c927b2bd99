// The keyed-archive decoder of the records kept in extended attributes (any local process
// can write them): every record class reads the same bytes.
#include "app/localfs/shared/ArchivedNumber.h"
#include "app/localfs/shared/ArchivedText.h"
#include "app/localfs/shared/KQReadonlyObj.h"
#include "app/sync/nodes/KQFileMemberShare.h"
#include "app/sync/nodes/KQFileSharedProperty.h"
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
