// The drive namespace, the letter table and the hardware description over a fake sysfs
// tree shaped like the kernel's: /sys/block and /sys/class/block entries are symlinks
// into /sys/devices, whose path tells the bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "devices/disk_device.h"
#include "platform/block_devices.h"
#include "platform/drive_letters.h"
#include "support/attached_loop.h"
#include "support/machine_disks_lock.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own tree, built in SetUp() and handed to the platform functions through
// Root(), so the real /sys decides nothing here. The drive numbers the tests use follow from the
// listing order: nvme0n1 is 0, sda 1, sdb 2, vda 3 and loop1 4. Adding a disk to the tree can
// shift these numbers and the volume letters with them.
class FakeSysfs : public ::testing::Test {
 protected:
  // A disk has to be made before its partitions, because Partition() looks up the directory that
  // Disk() noted. The attribute texts end in a newline as sysfs gives them, and several carry
  // padding or double spaces on purpose, since DeviceProperties checks how they are cut.
  void SetUp() override {
    // Whole disks.
    Disk("sda", "devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda", 0);
    Write("devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/vendor", "ATA     \n");
    Write("devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/model", "Fast Disk 860  Pro\n");
    Write("devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/rev", "1B6Q\n");
    Write("devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/serial", "  S3Z9NB0K\n");
    // A relative link resolves from the directory that holds it, so "../.." leads from block/sda
    // up to 0:0:0:0, where vendor, model, rev and serial were written.
    Link("devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda/device", "../..");
    Partition("sda", "sda1", 1, 2048, 1000);
    Partition("sda", "sda2", 2, 4096, 2000);
    Partition("sda", "sda3", 3, 8000, 2);  // the kernel's stub of an extended partition
    Partition("sda", "sda5", 5, 8002, 900);
    Partition("sda", "sda10", 10, 9000, 500);  // numbered order, not name order

    std::string usb = "devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host1/target1:0:0/1:0:0:0";
    Disk("sdb", usb + "/block/sdb", 1);
    Write(usb + "/vendor", "Generic \n");
    Write(usb + "/model", std::string(600, 'M') + "\n");  // longer than any field
    Link(usb + "/block/sdb/device", "../..");
    Partition("sdb", "sdb1", 1, 63, 100);

    std::string nvme = "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
    Disk("nvme0n1", nvme + "/nvme0n1", 0);
    Write(nvme + "/model", "NVMe Model X\n");
    Write(nvme + "/firmware_rev", "2B2QEXM7\n");
    Write(nvme + "/serial", "NVSERIAL\n");
    // One level up is enough here: the nvme0n1 directory lies directly in nvme0, which holds the
    // model, firmware_rev and serial files.
    Link(nvme + "/nvme0n1/device", "..");
    Partition("nvme0n1", "nvme0n1p1", 1, 2048, 4000);

    Disk("vda", "devices/pci0000:00/0000:00:02.0/virtio1/block/vda", 0);
    // This disk has no "device" link. Its serial lies in the disk's own directory, so reading it
    // needs a second place to look.
    Write("devices/pci0000:00/0000:00:02.0/virtio1/block/vda/serial", "VIRTSERIAL\n");

    // Not physical drives.
    Disk("loop0", "devices/virtual/block/loop0", 0, "0");  // unbound
    // With a size above zero this loop device counts as a drive, unlike loop0, and takes the last
    // number, 4.
    Disk("loop1", "devices/virtual/block/loop1", 0, "2048");
    Write("devices/virtual/block/loop1/loop/backing_file", "/tmp/x.img\n");
    Disk("ram0", "devices/virtual/block/ram0", 0);
    Disk("zram0", "devices/virtual/block/zram0", 0);
    // The floppy is no physical drive, yet it gets the letter A in the volume table. The optical
    // drive below appears in neither list.
    Disk("fd0", "devices/platform/floppy.0/block/fd0", 1);
    Disk("sr0", "devices/pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0/block/sr0", 1);
  }

