/*
 * Checks the parsing of mountinfo text, the unescaping of its paths, the list of network file
 * system types, and queries on the machine's real mounts. The parser is fed fixed text, so exact
 * values can be compared. The real mounts differ between machines, so there only relations between
 * the values are tested.
 */
#include <gtest/gtest.h>

#include "platform/system/VolumeList.h"
#include "tests/support/TempHome.h"

using platform::VolumeList;

TEST(VolumeList, ParsesMountInfoWithEscapesAndOptionalFields) {
    const std::string text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
        "40 22 8:17 / /media/user/My\\040Disk\\011Tab ro,nosuid,nodev shared:5 master:3 - vfat /dev/sdb1 rw,uid=1000\n"
        "41 22 0:45 /export /mnt/nfs rw,relatime - nfs4 server:/export rw,vers=4.2\n"
        "42 22 0:46 / /mnt/ssh rw,nosuid - fuse.sshfs user@host:/home rw,user_id=0\n"
        "43 22 0:47 / /mnt/share rw - cifs //srv/share rw\n"
        "44 22 0:5 / /proc rw - proc proc rw\n"
        "45 22 0:48 / /back\\134slash rw - ext4 /dev/sdc1 ro\n"
        "not a mount line\n"
        "46 22 0:49 / /no-separator rw ext4 /dev/x rw\n";
    // Nine lines go in and seven come out: the one that is no mount line and the one without the "
    // - " separator are dropped. The optional fields before the separator number one, two or none,
    // so the type and device must be located from the separator, not by a fixed column.
    auto v = VolumeList::parseMountInfo(text);
    ASSERT_EQ(v.size(), 7u);
    EXPECT_EQ(v[0].mountPoint, "/");
    EXPECT_EQ(v[0].device, "/dev/sda1");
    EXPECT_EQ(v[0].fsType, "ext4");
    EXPECT_EQ(v[0].major, 8u);
    EXPECT_EQ(v[0].minor, 1u);
    EXPECT_FALSE(v[0].readOnly);
    EXPECT_FALSE(v[0].network);

    // Octal \040 is a space and \011 a tab.
    EXPECT_EQ(v[1].mountPoint, "/media/user/My Disk\tTab");
    EXPECT_EQ(v[1].fsType, "vfat");
    // Read-only holds if either option list says "ro". Here it is the mount's own list, while the
    // super block says rw; the last entry has it the other way round.
    EXPECT_TRUE(v[1].readOnly);  // per-mount option

    EXPECT_EQ(v[2].root, "/export");
    EXPECT_EQ(v[2].device, "server:/export");
    for (size_t i : {2u, 3u, 4u}) EXPECT_TRUE(v[i].network) << v[i].fsType;
    EXPECT_TRUE(v[5].virtualFileSystem);
    EXPECT_FALSE(v[5].network);
    EXPECT_EQ(v[6].mountPoint, "/back\\slash");
    EXPECT_TRUE(v[6].readOnly);  // super-block option
}

TEST(VolumeList, UnescapeAndNetworkTypes) {
    EXPECT_EQ(VolumeList::unescape("a\\040b\\134c\\012"), "a b\\c\n");
    // An escape needs three octal digits, so a cut one stays as it is; so does \999 below, as 9 is
    // not octal.
    EXPECT_EQ(VolumeList::unescape("trailing\\04"), "trailing\\04");
    EXPECT_EQ(VolumeList::unescape("\\999"), "\\999");
    for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs"}) {
        EXPECT_TRUE(VolumeList::isNetworkFileSystem(type)) << type;
    }
    // Plain "fuse" is not a network type; only the subtype in "fuse.sshfs" makes it one.
    for (const char* type : {"ext4", "btrfs", "vfat", "fuse", "tmpfs"}) EXPECT_FALSE(VolumeList::isNetworkFileSystem(type)) << type;
}

TEST(VolumeList, RealMountsHaveRootAndSizes) {
    auto volumes = VolumeList::mountedVolumes();
    ASSERT_FALSE(volumes.empty());
    bool root = false;
    for (const auto& v : volumes) {
        if (v.mountPoint == "/") {
            root = true;
            EXPECT_GT(v.totalBytes, 0u);
            EXPECT_LE(v.freeBytes, v.totalBytes);
        }
    }
    EXPECT_TRUE(root);
    plexo::test::TempDir dir("plexo-volume");
    auto holder = VolumeList::volumeForPath(dir.path().string());
    ASSERT_TRUE(holder);
    // rfind with position 0 matches only at the start, so this tests that the mount point is a
    // prefix of the path.
    EXPECT_EQ(dir.path().string().rfind(holder->mountPoint, 0), 0u) << holder->mountPoint;
    // The path's own free space is its volume's; others may write meanwhile, so within 64 MiB.
    auto free = VolumeList::freeBytesForPath(dir.path().string());
    ASSERT_TRUE(free);
    EXPECT_LE(*free, holder->totalBytes);
    const uint64_t slack = 64ull << 20;
    EXPECT_LE(*free, holder->freeBytes + slack);
    // The slack is added on one side instead of subtracted on the other, so an almost full volume
    // can't wrap an unsigned value below zero.
    EXPECT_GE(*free + slack, holder->freeBytes);
    // A path that doesn't exist yet still gets an answer, which lets a caller check for space
    // before creating it. An empty path gets none.
    auto notYet = VolumeList::freeBytesForPath((dir.path() / "missing" / "deeper").string());
    ASSERT_TRUE(notYet);
    EXPECT_LE(*notYet, *free + slack);
    EXPECT_FALSE(VolumeList::freeBytesForPath(""));
}
