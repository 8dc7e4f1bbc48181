#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "PCMemoryBase.h"
#include "ZqAshmem.h"

namespace {

using QZR0400::PCMemoryBase;

TEST(PCMemoryBase, RegionsArePageRoundedSharedAndSealedReadOnly) {
    PCMemoryBase region(10241, 0, "ZQ_BINDER_SHM");
    ASSERT_TRUE(region.FlagCreate());
    EXPECT_EQ(12288u, region.getSize());
    EXPECT_EQ(12288, QZR0400::zqashmem_get_size_region(region.getFd()));
    std::memcpy(region.getBase(), "sealed bytes", 12);

    // A receiver maps a copy of the descriptor read-only and sees the bytes.
    PCMemoryBase mapped(fcntl(region.getFd(), F_DUPFD_CLOEXEC, 0), 12288, PCMemoryBase::MAP_READ_ONLY, 0);
    ASSERT_TRUE(mapped.FlagCreate());
    EXPECT_EQ(0, std::memcmp(mapped.getBase(), "sealed bytes", 12));

    EXPECT_FALSE(QZR0400::ZqAshmemIsSealed(region.getFd()));
    ASSERT_EQ(0, region.Seal());
    EXPECT_TRUE(QZR0400::ZqAshmemIsSealed(region.getFd()));
    EXPECT_FALSE(region.FlagCreate());  // the sender keeps no mapping
    EXPECT_EQ(12288u, region.getSize());
    // No one maps it writable any more, nor resizes it.
    errno = 0;
    EXPECT_EQ(MAP_FAILED, mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, region.getFd(), 0));
    EXPECT_EQ(EPERM, errno);
    EXPECT_NE(0, ftruncate(region.getFd(), 4096));

    // The read-only flag seals at creation, once mapped.
    PCMemoryBase readOnly(100, PCMemoryBase::READ_ONLY, nullptr);
    ASSERT_TRUE(readOnly.FlagCreate());
    EXPECT_EQ(4096u, readOnly.getSize());
    EXPECT_EQ(MAP_FAILED, mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, readOnly.getFd(), 0));
}

TEST(PCMemoryBase, UnmappedRegionsFailedMapsAndASecondDestroy) {
    PCMemoryBase descriptorOnly(100, PCMemoryBase::DONT_MAP, "x");
    EXPECT_FALSE(descriptorOnly.FlagCreate());
    EXPECT_EQ(nullptr, descriptorOnly.getBase());
    EXPECT_GE(descriptorOnly.getFd(), 0);

    PCMemoryBase region(4096, 0, nullptr);
    ASSERT_TRUE(region.FlagCreate());
    region.Destroy();
    EXPECT_EQ(-1, region.getFd());
    EXPECT_EQ(nullptr, region.getBase());
    region.Destroy();  // reports the invalid descriptor, changes nothing
    EXPECT_EQ(-1, region.getFd());

    // A descriptor that cannot be mapped is closed, and no mapping exists.
    int pipes[2];
    ASSERT_EQ(0, pipe(pipes));
    PCMemoryBase unmappable(pipes[0], 4096, 0, 0);
    EXPECT_FALSE(unmappable.FlagCreate());
    EXPECT_EQ(-1, unmappable.getFd());
    EXPECT_EQ(-1, fcntl(pipes[0], F_GETFD));
    close(pipes[1]);

    PCMemoryBase missing("/nonexistent/device", 4096, 0);
    EXPECT_FALSE(missing.FlagCreate());
    EXPECT_EQ(nullptr, missing.getDevice());
}

}  // namespace
