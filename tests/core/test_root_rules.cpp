// Which file systems count as root's own, for the rule by which the
// application run as root keeps to what is root's.
#include "core/Platform.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Which mounts count as root's own: not one below /media or /run/media,
// not one the helpers' table says an account or a helper for one made, not
// FUSE of a user other than root; nosuid and nodev alone change nothing.
TEST(MountRule, WhatCountsAsRootsOwn)
{
    const QList<Platform::Mount> mounts = Platform::ParseMountInfo(
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "40 27 0:50 / /run/dravio-test-roots rw,nosuid,nodev - tmpfs dravio-test-roots rw,mode=755\n"
        "41 27 0:51 / /media rw - tmpfs media rw\n"
        "42 41 7:0 / /media/jo/DISK rw,nosuid,nodev shared:5 - ext4 /dev/loop0 rw\n"
        "43 27 8:17 / /run/media/jo/CARD rw,nosuid,nodev - vfat /dev/sdb1 rw\n"
        "44 27 8:33 / /srv/usb rw,nosuid,nodev - ext4 /dev/sdc1 rw\n"
        "45 27 8:34 / /mnt/stick rw,nosuid,nodev - ext4 /dev/sdc2 rw\n"
        "46 27 0:60 / /home/jo/remote rw,nosuid,nodev - fuse.sshfs jo@host: rw,user_id=1000,group_id=1000\n"
        "47 27 0:61 / /srv/fuse rw,nosuid,nodev - fuse.mine mine rw,user_id=0,group_id=0\n"
        "48 27 8:35 / /mnt/with\\040blank rw - ext4 /dev/sdc3 rw\n"
        "49 27 8:36 /sub /mnt/bound rw - ext4 /dev/sdc4 rw\n"
        "50 27 8:37 / /mnt/ntfs rw - fuseblk /dev/sdc5 rw,user_id=1000,group_id=1000\n");
    const QByteArray utab = "SRC=/dev/sdc1 TARGET=/srv/usb ROOT=/ OPTS=uhelper=udisks2\n"
                            "SRC=/dev/sdc2 TARGET=/mnt/stick ROOT=/ OPTS=user=jo\n"
                            "ID=48 SRC=/dev/sdc3 TARGET=/mnt/with\\040blank ROOT=/ OPTS=user=jo\n"
                            "SRC=/dev/sdc4 TARGET=/mnt/bound ROOT=/other OPTS=user=jo\n"
                            "SRC=dravio-test-roots TARGET=/run/dravio-test-roots ROOT=/ OPTS=x-gvfs-show\n";
    const QMap<int, QString> foreign = {
        {42, "is mounted on /media/jo/DISK, below /media, where a desktop mounts the disks of an account"},
        {43, "is mounted on /run/media/jo/CARD, below /run/media, where a desktop mounts the disks of an account"},
        {44, "is mounted on /srv/usb by a helper for an account (uhelper=udisks2)"},
        {45, "is mounted on /mnt/stick by an account (user=jo)"},
        {46, "is mounted on /home/jo/remote through FUSE for user 1000"},
        {48, "is mounted on /mnt/with blank by an account (user=jo)"},
        {50, "is mounted on /mnt/ntfs through FUSE for user 1000"},
    };
    ASSERT_EQ(mounts.size(), 12);
    for (const Platform::Mount &m : mounts)
        EXPECT_EQ(Platform::ForeignMount(m, utab), foreign.value(m.id)) << m.mountPoint.toStdString();

    // This process's own file systems, as the kernel lists them.
    EXPECT_EQ(Platform::ForeignFileSystem("/"), "");
    EXPECT_EQ(Platform::ForeignFileSystem("/proc"), "");
    EXPECT_EQ(Platform::ForeignFileSystem("/no/such/folder"),
              "/no/such/folder lies on a file system that cannot be told to be root's own");
}

}  // namespace