  void Write(const std::string& rel, const std::string& text) {
    fs::path p = dir_.path() / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  // The target is stored as given and need not exist yet. Making a link that is already there
  // throws, so a name can be used once in a tree.
  void Link(const std::string& rel, const std::string& target) {
    fs::path p = dir_.path() / rel;
    fs::create_directories(p.parent_path());
    fs::create_directory_symlink(target, p);
  }
  // A disk at devices/<where>, linked from block/ and class/block/.
  void Disk(const std::string& name, const std::string& where, int removable, const std::string& size = "1000000") {
    Write(where + "/size", size + "\n");
    Write(where + "/removable", std::to_string(removable) + "\n");
    // The two links sit at different depths: from block/ one step up reaches the root of the tree,
    // from class/block/ it takes two.
    Link("block/" + name, "../" + where);
    Link("class/block/" + name, "../../" + where);
    where_[name] = where;
  }
  // Start and size are in sectors of 512 bytes. A partition is linked from class/block/ only, as
  // its place in the tree is below its disk, and block/ holds whole disks. Disk() must have run
  // for `disk` first, because where_ yields an empty string for a name it does not know.
  void Partition(const std::string& disk, const std::string& name, int number, uint64_t start, uint64_t size) {
    std::string where = where_[disk] + "/" + name;
    Write(where + "/partition", std::to_string(number) + "\n");
    Write(where + "/start", std::to_string(start) + "\n");
    Write(where + "/size", std::to_string(size) + "\n");
    Link("class/block/" + name, "../../" + where);
  }
  std::string Root() const { return dir_.path().string(); }

  // A VEMORANT_DISKS value inherited from the shell would replace the disks of the tree, as
  // ImageFilesReplaceTheMachinesDisks shows, so the tests start without it.
  testsupport::ScopedEnv disks_{"VEMORANT_DISKS", std::nullopt};
  testsupport::ScopedEnv volumes_{"VEMORANT_VOLUMES", std::nullopt};
  testsupport::TempDir dir_;
  // Disk name to its directory relative to the root, filled by Disk() and read by Partition().
  std::map<std::string, std::string> where_;
};

TEST_F(FakeSysfs, PhysicalDrivesAreTheWholeDisksByName) {
  std::vector<std::string> names;
  for (const auto& d : platform::ListPhysicalDrives(Root())) {
    EXPECT_EQ(d.path, "/dev/" + d.sysfsName);
    names.push_back(d.sysfsName);
  }
  // Disks come in name order and loop devices after them, so loop1 is last although "loop1" sorts
  // before "nvme0n1". The unbound loop0, the RAM disks, the floppy and the optical drive are left
  // out.
  EXPECT_EQ(names, (std::vector<std::string>{"nvme0n1", "sda", "sdb", "vda", "loop1"}));
  EXPECT_EQ(platform::FindPhysicalDrive(1, Root())->path, "/dev/sda");
  // Five drives have the numbers 0 to 4, so 5 is the first one past the end.
  EXPECT_FALSE(platform::FindPhysicalDrive(5, Root()).has_value());
  EXPECT_FALSE(platform::FindPhysicalDrive(-1, Root()).has_value());
}

TEST_F(FakeSysfs, ImageFilesReplaceTheMachinesDisks) {
  ::setenv("VEMORANT_DISKS", "/img/a.img:/img/b.img", 1);
  auto drives = platform::ListPhysicalDrives(Root());
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].path, "/img/a.img");
  EXPECT_EQ(drives[1].path, "/img/b.img");
  // An image file has no sysfs entry, and the empty name says so.
  EXPECT_EQ(drives[1].sysfsName, "");
  // No machine volumes either, floppies included.
  EXPECT_TRUE(platform::LoadVolumeTable(Root()).empty());
}

TEST_F(FakeSysfs, ALoopDeviceNamesTheFileItReads) {
  EXPECT_EQ(platform::QueryBackingFile("loop1", Root()), "/tmp/x.img");
  EXPECT_EQ(platform::QueryBackingFile("loop0", Root()), "") << "unbound";
  EXPECT_EQ(platform::QueryBackingFile("sda", Root()), "");
  EXPECT_EQ(platform::QueryBackingFile("", Root()), "");
  // Joined to block/ or class/block/ this would reach loop1, which does have a backing file. The
  // empty answer therefore comes from refusing the name and not from a missing entry.
  EXPECT_EQ(platform::QueryBackingFile("../block/loop1", Root()), "") << "a name, never a path";
}

