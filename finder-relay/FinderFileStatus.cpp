/*
 * Merges status words and translates them into badge names, icon files and label keys. A word may
 * carry several flags, but the vocabulary functions look up its non-overlay part as one exact
 * value, which folderStatusPriority produces for words holding any of the five ranked flags. The
 * functions keep no state; only labelWith reaches outside, to the localization tables.
 */
#include "finder-relay/FinderFileStatus.h"

#include "platform/foundation/Localization.h"

namespace relay {

using namespace status;

FinderFileStatus folderStatusPriority(FinderFileStatus s) {
    const FinderFileStatus overlay = (s & Locked) ? Locked : FinderFileStatus(s & Link);
    // The list order is the priority, and the first match wins. 0xE2 (synced, locked, syncing,
    // link) becomes 0x60, syncing with the lock. Restricted and virus bits are lost when one of
    // these five is set: 0x0102 becomes 0x02.
    for (FinderFileStatus bit : {Syncing, Failed, Cloud, Synced, Storaged})
        if (s & bit)
            return FinderFileStatus(overlay | bit);
    return s;
}

namespace {

// Cached bits that survive a new status f: only failed/syncing under a new base state, else all
// but the overlays; the cached syncing bit goes when f does not bring syncing.
FinderFileStatus keptBits(FinderFileStatus f, FinderFileStatus cached) {
    // With f = 0x04 and cached = 0x52, the mask 0x50 leaves 0x50 and the missing syncing bit in f
    // reduces that to 0x10: the old synced state goes, the failure stays.
    const FinderFileStatus keep = (f & BaseStates) ? FailedOrSyncing : WithoutOverlays;
    FinderFileStatus v = cached & keep;
    if (!(f & Syncing))
        v &= WithoutOverlaysAndSyncing;
    return v;
}

const char* baseName(FinderFileStatus s, const char* storaged, const char* synced, const char* cloud,
                     const char* failed, const char* syncing) {
    // Matches one flag only: 0x42 (synced and syncing) falls to the default and yields an empty
    // name.
    switch (s & WithoutOverlays) {
    case Storaged: return storaged;
    case Synced: return synced;
    case Cloud: return cloud;
    case Failed: return failed;
    case Syncing: return syncing;
    default: return "";
    }
}

}  // namespace

FinderFileStatus mergeStatus(FinderFileStatus incoming, FinderFileStatus cached, FinderFileStatus children) {
    // Of the children only the syncing bit counts. Incoming 0x02, cached 0x10 and children 0x40
    // give 0x52; as syncing replaces an earlier failure, the next step makes it 0x42.
    FinderFileStatus l = (children & Syncing) | incoming | keptBits(incoming, cached);
    if ((l & Syncing) && (cached & Failed))
        l &= FinderFileStatus(~Failed);
    return l;
}

std::string identifierWith(FinderFileStatus s) {
    const std::string base = baseName(s, "storaged", "synced", "cloud", "failed", "syncing");
    if (s == Locked)
        return "locked";
    std::string name;
    // The lock is tested before the link, so 0xA2 is named "synced_and_locked".
    if (s & Locked)
        name = base + "_and_locked";
    else if (s == Link)
        return "link";
    else if (s & Link)
        name = base + "_and_link";
    else
        name = base;
    if (s == Normal)
        return "normal";
    // These tests come after the name is built and override it, so 0x0120 gives "restricted"
    // despite its lock; restricted also wins over virus.
    if (s & Restricted)
        return "restricted";
    if (s & Virus)
        return "virus";
    return name;
}

std::string iconWith(FinderFileStatus s) {
    if (s == Normal)
        return "";
    if (s == Restricted || s == Virus)
        return "mac_restricted.icns";
    const std::string base = baseName(s, "storaged", "downloaded", "cloud", "sync_failed", "sync");
    if (s == Locked)
        return "mac_lock_128.icns";
    if (s & Locked)
        return base + "_l.icns";
    if (s == Link)
        return "link.icns";
    if (s & Link)
        return base + "_link.icns";
    return base + ".icns";
}

std::string labelKeyWith(FinderFileStatus s) {
    if (s == Normal)
        return "";
    if (s == Locked)
        return "IDS_LOCK_FAIL_LOCK_TITLE";
    if (s == Link)
        return "IDS_SHLEXT_SUBMENU_link_share";
    if (s & Locked)
        return baseName(s, "IDS_HYBRID_LOCAL2_LOCK", "IDS_HYBRID_LOCAL_LOCK", "IDS_HYBRID_ONLINE_LOCK",
                        "IDS_HYBRID_SYNCFAIL", "IDS_SYNC_INPROGRESS");
    if (s & Link)
        return baseName(s, "IDS_HYBRID_LOCAL2_LINK", "IDS_HYBRID_LOCAL_LINK", "IDS_HYBRID_ONLINE_LINK",
                        "IDS_HYBRID_SYNCFAIL", "IDS_SYNC_INPROGRESS");
    // Overlays were handled above, so this compares the whole word; a combination such as 0x12 has
    // no key, and labelWith then returns "" without a lookup.
    switch (s) {
    case Storaged: return "IDS_HYBRID_LOCAL2";
    case Synced: return "IDS_HYBRID_LOCAL";
    case Cloud: return "IDS_HYBRID_ONLINE2";
    case Failed: return "IDS_HYBRID_SYNCFAIL";
    case Syncing: return "IDS_SYNC_INPROGRESS";
    case Restricted: return "IDS_BLOCKED_FILE_TITLE";
    case Virus: return "IDS_MALWARE_FILE_TITLE";
    default: return "";
    }
}

std::string labelWith(FinderFileStatus s, const platform::Localization* tables) {
    const std::string key = labelKeyWith(s);
    if (key.empty())
        return "";
    return (tables ? *tables : platform::Localization::main()).localizedString(key);
}

}  // namespace relay
