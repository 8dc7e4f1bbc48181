#include "PCMemoryBase.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "PCLog.h"
#include "ZqAshmem.h"

namespace QZR0400 {

namespace {

const char kSource[] = "ZQBinder/Linux/Src/PCMemoryBase";
const char kDevice[] = "/dev/zqashmem";

void Report(unsigned long line, const char* format, const char* function, int value = 0) {
    PCLog::_PCAssert_Rel("0", kSource, line, format, function, value);
}

void CloseReported(int fd, unsigned long line, const char* function, const char* format) {
    if (close(fd) != 0) Report(line, format, function);
}

uint32_t PageRounded(uint32_t size) {
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t rounded = (uint64_t{size} + page - 1) / page * page;
    return rounded > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(rounded);
}

int Request(int fd, unsigned long number, void* argument) {
    const int result = ZqAshmemIoctl(fd, number, argument);
    return result < 0 ? -errno : result;
}

}  // namespace

const uint32_t PCMemoryBase::READ_ONLY;
const uint32_t PCMemoryBase::MAP_READ_ONLY;
const uint32_t PCMemoryBase::DONT_MAP;
const uint32_t PCMemoryBase::SYNC;

int zqashmem_create_region(const char* name, uint32_t size) {
    const int fd = ZqAshmemOpen(kDevice, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int error = -errno;
        Report(__LINE__, "[ZQBinder|%s|Error] open call failed! \n", __func__);
        return error;
    }
    if (name) {
        char buffer[256] = {};
        std::strncpy(buffer, name, sizeof buffer - 1);
        const int result = Request(fd, ZQASHMEM_SET_NAME, buffer);
        if (result < 0) {
            CloseReported(fd, __LINE__, __func__, "[ZQBinder|%s|Error] close call failed!\n");
            return result;
        }
    }
    uintptr_t length = size;
    const int result = Request(fd, ZQASHMEM_SET_SIZE, &length);
    if (result < 0) {
        CloseReported(fd, __LINE__, __func__, "[ZQBinder|%s|Error] close call failed!");
        return result;
    }
    return fd;
}

int zqashmem_set_prot_region(int fd, int protection) {
    unsigned int bits = static_cast<unsigned int>(protection);
    return Request(fd, ZQASHMEM_SET_PROT_MASK, &bits);
}

int zqashmem_pin_region(int fd, uint32_t offset, uint32_t length) {
    zqashmem_pin range{offset, length};
    return Request(fd, ZQASHMEM_PIN, &range);
}

int zqashmem_unpin_region(int fd, uint32_t offset, uint32_t length) {
    zqashmem_pin range{offset, length};
    return Request(fd, ZQASHMEM_UNPIN, &range);
}

int zqashmem_get_size_region(int fd) {
    return Request(fd, ZQASHMEM_GET_SIZE, nullptr);
}

PCMemoryBase::PCMemoryBase(uint32_t wanted, uint32_t creation, const char* name)
    : reserved(0), fd(-1), size(0), base(MAP_FAILED), flags(creation), device(nullptr), mapped(false) {
    const uint32_t rounded = PageRounded(wanted);
    if (rounded == 0) return;
    const int region = zqashmem_create_region(name ? name : "PCMemoryBase", rounded);
    if (region < 0) return;
    if (mapfd(region, rounded, 0) == 0 && mapped && (flags & READ_ONLY))
        zqashmem_set_prot_region(fd, PROT_READ);
}

PCMemoryBase::PCMemoryBase(int given, uint32_t wanted, uint32_t creation, uint32_t offset)
    : reserved(0), fd(-1), size(0), base(MAP_FAILED), flags(creation), device(nullptr), mapped(false) {
    if (given >= 0) mapfd(given, PageRounded(wanted), offset);
}

PCMemoryBase::PCMemoryBase(const char* path, uint32_t wanted, uint32_t creation)
    : reserved(0), fd(-1), size(0), base(MAP_FAILED), flags(creation), device(nullptr), mapped(false) {
    const int file = open(path, O_RDWR | O_CLOEXEC | ((flags & SYNC) ? O_SYNC : 0));
    if (file < 0) {
        Report(__LINE__, "[ZQBinder|%s|Error] open call failed! \n", __func__);
        return;
    }
    if (mapfd(file, PageRounded(wanted), 0) == 0) device = path;
}

PCMemoryBase::~PCMemoryBase() {
    if (fd >= 0 || mapped) Destroy();
}

int PCMemoryBase::mapfd(int given, uint32_t length, uint32_t offset) {
    if (length == 0) {
        struct stat file;
        if (fstat(given, &file) == 0 && file.st_size > 0 && file.st_size <= 0xFFFFFFFF)
            length = static_cast<uint32_t>(file.st_size);
    }
    if (flags & DONT_MAP) {
        base = nullptr;
        mapped = false;
    } else {
        const int protection = (flags & MAP_READ_ONLY) ? PROT_READ : PROT_READ | PROT_WRITE;
        void* at = length ? mmap(nullptr, length, protection, MAP_SHARED, given, offset) : MAP_FAILED;
        if (at == MAP_FAILED) {
            const int error = length ? -errno : -EINVAL;
            CloseReported(given, __LINE__, __func__, "[ZQBinder|%s|Error] close call failed!\n");
            return error;
        }
        base = at;
        mapped = true;
    }
    fd = given;
    size = length;
    return 0;
}

void PCMemoryBase::unmap() {
    if (mapped && munmap(base, size) != 0)
        Report(__LINE__, "[ZQBinder|%s|Error] munmap call failed!\n", __func__);
    mapped = false;
    base = nullptr;
}

void PCMemoryBase::Destroy() {
    unmap();
    size = 0;
    if (fd < 0) {
        Report(__LINE__, "[ZQBinder|%s|Error] Invalid fd : %d \n", __func__, fd);
        return;
    }
    CloseReported(fd, __LINE__, __func__, "[ZQBinder|%s|Error] close call failed!\n");
    fd = -1;
}

bool PCMemoryBase::FlagCreate() const {
    return base != nullptr && base != MAP_FAILED;
}

int PCMemoryBase::Seal() {
    if (fd < 0) return -EBADF;
    const uint32_t kept = size;
    unmap();
    size = kept;
    return zqashmem_set_prot_region(fd, PROT_READ);
}

}  // namespace QZR0400