// Letters from C on go to the partitions in drive order and, within a drive, by partition number:
// nvme0n1p1 gets C, the partitions of sda get D to G, and sdb1 gets H. The stub sda3 uses up no
// letter, and vda and loop1 have no partitions to name.
TEST_F(FakeSysfs, LetterTableFromPartitions) {
  // `disk` is the drive's number in ListPhysicalDrives(), or -1 for the floppy, which is not in
  // that list. `start` counts sectors.
  struct Expected {
    char letter;
    const char* path;
    int disk;
    uint64_t start;
  };
  const Expected expected[] = {{'A', "/dev/fd0", -1, 0},         {'C', "/dev/nvme0n1p1", 0, 2048},
                               {'D', "/dev/sda1", 1, 2048},      {'E', "/dev/sda2", 1, 4096},
                               {'F', "/dev/sda5", 1, 8002},      {'G', "/dev/sda10", 1, 9000},
                               {'H', "/dev/sdb1", 2, 63}};
  auto table = platform::LoadVolumeTable(Root());
  // This has to stop the test on a mismatch, since the loop below indexes both lists by the
  // table's size.
  ASSERT_EQ(table.size(), std::size(expected));
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(expected[i].letter);
    EXPECT_EQ(table[i].letter, expected[i].letter);
    EXPECT_EQ(table[i].path, expected[i].path);
    EXPECT_EQ(table[i].diskNumber, expected[i].disk);
    EXPECT_EQ(table[i].startSector, expected[i].start);
  }
  // Entry 3 is E, /dev/sda2, with 2000 sectors. The table holds lengths in bytes, so 1024000 is
  // expected.
  EXPECT_EQ(table[3].length, std::optional<uint64_t>(2000 * 512));

  EXPECT_EQ(platform::GetVolumeLetter(1, 4096, Root()), 'E');
  EXPECT_EQ(platform::GetVolumeLetter(2, 63, Root()), 'H');
  // The answer 0 means no letter. Sector 8000 is where the extended stub sda3 starts, sector 63 on
  // drive 1 is a start that only drive 2 has, and drive 4 is loop1, which has no partitions.
  EXPECT_EQ(platform::GetVolumeLetter(1, 8000, Root()), 0);
  EXPECT_EQ(platform::GetVolumeLetter(1, 63, Root()), 0);
  EXPECT_EQ(platform::GetVolumeLetter(4, 2048, Root()), 0);
  // The lookup takes either case: 'e' finds the volume E.
  EXPECT_EQ(platform::FindLetteredVolume('e', Root())->path, "/dev/sda2");
  EXPECT_FALSE(platform::FindLetteredVolume('B', Root()).has_value());

  std::vector<platform::DriveLayoutEntry> layout;
  ASSERT_TRUE(platform::QueryDriveLayout("sda", &layout, Root()));
  ASSERT_EQ(layout.size(), 5u);  // the layout itself keeps the extended stub
  // The entries are in partition number order, 1, 2, 3, 5, 10, so index 2 is sda3 and index 4 is
  // sda10.
  EXPECT_EQ(layout[2].sectorCount, 2u);
  EXPECT_EQ(layout[4].partitionNumber, 10u);
  EXPECT_EQ(layout[4].sectorCount, 500u);
  // A disk without partitions is a success with an empty layout, while an unknown disk is a
  // failure. `layout` still holds the five entries of sda here, so this also shows that the call
  // empties it.
  EXPECT_TRUE(platform::QueryDriveLayout("vda", &layout, Root()));
  EXPECT_TRUE(layout.empty());
  EXPECT_FALSE(platform::QueryDriveLayout("nope", &layout, Root()));
}

TEST_F(FakeSysfs, MediaTypes) {
  // The floppy type wins over the removable flag, which is 1 for fd0 too.
  EXPECT_EQ(platform::QueryMediaType("/dev/fd0", "fd0", Root()), platform::kMediaFloppy144);
  // There is no fd1 in the tree and no sysfs name is passed, so the path alone has to give the
  // floppy type.
  EXPECT_EQ(platform::QueryMediaType("/dev/fd1", "", Root()), platform::kMediaFloppy144);
  EXPECT_EQ(platform::QueryMediaType("/dev/sda", "sda", Root()), platform::kMediaFixed);
  EXPECT_EQ(platform::QueryMediaType("/dev/sda2", "sda2", Root()), platform::kMediaFixed);
  EXPECT_EQ(platform::QueryMediaType("/dev/sdb", "sdb", Root()), platform::kMediaRemovable);
  EXPECT_EQ(platform::QueryMediaType("/dev/sdb1", "sdb1", Root()), platform::kMediaRemovable);  // from its disk
  EXPECT_EQ(platform::QueryMediaType("/img/vol.img", "", Root()), platform::kMediaFixed);
}

