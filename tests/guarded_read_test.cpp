// The Linux guard's verdict at end of file, from the facts gathered: which
// change it tells, by how the read was guarded; the file systems whose every
// writer a lease sees; and the change time's unit on each.
#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sys/stat.h>

#include "platform/linux/guarded_read.h"

namespace {

using platform::ELeaseStanding;
using platform::FirstOtherChangeTime;
using platform::IsOneContent;
using platform::LeaseSeesEveryWriter;
using platform::SReadFacts;

constexpr off_t kSize = 5000;

struct stat RegularFile()
{
    struct stat status {};
    status.st_mode = S_IFREG | 0644;
    status.st_dev = 8;
    status.st_ino = 12;
    status.st_size = kSize;
    status.st_blocks = 16;
    status.st_mtim = {1700000000, 250};
    status.st_ctim = {1700000000, 500};
    return status;
}

// A whole read of an unchanged file, the lease held throughout on a local
// file system, no write seen.
SReadFacts Unchanged()
{
    return {RegularFile(), RegularFile(), ELeaseStanding::kHeldThroughout, true, false, kSize};
}

TEST(GuardedRead, TheVerdictTellsEachChangeByHowTheReadWasGuarded)
{
    struct Case {
        const char* what;
        void (*change)(SReadFacts&);
        // The verdict with the lease held throughout on a local file
        // system that sends every writer through open; held on any other
        // (FUSE, NFS, an overlay); not held throughout; lost.
        bool heldLocal;
        bool heldBehindMount;
        bool notHeld;
        bool lost;
    };
    const Case cases[] = {
        {"nothing", [](SReadFacts&) {}, true, true, true, false},
        // A chmod, rename, new link or deletion: harmless only where the
        // lease vouches for every writer.
        {"the change time moved", [](SReadFacts& f) { f.atEnd->st_ctim.tv_nsec += 1; }, true, false, false, false},
        {"the change time's second moved", [](SReadFacts& f) { f.atEnd->st_ctim.tv_sec += 1; }, true, false, false,
         false},
        {"the modification time moved", [](SReadFacts& f) { f.atEnd->st_mtim.tv_nsec += 1; }, false, false, false,
         false},
        {"the size changed", [](SReadFacts& f) { f.atEnd->st_size = 0; }, false, false, false, false},
        {"another inode", [](SReadFacts& f) { f.atEnd->st_ino += 1; }, false, false, false, false},
        {"another device", [](SReadFacts& f) { f.atEnd->st_dev += 1; }, false, false, false, false},
        {"the file could not be asked", [](SReadFacts& f) { f.atEnd.reset(); }, false, false, false, false},
        {"the watch saw a writer", [](SReadFacts& f) { f.watchSawWriter = true; }, false, false, false, false},
        {"a byte short of the size", [](SReadFacts& f) { f.bytesRead = kSize - 1; }, false, false, false, false},
        {"a byte past the size", [](SReadFacts& f) { f.bytesRead = kSize + 1; }, false, false, false, false},
        // A /proc file or a fully sparse one: its size is not its content's.
        {"no blocks, fewer bytes than the size",
         [](SReadFacts& f) {
             f.atOpen.st_blocks = 0;
             f.atEnd->st_blocks = 0;
             f.bytesRead = 10;
         },
         true, true, true, false},
    };
    for (const Case& c : cases) {
        const struct {
            ELeaseStanding lease;
            bool seesEveryWriter;
            bool expected;
        } guards[] = {{ELeaseStanding::kHeldThroughout, true, c.heldLocal},
                      {ELeaseStanding::kHeldThroughout, false, c.heldBehindMount},
                      {ELeaseStanding::kNotHeldThroughout, true, c.notHeld},
                      {ELeaseStanding::kNotHeldThroughout, false, c.notHeld},
                      {ELeaseStanding::kLost, true, c.lost},
                      {ELeaseStanding::kLost, false, c.lost}};
        for (const auto& guard : guards) {
            SReadFacts facts = Unchanged();
            facts.lease = guard.lease;
            facts.leaseSeesEveryWriter = guard.seesEveryWriter;
            c.change(facts);
            EXPECT_EQ(IsOneContent(facts), guard.expected)
                << c.what << ", lease " << static_cast<int>(guard.lease) << ", sees every writer "
                << guard.seesEveryWriter;
        }
    }
}

TEST(GuardedRead, WhatIsNotARegularFileHasNoOtherVersionToCompareWith)
{
    for (const mode_t type : {S_IFIFO, S_IFCHR, S_IFBLK, S_IFSOCK}) {
        SReadFacts facts = Unchanged();
        facts.atOpen.st_mode = type | 0644;
        facts.atEnd.reset();
        facts.lease = ELeaseStanding::kLost;
        facts.watchSawWriter = true;
        facts.bytesRead = 1;
        EXPECT_TRUE(IsOneContent(facts)) << std::oct << type;
    }
}

TEST(GuardedRead, OnlyListedLocalFileSystemsLetTheLeaseVouchForEveryWriter)
{
    // ext2, ext3 and ext4 share one type; FAT and exFAT by the kernel's
    // own drivers.
    const unsigned long local[] = {EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC,   BTRFS_SUPER_MAGIC, TMPFS_MAGIC,
                                   F2FS_SUPER_MAGIC, MSDOS_SUPER_MAGIC, EXFAT_SUPER_MAGIC};
    // Changed behind the mount (FUSE, network, cluster), stacked on layers
    // of any kind (an overlay), or not known at all (Lustre's type, none).
    const unsigned long notVouchedFor[] = {FUSE_SUPER_MAGIC,      NFS_SUPER_MAGIC,  CIFS_SUPER_MAGIC, SMB2_SUPER_MAGIC,
                                           V9FS_MAGIC,            CEPH_SUPER_MAGIC, 0x01161970,       0x0BD00BD0,
                                           OVERLAYFS_SUPER_MAGIC, 0};
    for (const unsigned long type : local) {
        EXPECT_TRUE(LeaseSeesEveryWriter(type)) << std::hex << type;
    }
    for (const unsigned long type : notVouchedFor) {
        EXPECT_FALSE(LeaseSeesEveryWriter(type)) << std::hex << type;
    }
}

TEST(GuardedRead, TheWaitEndsWhereTheFileSystemsUnitHoldingTheChangeTimeEnds)
{
    constexpr std::int64_t kSecond = 1000000000;
    constexpr std::int64_t kEven = 1700000000;
    const struct {
        const char* what;
        unsigned long type;
        struct timespec changed;
        std::int64_t firstOther;
    } cases[] = {
        {"ext4, stamped to the nanosecond", EXT4_SUPER_MAGIC, {kEven, 500}, kEven * kSecond + 501},
        {"ext4 with whole seconds", EXT4_SUPER_MAGIC, {kEven + 1, 0}, (kEven + 2) * kSecond},
        {"an unknown file system with whole seconds", 0, {kEven, 0}, (kEven + 1) * kSecond},
        {"FAT, an even second", MSDOS_SUPER_MAGIC, {kEven, 0}, (kEven + 2) * kSecond},
        // A change time from before 5.19's vfat, in 10 ms steps.
        {"FAT, within an odd second", MSDOS_SUPER_MAGIC, {kEven + 1, 230000000}, (kEven + 2) * kSecond},
        {"exFAT, a whole second", EXFAT_SUPER_MAGIC, {kEven, 0}, kEven * kSecond + 10000000},
        {"exFAT, 10 ms steps", EXFAT_SUPER_MAGIC, {kEven, 990000000}, (kEven + 1) * kSecond},
        {"FAT before the epoch", MSDOS_SUPER_MAGIC, {-3, 0}, -2 * kSecond},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FirstOtherChangeTime(c.type, c.changed), c.firstOther) << c.what;
    }
}

}  // namespace
