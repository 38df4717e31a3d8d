// The guarded read's verdict at end of file, from the facts gathered: which
// change it tells, by how the read was guarded; and the file systems whose
// writers a lease does not see.
#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sys/stat.h>

#include "platform/linux/guarded_read.h"

namespace {

using platform::ELeaseStanding;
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
        // system; held on one changed behind the mount (FUSE, NFS); not
        // held throughout; lost.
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

TEST(GuardedRead, OnlyFileSystemsChangedBehindTheMountLetWritersPastTheLease)
{
    // ext2, ext3 and ext4 share one type.
    const unsigned long local[] = {EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC,  BTRFS_SUPER_MAGIC,
                                   TMPFS_MAGIC,      F2FS_SUPER_MAGIC, OVERLAYFS_SUPER_MAGIC};
    const unsigned long behindTheMount[] = {FUSE_SUPER_MAGIC, NFS_SUPER_MAGIC, CIFS_SUPER_MAGIC,
                                            SMB2_SUPER_MAGIC, V9FS_MAGIC,      CEPH_SUPER_MAGIC};
    for (const unsigned long type : local) {
        EXPECT_TRUE(LeaseSeesEveryWriter(type)) << std::hex << type;
    }
    for (const unsigned long type : behindTheMount) {
        EXPECT_FALSE(LeaseSeesEveryWriter(type)) << std::hex << type;
    }
}

}  // namespace