// One structure is reused for all the drives, so a field expected to be empty also shows that
// nothing stays behind from the drive before: sdb has no rev file, and its revision must not be
// the "1B6Q" of sda.
TEST_F(FakeSysfs, DeviceProperties) {
  DiskDeviceProperties p;
  ASSERT_TRUE(CDiskDevice(1, Root()).GetDeviceProperties(&p));  // sda
  EXPECT_EQ(p.dwBusType, platform::kBusAta);
  EXPECT_STREQ(p.szBusTypeName, "ATA Bus");
  // Text ends at the first double space and keeps one space of it: "ATA" padded with five spaces
  // becomes "ATA ", and "Fast Disk 860  Pro" loses its last word.
  EXPECT_STREQ(p.szVendor, "ATA ");
  EXPECT_STREQ(p.szProduct, "Fast Disk 860 ");
  EXPECT_STREQ(p.szRevision, "1B6Q");
  EXPECT_STREQ(p.szSerialNumber, "");  // begins with two spaces

  ASSERT_TRUE(CDiskDevice(2, Root()).GetDeviceProperties(&p));  // sdb over USB
  EXPECT_EQ(p.dwBusType, platform::kBusUsb);
  EXPECT_STREQ(p.szBusTypeName, "USB Device");
  // Of the 600 characters in the model file 259 remain, and they are followed by the terminating
  // null.
  EXPECT_EQ(std::string(p.szProduct), std::string(259, 'M'));
  EXPECT_STREQ(p.szRevision, "");

  ASSERT_TRUE(CDiskDevice(0, Root()).GetDeviceProperties(&p));  // nvme0n1
  EXPECT_EQ(p.dwBusType, platform::kBusNvme);
  EXPECT_STREQ(p.szBusTypeName, "");
  EXPECT_STREQ(p.szProduct, "NVMe Model X");
  // An NVMe drive has no rev file. Its revision comes from firmware_rev.
  EXPECT_STREQ(p.szRevision, "2B2QEXM7");
  EXPECT_STREQ(p.szSerialNumber, "NVSERIAL");

  ASSERT_TRUE(CDiskDevice(3, Root()).GetDeviceProperties(&p));  // vda
  // The path has virtio1 but no SCSI host below it, which leaves the bus unknown.
  EXPECT_EQ(p.dwBusType, platform::kBusUnknown);
  EXPECT_STREQ(p.szSerialNumber, "VIRTSERIAL");
  EXPECT_STREQ(p.szVendor, "");

  EXPECT_FALSE(CDiskDevice(5, Root()).GetDeviceProperties(&p));
  EXPECT_FALSE(CDiskDevice(20, Root()).GetDeviceProperties(&p));
}

// ---------------------------------------------------------------------------------------------
// Which block devices are the machine's drives, and in what order, over trees shaped like the
// kernel's: loop devices bound over plain images and over squashfs images of installed software
// (made by mksquashfs), beside the disks of the sd, vd, nvme and mmc drivers.

class DriveListing : public ::testing::Test {
 protected:
  // What Tree() builds for an entry. The loop kinds differ in the file and offset that the entry
  // claims, not in any real device: only an entry with a `number` can lead to one.
  enum class Kind {
    kDisk, kAtaDisk, kLoop, kSquashfsLoop, kSquashfsLoopAtOffset, kSquashfsFileFromItsStart, kGoneFileLoop,
    kStrangersDeletedFileLoop, kFifoLoop, kUnboundLoop, kRam, kPartitionedDisk
  };
  struct Entry {
    std::string name;
    Kind kind;
    // For kLoop: the file the kernel names (the plain image when empty), and the device's
    // number ("major:minor"; none when empty) as sysfs gives it.
    std::string backing = {};
    std::string number = {};
    uint64_t offset = 0;  // where in that file the device begins
  };

  // Makes the files that the loop entries name. When mksquashfs fails or is not installed the test
  // is skipped, and its body does not run.
  void SetUp() override {
    const std::string tree = dir_ / "tree", squashfs = dir_ / "software.squashfs";
    std::filesystem::create_directories(tree);
    std::ofstream(tree + "/program") << "#!/bin/sh\necho installed software\n";
    if (std::system(("mksquashfs " + testsupport::ShellQuote(tree) + " " + testsupport::ShellQuote(squashfs) +
                     " -quiet -noappend >/dev/null 2>&1").c_str()) != 0)
      GTEST_SKIP() << "mksquashfs (squashfs-tools) makes the images of installed software; it is not here";
    squashfs_ = squashfs;
    plain_ = dir_ / "plain.img";
    // All zeros, so this image has no squashfs magic at its start.
    std::ofstream(plain_, std::ios::binary) << std::string(65536, '\0');
    // A squashfs image 1 MiB into a file, as a loop device set up with an offset reads it.
    atOffset_ = dir_ / "offset.img";
    // This stream stays open until SetUp() returns, which flushes it. Code added below that reads
    // the file has to close it first.
    std::ofstream out(atOffset_, std::ios::binary);
    out << std::string(1 << 20, '\0') << std::ifstream(squashfs, std::ios::binary).rdbuf();
    // What the kernel names once an image was deleted, "PATH (deleted)", is a name anyone may
    // give a file of their own: here one holding a software image.
    strangersDeleted_ = dir_ / "stranger.img";
    // The name on disk really ends in " (deleted)", so a listing that opened the path from the
    // entry as it stands would find a squashfs image.
    std::filesystem::copy_file(squashfs, strangersDeleted_ + " (deleted)");
    // A FIFO where the file would be: opening it to read waits for a writer.
    fifo_ = dir_ / "fifo.img";
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }

