#include "ZqAshmem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace QZR0400;

namespace {

int NewRegion(uintptr_t size) {
    const int fd = ZqAshmemOpen("/dev/zqashmem", O_RDWR);
    char name[256] = "ZQ_BINDER_SHM";
    if (fd < 0 || ZqAshmemIoctl(fd, ZQASHMEM_SET_NAME, name) != 0 ||
        ZqAshmemIoctl(fd, ZQASHMEM_SET_SIZE, &size) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

TEST(ZqAshmemTest, RegionIsSizedSharedAndSealedReadOnly) {
    const int fd = NewRegion(10241);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(10241, ZqAshmemIoctl(fd, ZQASHMEM_GET_SIZE, nullptr));
    zqashmem_pin range{0, 4096};
    EXPECT_EQ(0, ZqAshmemIoctl(fd, ZQASHMEM_PIN, &range));
    EXPECT_EQ(0, ZqAshmemIoctl(fd, ZQASHMEM_UNPIN, &range));
    EXPECT_FALSE(ZqAshmemIsSealed(fd));

    char* writer = static_cast<char*>(mmap(nullptr, 10241, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(MAP_FAILED, writer);
    std::memcpy(writer, "parcel", 6);
    ASSERT_EQ(0, munmap(writer, 10241));
    unsigned int readOnly = PROT_READ;
    ASSERT_EQ(0, ZqAshmemIoctl(fd, ZQASHMEM_SET_PROT_MASK, &readOnly));
    EXPECT_TRUE(ZqAshmemIsSealed(fd));

    // No one can write it any more, by a new mapping, write(2) or resizing.
    EXPECT_EQ(MAP_FAILED, mmap(nullptr, 10241, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    EXPECT_EQ(-1, pwrite(fd, "x", 1, 0));
    uintptr_t bigger = 20000;
    EXPECT_EQ(-1, ZqAshmemIoctl(fd, ZQASHMEM_SET_SIZE, &bigger));
    const char* reader = static_cast<const char*>(mmap(nullptr, 10241, PROT_READ, MAP_SHARED, fd, 0));
    ASSERT_NE(MAP_FAILED, reader);
    EXPECT_EQ(0, std::memcmp(reader, "parcel", 6));
    munmap(const_cast<char*>(reader), 10241);
    close(fd);
}

TEST(ZqAshmemTest, OtherDescriptorsAndBadArgumentsAreRefused) {
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    uintptr_t size = 4096;
    EXPECT_EQ(-1, ZqAshmemIoctl(pipeFds[0], ZQASHMEM_SET_SIZE, &size));
    EXPECT_FALSE(ZqAshmemIsSealed(pipeFds[0]));
    close(pipeFds[0]);
    close(pipeFds[1]);
    // A memfd of another name is not a region of this device.
    const int other = memfd_create("other", MFD_ALLOW_SEALING);
    EXPECT_EQ(-1, ZqAshmemIoctl(other, ZQASHMEM_SET_SIZE, &size));
    close(other);

    const int fd = ZqAshmemOpen("/dev/zqashmem", O_RDWR);
    ASSERT_GE(fd, 0);
    char unterminated[256];
    std::memset(unterminated, 'a', sizeof unterminated);
    EXPECT_EQ(-1, ZqAshmemIoctl(fd, ZQASHMEM_SET_NAME, unterminated));
    uintptr_t zero = 0;
    EXPECT_EQ(-1, ZqAshmemIoctl(fd, ZQASHMEM_SET_SIZE, &zero));
    EXPECT_EQ(-1, ZqAshmemIoctl(fd, _IO('w', 99), nullptr));
    EXPECT_EQ(ENOTTY, errno);
    close(fd);
}

}  // namespace
