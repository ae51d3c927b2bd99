#pragma once

#include <cstdint>
#include <string>

namespace platform {
class Localization;
}

namespace relay {

// The file manager's status word of one item: a 16-bit set of flags, 0 for no badge.
using FinderFileStatus = uint16_t;

namespace status {
constexpr FinderFileStatus Normal = 0x0000;
constexpr FinderFileStatus Storaged = 0x0001;
constexpr FinderFileStatus Synced = 0x0002;
constexpr FinderFileStatus Cloud = 0x0004;
constexpr FinderFileStatus Failed = 0x0010;
constexpr FinderFileStatus Locked = 0x0020;
constexpr FinderFileStatus Syncing = 0x0040;
constexpr FinderFileStatus Link = 0x0080;
constexpr FinderFileStatus Restricted = 0x0100;
constexpr FinderFileStatus Virus = 0x1000;

constexpr FinderFileStatus BaseStates = 0x000F;
constexpr FinderFileStatus FailedOrSyncing = 0x0050;
constexpr FinderFileStatus WithoutOverlays = 0xFF5F;
constexpr FinderFileStatus WithoutOverlaysAndSyncing = 0xFF1F;
}  // namespace status

// The one badge shown for a status: syncing, failed, cloud, synced, storaged in that order, with
// at most one overlay (lock before link); a status with none of the five passes unchanged.
FinderFileStatus folderStatusPriority(FinderFileStatus s);

// The status stored when `incoming` (not 0) arrives for a path whose cached status is `cached`
// and whose children aggregate to `children`.
FinderFileStatus mergeStatus(FinderFileStatus incoming, FinderFileStatus cached, FinderFileStatus children);

// Badge vocabulary for the file-manager side: identifier, icon file and label of a status.
std::string identifierWith(FinderFileStatus s);
std::string iconWith(FinderFileStatus s);
// The label key of a status ("" for none), before localisation.
std::string labelKeyWith(FinderFileStatus s);
// The label localized through the given tables (the process's own when none is given).
std::string labelWith(FinderFileStatus s, const platform::Localization* tables = nullptr);

}  // namespace relay