  // A fresh tree holding `entries`; its root.
  std::string Tree(const std::vector<Entry>& entries) {
    // The counter gives each call its own directory, sys0, sys1 and so on, so the entries of one
    // case cannot show up in the next.
    const fs::path root = dir_.path() / ("sys" + std::to_string(trees_++));
    auto write = [&](const std::string& rel, const std::string& text) {
      fs::create_directories((root / rel).parent_path());
      std::ofstream(root / rel) << text;
    };
    auto link = [&](const std::string& rel, const std::string& target) {
      fs::create_directories((root / rel).parent_path());
      fs::create_directory_symlink(target, root / rel);
    };
    for (const Entry& e : entries) {
      std::string where = "devices/virtual/block/" + e.name;
      if (e.kind == Kind::kDisk || e.kind == Kind::kPartitionedDisk) where = "devices/pci0000:00/0000:00:02.0/block/" + e.name;
      if (e.kind == Kind::kAtaDisk) {
        // The disk's name stands in the last part of the SCSI address, so that several ATA disks
        // in one tree each have a directory and a vendor file of their own. The "ata1" in the path
        // is what makes the bus ATA.
        const std::string host = "devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:" + e.name;
        write(host + "/vendor", "ATA     \n");
        where = host + "/block/" + e.name;
        link(where + "/device", "../..");
      }
      // A size of 0 marks the unbound loop device. The others get 2048 sectors, which is 1 MiB.
      write(where + "/size", e.kind == Kind::kUnboundLoop ? "0\n" : "2048\n");
      link("block/" + e.name, "../" + where);
      // Writes what the kernel shows for a bound loop device. `where` is captured by reference and
      // has its final value by now.
      auto loop = [&](const std::string& file, uint64_t offset) {
        write(where + "/loop/backing_file", file + "\n");
        write(where + "/loop/offset", std::to_string(offset) + "\n");
        write(where + "/ro", "1\n");
      };
      // Without this file nothing ties the entry to a device node, so the listing cannot read the
      // device and has to keep it.
      if (!e.number.empty()) write(where + "/dev", e.number + "\n");
      switch (e.kind) {
        case Kind::kLoop: loop(e.backing.empty() ? plain_ : e.backing, e.offset); break;
        case Kind::kSquashfsLoop: loop(squashfs_, 0); break;
        case Kind::kSquashfsLoopAtOffset: loop(atOffset_, 1 << 20); break;
        case Kind::kSquashfsFileFromItsStart: loop(atOffset_, 0); break;
        // No file of this name is made, so the entry names something that does not exist.
        case Kind::kGoneFileLoop: loop((dir_ / "removed.img") + " (deleted)", 0); break;
        case Kind::kStrangersDeletedFileLoop: loop(strangersDeleted_ + " (deleted)", 0); break;
        case Kind::kFifoLoop: loop(fifo_, 0); break;
        // The partition directory below the disk must not turn up as a drive of its own.
        case Kind::kPartitionedDisk: write(where + "/" + e.name + "1/partition", "1\n"); break;
        default: break;
      }
    }
    return root.string();
  }

  static std::vector<std::string> Names(const std::vector<platform::PhysicalDrive>& drives) {
    std::vector<std::string> names;
    for (const auto& d : drives) names.push_back(d.sysfsName);
    return names;
  }
  // The entries run from the highest number down, the reverse of what LoopNames() expects, so a
  // listing that kept the order it was given would fail.
  static std::vector<Entry> Loops(int count, Kind kind = Kind::kLoop) {
    std::vector<Entry> loops;
    // Bound in an order of their own, as sysfs lists them.
    for (int i = count - 1; i >= 0; --i) loops.push_back({"loop" + std::to_string(i), kind});
    return loops;
  }
  static std::vector<std::string> LoopNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("loop" + std::to_string(i));
    return names;
  }

  testsupport::ScopedEnv disks_{"VEMORANT_DISKS", std::nullopt};
  testsupport::TempDir dir_;
  std::string squashfs_, plain_, atOffset_, strangersDeleted_, fifo_;
  int trees_ = 0;
};

// Writes a software image's magic to the FIFO for every reader that opens it, counting them,
// until it is stopped: a listing that opened the FIFO would find a software image there, and
// no listing waits for ever.
class FifoWriter {
 public:
  // The FIFO has to exist by now: when it cannot be opened, Serve() returns at once and the count
  // stays 0 whatever the listing does.
  explicit FifoWriter(std::string path) : path_(std::move(path)), thread_([this] { Serve(); }) {}
  ~FifoWriter() {
    // Set before the open below, so that the writer it wakes sees the flag, does not count this
    // reader and leaves its loop.
    stop_ = true;
    // The writer waits in its open for a reader: this one, which takes nothing.
    const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_.join();
    if (reader >= 0) ::close(reader);
  }
  int readers() const { return readers_.load(); }

 private:
  void Serve() {
    // A reader that goes before this writes is no reason to end the test.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask applies to this thread only. With SIGPIPE blocked, a write to a FIFO without
    // readers fails with an error instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!stop_) {
      // Blocks until somebody opens the FIFO to read, so each return stands for a reader that
      // came.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      // Checked again because the wait above may have been ended by the destructor, whose reader
      // must not count.
      if (!stop_) {
        ++readers_;
        [[maybe_unused]] const ssize_t n = ::write(fd, "hsqs", 4);
      }
      ::close(fd);
    }
  }
  std::string path_;
  std::atomic<bool> stop_{false};
  std::atomic<int> readers_{0};
  // Declared last because members are initialised in this order and the thread uses the three
  // above as soon as it starts.
  std::thread thread_;
};

TEST_F(DriveListing, TheMachinesDisksFirstThenTheLoopDevicesByNumber) {
  using K = Kind;
  auto join = [](std::vector<Entry> a, const std::vector<Entry>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  auto names = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<Entry> manyDisks;
  std::vector<std::string> manyDiskNames;
  // 25 disks, sda to sdy, so with loop devices behind them the numbers run well past 20.
  for (char c = 'a'; c <= 'y'; ++c) {
    manyDisks.push_back({std::string("sd") + c, K::kAtaDisk});
    manyDiskNames.push_back(std::string("sd") + c);
  }
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::vector<std::string> listed;
  };
  // Names sort by driver first, then by unit as the kernel counts it and not as text: "sdaa" comes
  // after "sdz", and "nvme10n1" after "nvme2n1". In the case with 30 loop devices the entries
  // start with loop29 and end with vda, yet vda must get number 0, loop0 number 1 and loop29
  // number 30.
  const Case cases[] = {
      {"loop devices come after the disks",
       {{"loop0", K::kLoop}, {"loop1", K::kLoop}, {"vda", K::kDisk}, {"sda", K::kDisk}, {"nvme0n1", K::kDisk}, {"mmcblk0", K::kDisk}},
       {"mmcblk0", "nvme0n1", "sda", "vda", "loop0", "loop1"}},
      {"30 loop devices bound: the disk first, every loop device listed",
       join(Loops(30), {{"vda", K::kDisk}}),
       names({"vda"}, LoopNames(30))},
      {"loop devices by their numbers", {{"loop10", K::kLoop}, {"loop2", K::kLoop}, {"loop1", K::kLoop}}, {"loop1", "loop2", "loop10"}},
      {"sd disks in the kernel's lettering",
       {{"sdaa", K::kDisk}, {"sdb", K::kDisk}, {"sdz", K::kDisk}, {"sda", K::kDisk}},
       {"sda", "sdb", "sdz", "sdaa"}},
      {"nvme and mmc disks by their numbers",
       {{"nvme10n1", K::kDisk}, {"nvme2n1", K::kDisk}, {"nvme0n2", K::kDisk}, {"nvme0n1", K::kDisk}, {"mmcblk10", K::kDisk},
        {"mmcblk2", K::kDisk}},
       {"mmcblk2", "mmcblk10", "nvme0n1", "nvme0n2", "nvme2n1", "nvme10n1"}},
      // The file a loop device's entry names is not what it reads once that file was deleted or
      // renamed: it decides nothing. These devices are not this tree's to read, so all are listed.
      {"the files the loop devices name decide nothing",
       {{"vda", K::kDisk}, {"loop0", K::kSquashfsLoop}, {"loop1", K::kLoop}, {"loop2", K::kSquashfsLoopAtOffset},
        {"loop3", K::kSquashfsFileFromItsStart}, {"loop4", K::kGoneFileLoop}, {"loop5", K::kUnboundLoop},
        {"loop6", K::kStrangersDeletedFileLoop}, {"loop7", K::kFifoLoop}},
       {"vda", "loop0", "loop1", "loop2", "loop3", "loop4", "loop6", "loop7"}},
      {"24 loop devices naming software images and a disk", join(Loops(24, K::kSquashfsLoop), {{"vda", K::kDisk}}),
       names({"vda"}, LoopNames(24))},
      {"25 disks and 30 loop devices: none left out", join(Loops(30), manyDisks), names(manyDiskNames, LoopNames(30))},
      {"no disks",
       {{"ram0", K::kRam}, {"zram0", K::kRam}, {"fd0", K::kRam}, {"sr0", K::kRam}, {"sda", K::kPartitionedDisk}},
       {"sda"}},
  };
  // Runs for the whole table, so a listing that did open the FIFO would be counted and not hang
  // the test.
  FifoWriter fifo(fifo_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = Tree(c.entries);
    const auto drives = platform::ListPhysicalDrives(root);
    EXPECT_EQ(Names(drives), c.listed);
    // Every listed drive has its number, beyond 20 too, and is found by it.
    for (size_t n = 0; n < drives.size(); ++n) {
      const auto found = platform::FindPhysicalDrive(static_cast<int>(n), root);
      ASSERT_TRUE(found.has_value()) << n;
      EXPECT_EQ(found->path, drives[n].path);
    }
    // The numbers have no gap and end with the list, so its size is the first number that finds
    // nothing.
    EXPECT_FALSE(platform::FindPhysicalDrive(static_cast<int>(drives.size()), root).has_value());
  }
  EXPECT_EQ(fifo.readers(), 0) << "the listing opened the FIFO a loop device's entry names";
  // The hardware of a disk numbered past 20 is described like any other's.
  const std::string root = Tree(join(Loops(30), manyDisks));
  DiskDeviceProperties p;
  // The 25 disks take the numbers 0 to 24 and the 30 loop devices 25 to 54. So 24 is sdy, 54 is
  // loop29 and 55 is past the end.
  ASSERT_TRUE(CDiskDevice(24, root).GetDeviceProperties(&p));  // sdy
  EXPECT_EQ(p.dwBusType, platform::kBusAta);
  EXPECT_STREQ(p.szVendor, "ATA ");
  EXPECT_TRUE(CDiskDevice(54, root).GetDeviceProperties(&p));  // loop29
  EXPECT_FALSE(CDiskDevice(55, root).GetDeviceProperties(&p));
}

// Loop devices bound over images, told apart by the devices themselves: a software image
// (squashfs) at the device's start is left out, however the file the kernel names for it was
// renamed, deleted or replaced; any other device is listed, whatever file of a stranger's or
// FIFO its entry names.
TEST_F(DriveListing, TheLoopDeviceItselfTellsASoftwareImage) {
  if (const std::string why = testsupport::WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  // Declared before `loops`, and so destroyed after them: the lock is held for as long as any of
  // the devices exists.
  testsupport::MachineDisksLock serving(testsupport::MachineDisksLock::Kind::kServingADisk);
  // `image` and `options` say what the device really reads, `names` and `offset` what its sysfs
  // entry claims. The two disagree in several rows, and `listed` must follow the first.
  struct Bound {
    const char* what;
    std::string image, options, names;  // what is bound, and the file its entry names
    uint64_t offset;
    bool listed;
  };
  // The pair on atOffset_ shows the rule: with "-o 1048576" the device begins right at the
  // squashfs image and is left out, and without it the device begins with 1 MiB of zeros and is
  // listed, although its entry names a software image.
  const Bound bound[] = {
      {"a software image whose file was renamed and replaced", squashfs_, "-r", plain_, 0, false},
      {"a software image 1 MiB into its file", atOffset_, "-r -o 1048576", atOffset_, 1 << 20, false},
      {"a file whose software image lies past the device's start", atOffset_, "-r", squashfs_, 0, true},
      {"a plain image whose name a stranger's software image took", plain_, "-r", strangersDeleted_ + " (deleted)", 0,
       true},
      {"a plain image whose name is now a FIFO", plain_, "-r", fifo_, 0, true},
  };
  // Keeps the devices attached until the test ends, as the listing below reads them.
  std::vector<std::unique_ptr<testsupport::AttachedLoop>> loops;
  std::vector<Entry> entries = {{"vda", Kind::kDisk}};
  std::vector<std::pair<std::string, bool>> expected;  // by loop number
  for (const Bound& b : bound) {
    loops.push_back(std::make_unique<testsupport::AttachedLoop>(b.image, b.options));
    const std::string& path = loops.back()->path();
    ASSERT_FALSE(path.empty()) << b.what << ": losetup could not attach " << b.image;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const std::string name = path.substr(path.rfind('/') + 1);
    // The number in the form sysfs uses, for example "7:3" for /dev/loop3. It links the made-up
    // entry to the real device, which the entries of the table test above lack.
    const std::string number = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    entries.push_back({name, Kind::kLoop, b.names, number, b.offset});
    expected.emplace_back(name, b.listed);
  }
  FifoWriter fifo(fifo_);
  const auto listed = Names(platform::ListPhysicalDrives(Tree(entries)));
  for (size_t i = 0; i < std::size(bound); ++i) {
    SCOPED_TRACE(bound[i].what);
    // Looks for the name anywhere in the list, since the loop numbers are known only once the
    // devices are attached.
    const bool found = std::find(listed.begin(), listed.end(), expected[i].first) != listed.end();
    EXPECT_EQ(found, expected[i].second) << expected[i].first;
  }
  EXPECT_EQ(listed.front(), "vda");
  EXPECT_EQ(fifo.readers(), 0) << "the listing opened the FIFO a loop device's entry names";
}

// The expected buses are plain numbers and not the kBus constants, so a changed constant fails
// here. A USB or ATA path also contains a SCSI host and target, and the more specific bus has to
// win. The virtio path with a host below it is SCSI (1), the one without is unknown (0).
TEST(BusTypes, FromTheSysfsPath) {
  struct Case {
    const char* path;
    DWORD bus;
    const char* name;
  };
  const Case cases[] = {
      {"/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdc", 7, "USB Device"},
      {"/sys/devices/pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sda", 3, "ATA Bus"},
      {"/sys/devices/pci0000:00/0000:00:03.0/virtio0/host0/target0:0:0/0:0:0:0/block/sda", 1, "SCSI Disk Device"},
      {"/sys/devices/pci0000:00/0000:00:1e.0/firewire/fw1/fw1.0/host3/target3:0:0/3:0:0:0/block/sdd", 4,
       "1394 Disk Device"},
      {"/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1", 17, ""},
      {"/sys/devices/pci0000:00/0000:00:02.0/virtio1/block/vda", 0, ""},
      {"/sys/devices/virtual/block/loop3", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::BusTypeFromSysfsPath(c.path), c.bus);
    EXPECT_STREQ(BusTypeName(c.bus), c.name);
  }
  const char* names[] = {"SCSI Disk Device", "ATAPI Bus",  "ATA Bus",     "1394 Disk Device",
                         "SSA Disk Device",  "FIBER Disk Device", "USB Device", "RAID Disk Device"};
  // The names start at bus 1, hence the index of one less: bus 4 reads names[3], "1394 Disk
  // Device". Numbers outside 1 to 8, such as 0, 9 and 17, have an empty name.
  for (DWORD bus = 1; bus <= 8; ++bus) EXPECT_STREQ(BusTypeName(bus), names[bus - 1]);
  EXPECT_STREQ(BusTypeName(9), "");
}

TEST(TrimDeviceText, EndsAtTheFirstDoubleSpace) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A single leading space is dropped, so " Lead" gives "Lead", but a text of just one space
  // stays. Two spaces at the very start leave nothing, whatever follows them.
  const Case cases[] = {
      {"ABC     ", "ABC "},           {"  Product name", ""},   {"Words with single spaces", "Words with single spaces"},
      {" Lead", "Lead"},            {"a  b  c", "a "},        {"   ", ""},
      {" ", " "},                   {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // A string of its own gives the function a writable buffer, which a literal is not, and keeps
    // it alive while the result is compared.
    std::string text = c.in;
    EXPECT_STREQ(TrimDeviceText(text.data()), c.out);
  }
}

TEST(VolumeList, ParsesLettersPathsOffsetsAndLengths) {
  // Of the eight entries five remain. "1" is no letter, the second C comes too late because the
  // first one holds, and F has no path. A lower-case letter is raised, a length may stand without
  // an offset, and an "@" with no number behind it belongs to the path.
  auto table = platform::ParseVolumeList(
      "C=disk0.img@1048576+67108864:D=vol.img:e=x.img@512:1=bad.img:C=dup.img:F=:G=y.img+100:H=odd@name.img");
  struct Expected {
    char letter;
    const char* path;
    uint64_t offset;
    std::optional<uint64_t> length;
  };
  // The table keeps the order of the list. A missing offset is 0, while a missing length stays
  // unset and is not 0.
  const Expected expected[] = {{'C', "disk0.img", 1048576, 67108864},
                               {'D', "vol.img", 0, std::nullopt},
                               {'E', "x.img", 512, std::nullopt},
                               {'G', "y.img", 0, 100},
                               {'H', "odd@name.img", 0, std::nullopt}};
  ASSERT_EQ(table.size(), std::size(expected));
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(expected[i].letter);
    EXPECT_EQ(table[i].letter, expected[i].letter);
    EXPECT_EQ(table[i].path, expected[i].path);
    EXPECT_EQ(table[i].offset, expected[i].offset);
    EXPECT_EQ(table[i].length, expected[i].length);
  }
}

TEST(MountPoints, MatchedByDeviceNumber) {
  struct stat st {};
  if (::stat("/dev/loop0", &st) != 0 || !S_ISBLK(st.st_mode)) GTEST_SKIP() << "no /dev/loop0 block device here";
  testsupport::TempDir dir;
  std::string info = dir / "mountinfo";
  // The third field holds the device number, by which the line is matched. The /proc line is there
  // to be passed over, and the mount point has its space written as the octal escape \040, which
  // the result must turn back into a space.
  std::ofstream(info) << "22 1 0:21 / /proc rw - proc proc rw\n"
                      << "40 1 " << major(st.st_rdev) << ":" << minor(st.st_rdev)
                      << " / /mnt/my\\040disk rw - ext4 /dev/loop0 rw\n";
  EXPECT_EQ(platform::FindMountPoint("/dev/loop0", info), "/mnt/my disk");
  EXPECT_EQ(platform::FindMountPoint(info, info), "");  // not a block device
}

}  // namespace
