#include "PCParcel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "PCBinder.h"
#include "PCCryptography.h"
#include "PCLog.h"
#include "PCMemoryBase.h"
#include "ZqAshmem.h"

namespace QZR0400 {

namespace {

const uint32_t kMaxSize = 0xFFFFFFFFu;

// Whether a flat object may lie at the address.
inline bool Aligned(const uint8_t* at) {
    return reinterpret_cast<uintptr_t>(at) % alignof(flat_zqbinder_object) == 0;
}

// n rounded up to a multiple of 4, in 64 bits so that no sum wraps.
inline uint64_t Padded(uint64_t n) {
    return (n + 3) & ~uint64_t{3};
}

void ReleaseObject(const flat_zqbinder_object& object) {
    if (object.type != ZQBINDER_TYPE_FD || object.cookie == 0) return;
    if (close(static_cast<int>(object.binder)) != 0)
        PCLog::_PCAssert_Rel("0", "ZQBinder/Common/Src/Single/PCParcel", __LINE__,
                             "[ZQBinder|%s|Error] close call failed!", __func__);
}

}  // namespace

PCParcel::PCParcel() {
    initState();
}

PCParcel::~PCParcel() {
    freeDataNoInit();
}

void PCParcel::initState() {
    m_shmBase = nullptr;
    m_error = 0;
    m_data = nullptr;
    m_dataSize = m_dataCapacity = m_dataPosition = 0;
    m_objects = nullptr;
    m_objectCount = m_objectCapacity = m_nextObjectHint = 0;
    m_fdsKnown = true;
    m_hasFds = false;
    m_releaseFunction = nullptr;
    m_releaseCookie = nullptr;
    m_shmSize = m_shmFlag = 0;
    m_sharedMem = m_encrypted = false;
    m_asyncFlag = 0;
    m_encryptRequested = false;
    m_shmMemory = nullptr;
    m_cryptography = nullptr;
}

void PCParcel::freeData() {
    freeDataNoInit();
    initState();
}

void PCParcel::freeDataNoInit() {
    // Descriptors the parcel owns close with it, lent or not.
    releaseObjects();
    if (m_releaseFunction) {
        m_releaseFunction(m_data, m_objects, m_releaseCookie);
    } else {
        std::free(m_data);
        std::free(m_objects);
    }
    delete m_shmMemory;
    delete m_cryptography;
}

void PCParcel::takeBuffers(PCParcel& other) {
    if (m_releaseFunction) {
        m_releaseFunction(m_data, m_objects, m_releaseCookie);
    } else {
        std::free(m_data);
        std::free(m_objects);
    }
    m_data = other.m_data;
    m_dataSize = other.m_dataSize;
    m_dataCapacity = other.m_dataCapacity;
    m_dataPosition = 0;
    m_objects = other.m_objects;
    m_objectCount = other.m_objectCount;
    m_objectCapacity = other.m_objectCapacity;
    m_nextObjectHint = 0;
    m_fdsKnown = other.m_fdsKnown;
    m_hasFds = other.m_hasFds;
    m_releaseFunction = nullptr;
    m_releaseCookie = nullptr;
    other.initState();
}

uint32_t PCParcel::GetShmSize() const {
    return m_shmMemory ? m_shmMemory->getSize() : 0;
}

const flat_zqbinder_object* PCParcel::objectAt(uint32_t index) const {
    return reinterpret_cast<const flat_zqbinder_object*>(m_data + m_objects[index]);
}

void PCParcel::SetDataPosition(uint32_t position) const {
    m_dataPosition = position;
    m_nextObjectHint = 0;
}

int PCParcel::SetDataCapacity(uint32_t capacity) {
    return capacity > m_dataSize ? continueWrite(capacity) : 0;
}

int PCParcel::SetDataSize(uint32_t size) {
    const int error = continueWrite(size);
    if (error == 0) m_dataSize = size;
    return error;
}

bool PCParcel::hasFileDescriptors() const {
    if (!m_fdsKnown) scanForFds();
    return m_hasFds;
}

void PCParcel::Print(uint32_t flags) const {
    PCLog::Print("PCParcel::print(flags= %d):\n", static_cast<int>(flags));
    PCLog::Print("PCParcel::print(): *** not implemented yet ***\n");
}

int PCParcel::growData(uint32_t length) {
    // Grows from the position as well as from the data: a write past the
    // end then lands inside the buffer.
    const uint64_t base = DataSize();
    const uint64_t size = (base + length) * 3 / 2;
    if (size > kMaxSize || size <= m_dataSize) return PCErrorNumber::NO_MEMORY;
    return continueWrite(static_cast<uint32_t>(size));
}

int PCParcel::continueWrite(uint32_t desired) {
    uint32_t keep = m_objectCount;
    if (desired < m_dataSize) {
        // Objects that would no longer lie wholly inside the data go.
        while (keep > 0 && uint64_t{m_objects[keep - 1]} + sizeof(flat_zqbinder_object) > desired) --keep;
    }

    if (m_releaseFunction) {
        // The data is lent: the first change copies it into a buffer of our own.
        if (desired == 0) {
            freeData();
            return 0;
        }
        uint8_t* data = static_cast<uint8_t*>(std::calloc(desired, 1));
        if (!data) return m_error = PCErrorNumber::NO_MEMORY;
        uint32_t* objects = nullptr;
        if (keep) {
            objects = static_cast<uint32_t*>(std::malloc(keep * sizeof(uint32_t)));
            if (!objects) {
                std::free(data);
                return m_error = PCErrorNumber::NO_MEMORY;
            }
            std::memcpy(objects, m_objects, keep * sizeof(uint32_t));
        }
        std::memcpy(data, m_data, desired < m_dataSize ? desired : m_dataSize);
        m_releaseFunction(m_data, m_objects, m_releaseCookie);
        m_data = data;
        m_dataCapacity = desired;
        m_objects = objects;
        m_objectCount = m_objectCapacity = keep;
        if (m_dataSize > desired) m_dataSize = desired;
        m_releaseFunction = nullptr;
        m_releaseCookie = nullptr;
        m_nextObjectHint = 0;
        return 0;
    }

    if (m_data) {
        if (keep < m_objectCount) {
            for (uint32_t i = keep; i < m_objectCount; ++i) {
                const flat_zqbinder_object& object = *objectAt(i);
                ReleaseObject(object);
                if (object.type == ZQBINDER_TYPE_FD) m_fdsKnown = false;
            }
            if (keep == 0) {
                std::free(m_objects);
                m_objects = nullptr;
                m_objectCapacity = 0;
            } else if (uint32_t* objects =
                           static_cast<uint32_t*>(std::realloc(m_objects, keep * sizeof(uint32_t)))) {
                m_objects = objects;
                m_objectCapacity = keep;
            }
            m_objectCount = keep;
            m_nextObjectHint = 0;
        }
        if (desired <= m_dataCapacity) {
            if (m_dataSize > desired) m_dataSize = desired;
            if (m_dataPosition > desired) m_dataPosition = desired;
            return 0;
        }
        uint8_t* data = static_cast<uint8_t*>(std::realloc(m_data, desired));
        if (!data) return m_error = PCErrorNumber::NO_MEMORY;
        // Bytes never written read as zero, never as old heap contents.
        std::memset(data + m_dataCapacity, 0, desired - m_dataCapacity);
        m_data = data;
        m_dataCapacity = desired;
        return 0;
    }

    m_data = static_cast<uint8_t*>(std::calloc(desired ? desired : 1, 1));
    if (!m_data) return m_error = PCErrorNumber::NO_MEMORY;
    m_dataSize = 0;
    m_dataCapacity = desired;
    return 0;
}

void* PCParcel::WriteInplace(uint32_t length) {
    const uint64_t padded = Padded(length);
    const uint64_t end = uint64_t{m_dataPosition} + padded;
    if (end > kMaxSize) return nullptr;
    if (end > m_dataCapacity && growData(static_cast<uint32_t>(padded)) != 0) return nullptr;
    uint8_t* at = m_data + m_dataPosition;
    std::memset(at + length, 0, padded - length);
    m_dataPosition = static_cast<uint32_t>(end);
    if (m_dataSize < m_dataPosition) m_dataSize = m_dataPosition;
    return at;
}

int PCParcel::Write(const void* bytes, int length) {
    if (length < 0) return PCErrorNumber::BAD_VALUE;
    void* at = WriteInplace(static_cast<uint32_t>(length));
    if (!at) return m_error ? m_error : PCErrorNumber::NO_MEMORY;
    if (length) std::memcpy(at, bytes, static_cast<size_t>(length));
    return 0;
}

template <typename T>
int PCParcel::writeValue(T value) {
    const uint64_t end = uint64_t{m_dataPosition} + sizeof(T);
    if (end > kMaxSize) return PCErrorNumber::NO_MEMORY;
    if (end > m_dataCapacity) {
        const int error = growData(sizeof(T));
        if (error) return error;
    }
    std::memcpy(m_data + m_dataPosition, &value, sizeof(T));
    m_dataPosition = static_cast<uint32_t>(end);
    if (m_dataSize < m_dataPosition) m_dataSize = m_dataPosition;
    return 0;
}

int PCParcel::WriteInt32(int value) {
    return writeValue(static_cast<int32_t>(value));
}
int PCParcel::WriteIntPtr(int value) {
    return writeValue(static_cast<int32_t>(value));
}
int PCParcel::WriteBool(bool value) {
    return writeValue(static_cast<int32_t>(value ? 1 : 0));
}
int PCParcel::WriteChar(char value) {
    return writeValue(static_cast<int32_t>(static_cast<unsigned char>(value)));
}
int PCParcel::WriteInt64(int64_t value) {
    return writeValue(value);
}
int PCParcel::WriteFloat(float value) {
    return writeValue(value);
}
int PCParcel::WriteDouble(double value) {
    return writeValue(value);
}

int PCParcel::WriteString(const char* text, int length) {
    if (!text) return WriteInt32(-1);
    if (length < 1) return PCErrorNumber::BAD_VALUE;
    int error = WriteInt32(length - 1);
    if (error) return error;
    char* at = static_cast<char*>(WriteInplace(static_cast<uint32_t>(length)));
    if (!at) return m_error ? m_error : PCErrorNumber::NO_MEMORY;
    std::memcpy(at, text, static_cast<size_t>(length - 1));
    at[length - 1] = 0;
    return 0;
}

int PCParcel::WriteString16(const uint16_t* text, int units) {
    if (!text) return WriteInt32(-1);
    if (units < 1) return PCErrorNumber::BAD_VALUE;
    int error = WriteInt32(units - 1);
    if (error) return error;
    uint16_t* at = static_cast<uint16_t*>(WriteInplace(static_cast<uint32_t>(units) * 2));
    if (!at) return m_error ? m_error : PCErrorNumber::NO_MEMORY;
    std::memcpy(at, text, static_cast<size_t>(units - 1) * 2);
    at[units - 1] = 0;
    return 0;
}

int PCParcel::WriteWChars(uint16_t* text, int count) {
    if (!text) return WriteInt32(-1);
    if (count < 0 || count == 0x7FFFFFFF) return PCErrorNumber::BAD_VALUE;
    int error = WriteInt32(count);
    if (error) return error;
    const uint32_t bytes = (static_cast<uint32_t>(count) + 1) * 2;
    void* at = WriteInplace(bytes);
    if (!at) return m_error ? m_error : PCErrorNumber::NO_MEMORY;
    std::memcpy(at, text, bytes);
    return 0;
}

int PCParcel::WriteObject(const flat_zqbinder_object& object, bool nullMetaData) {
    // Records lie on 4-byte boundaries, where the driver and readers look.
    if (m_dataPosition % 4 != 0) return PCErrorNumber::BAD_VALUE;
    const uint64_t end = uint64_t{m_dataPosition} + sizeof object;
    if (end > kMaxSize) return PCErrorNumber::NO_MEMORY;
    if (end > m_dataCapacity) {
        const int error = growData(sizeof object);
        if (error) return error;
    }
    const bool entered = nullMetaData || object.binder != 0;
    if (entered && m_objectCount >= m_objectCapacity) {
        const uint64_t capacity = (uint64_t{m_objectCount} + 2) * 3 / 2;
        if (capacity * sizeof(uint32_t) > kMaxSize) return PCErrorNumber::NO_MEMORY;
        uint32_t* objects = static_cast<uint32_t*>(std::realloc(m_objects, capacity * sizeof(uint32_t)));
        if (!objects) return m_error = PCErrorNumber::NO_MEMORY;
        m_objects = objects;
        m_objectCapacity = static_cast<uint32_t>(capacity);
    }
    std::memcpy(m_data + m_dataPosition, &object, sizeof object);
    if (entered) m_objects[m_objectCount++] = m_dataPosition;
    if (object.type == ZQBINDER_TYPE_FD) {
        m_fdsKnown = true;
        m_hasFds = true;
    }
    m_dataPosition = static_cast<uint32_t>(end);
    if (m_dataSize < m_dataPosition) m_dataSize = m_dataPosition;
    return 0;
}

int PCParcel::WriteBinder(const PCBinder_SP<PCBinder>& binder) {
    return flatten_binder(binder, this);
}

int PCParcel::WriteFileDescriptor(int fd) {
    return WriteObject({ZQBINDER_TYPE_FD, ZQBINDER_FLAT_FLAGS, static_cast<uint32_t>(fd), 0}, true);
}

int PCParcel::WriteDupFileDescriptor(int fd) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return PCErrorNumber::BAD_VALUE;
    const int error =
        WriteObject({ZQBINDER_TYPE_FD, ZQBINDER_FLAT_FLAGS, static_cast<uint32_t>(copy), 1}, true);
    if (error) close(copy);
    return error;
}

int PCParcel::Append(PCParcel* other) {
    return Write(other->m_data, static_cast<int>(other->m_dataSize));
}

int PCParcel::CopyFromCur(PCParcel* other) {
    const uint32_t available = other->DataAvail();
    return Write(other->m_data + (available ? other->m_dataPosition : 0), static_cast<int>(available));
}

int PCParcel::finishWrite(uint32_t n) {
    const uint64_t end = uint64_t{m_dataPosition} + n;
    if (end > m_dataCapacity) return PCErrorNumber::BAD_VALUE;
    m_dataPosition = static_cast<uint32_t>(end);
    if (m_dataSize < m_dataPosition) m_dataSize = m_dataPosition;
    return 0;
}

const void* PCParcel::ReadInplace(uint32_t length) const {
    const uint64_t end = uint64_t{m_dataPosition} + Padded(length);
    if (end > m_dataSize) return nullptr;
    const uint8_t* at = m_data + m_dataPosition;
    m_dataPosition = static_cast<uint32_t>(end);
    return at;
}

int PCParcel::Read(void* out, int length) const {
    if (length < 0) return PCErrorNumber::BAD_VALUE;
    const void* at = ReadInplace(static_cast<uint32_t>(length));
    if (!at) return PCErrorNumber::NOT_ENOUGH_DATA;
    if (length) std::memcpy(out, at, static_cast<size_t>(length));
    return 0;
}

template <typename T>
int PCParcel::readValue(T* value) const {
    if (uint64_t{m_dataPosition} + sizeof(T) > m_dataSize) return PCErrorNumber::NOT_ENOUGH_DATA;
    std::memcpy(value, m_data + m_dataPosition, sizeof(T));
    m_dataPosition += sizeof(T);
    return 0;
}

int PCParcel::ReadInt32(int* value) const {
    int32_t word;
    const int error = readValue(&word);
    if (!error) *value = word;
    return error;
}

int PCParcel::ReadInt32() const {
    int value = 0;
    return ReadInt32(&value) ? 0 : value;
}

int PCParcel::ReadIntPtr(int* value) const {
    return ReadInt32(value);
}
int PCParcel::ReadIntPtr() const {
    return ReadInt32();
}

int PCParcel::ReadBool(bool* value) const {
    int word;
    const int error = ReadInt32(&word);
    if (!error) *value = word != 0;
    return error;
}

bool PCParcel::ReadBool() const {
    return ReadInt32() != 0;
}

int PCParcel::ReadChar(char* value) const {
    int word;
    const int error = ReadInt32(&word);
    if (!error) *value = static_cast<char>(word);
    return error;
}

char PCParcel::ReadChar() const {
    return static_cast<char>(ReadInt32());
}

int PCParcel::ReadInt64(int64_t* value) const {
    return readValue(value);
}

int64_t PCParcel::ReadInt64() const {
    int64_t value = 0;
    return readValue(&value) ? 0 : value;
}

int PCParcel::ReadFloat(float* value) const {
    return readValue(value);
}

float PCParcel::ReadFloat() const {
    float value = 0;
    return readValue(&value) ? 0 : value;
}

int PCParcel::ReadDouble(double* value) const {
    return readValue(value);
}

double PCParcel::ReadDouble() const {
    double value = 0;
    return readValue(&value) ? 0 : value;
}

int PCParcel::ReadString(char* buffer, int size) const {
    const uint32_t start = m_dataPosition;
    int length;
    int error = ReadInt32(&length);
    if (!error && (length < 0 || length == 0x7FFFFFFF)) error = PCErrorNumber::NOT_ENOUGH_DATA;
    if (!error && size != length + 1) error = PCErrorNumber::BAD_VALUE;
    if (!error) error = Read(buffer, length + 1);
    if (error) {
        m_dataPosition = start;
        return error;
    }
    buffer[length] = 0;
    return 0;
}

const char* PCParcel::ReadString() const {
    uint32_t length;
    return ReadStringInplace(&length);
}

template <typename Unit>
const Unit* PCParcel::readTextInplace(uint32_t* length) const {
    const uint32_t start = m_dataPosition;
    const int stored = ReadInt32();
    if (stored >= 0 && stored < 0x7FFFFFFF) {
        const uint64_t bytes = (uint64_t{static_cast<uint32_t>(stored)} + 1) * sizeof(Unit);
        const void* at = bytes <= kMaxSize ? ReadInplace(static_cast<uint32_t>(bytes)) : nullptr;
        // Units are read where they lie: a text at an odd address is refused.
        const Unit* text =
            reinterpret_cast<uintptr_t>(at) % alignof(Unit) == 0 ? static_cast<const Unit*>(at) : nullptr;
        if (text && text[stored] == 0) {
            *length = static_cast<uint32_t>(stored);
            return text;
        }
    }
    m_dataPosition = start;
    *length = 0;
    return nullptr;
}

const char* PCParcel::ReadStringInplace(uint32_t* length) const {
    return readTextInplace<char>(length);
}

int PCParcel::ReadString16(uint16_t* buffer, int size) const {
    const int error = ReadWChars(buffer, size);
    if (!error && size > 0) buffer[size - 1] = 0;
    return error;
}

const uint16_t* PCParcel::ReadString16() const {
    uint32_t length;
    return ReadString16Inplace(&length);
}

const uint16_t* PCParcel::ReadString16Inplace(uint32_t* length) const {
    return readTextInplace<uint16_t>(length);
}

int PCParcel::ReadWChars(uint16_t* buffer, int size) const {
    const uint32_t start = m_dataPosition;
    int length;
    int error = ReadInt32(&length);
    if (!error && int64_t{size} != int64_t{length} + 1) error = PCErrorNumber::BAD_VALUE;
    if (!error && length > 0x7FFFFFFD) error = PCErrorNumber::NOT_ENOUGH_DATA;
    if (!error && length >= 0) {
        const uint32_t bytes = (static_cast<uint32_t>(length) + 1) * 2;
        const void* at = ReadInplace(bytes);
        if (at)
            std::memcpy(buffer, at, bytes);
        else
            error = PCErrorNumber::NOT_ENOUGH_DATA;
    }
    if (error) m_dataPosition = start;
    return error;
}

const flat_zqbinder_object* PCParcel::ReadObject(bool nullMetaData) const {
    const uint32_t offset = m_dataPosition;
    if (uint64_t{offset} + sizeof(flat_zqbinder_object) > m_dataSize || !Aligned(m_data + offset))
        return nullptr;
    const flat_zqbinder_object* object = reinterpret_cast<const flat_zqbinder_object*>(m_data + offset);
    m_dataPosition = offset + sizeof(flat_zqbinder_object);
    if (!nullMetaData && object->binder == 0 && object->cookie == 0) return object;
    if (m_objectCount == 0) return nullptr;
    uint32_t i = m_nextObjectHint < m_objectCount ? m_nextObjectHint : m_objectCount - 1;
    while (i < m_objectCount - 1 && m_objects[i] < offset) ++i;
    if (m_objects[i] != offset)
        while (i > 0 && m_objects[i] > offset) --i;
    if (m_objects[i] != offset) return nullptr;
    m_nextObjectHint = i + 1;
    return object;
}

PCBinder_SP<PCBinder> PCParcel::ReadBinder() const {
    PCBinder_SP<PCBinder> binder;
    unflatten_binder(*this, &binder);
    return binder;
}

int PCParcel::ReadFileDescriptor() const {
    const flat_zqbinder_object* object = ReadObject(true);
    if (!object || object->type != ZQBINDER_TYPE_FD) return PCErrorNumber::BAD_TYPE;
    return static_cast<int>(object->binder);
}

void PCParcel::ipcSetDataReference(const uint8_t* data, uint32_t size, const uint32_t* objects,
                                   uint32_t count, PTReleaseFunction release, void* cookie, bool encrypted,
                                   bool sharedMem) {
    freeDataNoInit();
    initState();
    m_data = const_cast<uint8_t*>(data);
    m_dataSize = m_dataCapacity = size;
    m_objects = const_cast<uint32_t*>(objects);
    m_objectCapacity = count;
    m_releaseFunction = release;
    m_releaseCookie = cookie;
    // Offsets come from outside: keep those that name whole records in
    // order, so that no later read leaves the data.
    uint32_t valid = 0;
    for (; Aligned(data) && valid < count; ++valid) {
        const uint32_t offset = objects[valid];
        if (offset % 4 != 0 || uint64_t{offset} + sizeof(flat_zqbinder_object) > size) break;
        if (valid > 0 && offset < objects[valid - 1] + sizeof(flat_zqbinder_object)) break;
    }
    m_objectCount = valid;
    if (valid < count) m_error = PCErrorNumber::BAD_VALUE;
    scanForFds();
    m_encrypted = encrypted;
    m_sharedMem = sharedMem;
}

void PCParcel::releaseObjects() {
    for (uint32_t i = m_objectCount; i > 0; --i) ReleaseObject(*objectAt(i - 1));
}

int PCParcel::remove(uint32_t start, uint32_t length) {
    const uint64_t end = uint64_t{start} + length;
    if (end > m_dataSize) return PCErrorNumber::BAD_VALUE;
    std::memmove(m_data + start, m_data + end, m_dataSize - end);
    m_dataSize -= length;
    if (m_dataPosition >= end)
        m_dataPosition -= length;
    else if (m_dataPosition > start)
        m_dataPosition = start;
    return 0;
}

void PCParcel::scanForFds() const {
    bool found = false;
    for (uint32_t i = 0; i < m_objectCount && !found; ++i) found = objectAt(i)->type == ZQBINDER_TYPE_FD;
    m_hasFds = found;
    m_fdsKnown = true;
}

int PCParcel::flatten_binder(const PCBinder_SP<PCBinder>& binder, PCParcel* parcel) {
    flat_zqbinder_object object{ZQBINDER_TYPE_BINDER, ZQBINDER_FLAT_FLAGS, 0, 0};
    if (PCBinder* target = binder.ptr) {
        if (target->IsNative()) {
            object.binder = object.cookie = target->LocalId();
            target->published = true;
        } else {
            object.type = ZQBINDER_TYPE_HANDLE;
            object.binder = static_cast<uint32_t>(target->handle);
        }
    }
    return parcel->WriteObject(object, false);
}

int PCParcel::unflatten_binder(const PCParcel& parcel, PCBinder_SP<PCBinder>* out) {
    const flat_zqbinder_object* object = parcel.ReadObject(false);
    if (!object) return PCErrorNumber::BAD_TYPE;
    if (object->type == ZQBINDER_TYPE_BINDER) {
        if (object->binder == 0 && object->cookie == 0) {
            *out = PCBinder_SP<PCBinder>();
            return 0;
        }
        // Only a binder that lives in this process right now; an id from
        // elsewhere names nothing.
        PCBinder* local = object->binder == object->cookie ? PCBinder::FindLocal(object->cookie) : nullptr;
        if (!local) return PCErrorNumber::BAD_TYPE;
        *out = PCBinder_SP<PCBinder>(local);
        return 0;
    }
    if (object->type == ZQBINDER_TYPE_HANDLE) {
        PCBinder* proxy = new (std::nothrow) PCBinder(static_cast<int>(object->binder));
        if (!proxy) return PCErrorNumber::NO_MEMORY;
        *out = PCBinder_SP<PCBinder>(proxy);
        return out->ptr ? 0 : PCErrorNumber::NO_MEMORY;
    }
    return PCErrorNumber::BAD_TYPE;
}

const uint32_t PCParcel::DIRECT_LIMIT;
const uint32_t PCParcel::MAX_REGION_DATA;

namespace {

// Header and encrypted form: where the records begin, and the 20 bytes
// (Int32 offset, record) each takes.
const uint32_t kShmHeader = sizeof(flat_zqbinder_object) + 8;
const uint32_t kEncryptedHead = 4 + PCCryptography::IV_BYTES;
const uint32_t kEntry = 4 + sizeof(flat_zqbinder_object);

uint32_t WordAt(const uint8_t* data, uint32_t offset) {
    uint32_t word;
    std::memcpy(&word, data + offset, sizeof word);
    return word;
}

// A region's bytes go in and out through its descriptor: the page cache
// takes the copy directly, with no mapping to fill with zeros first, to
// fault in and to tear down again.
bool WriteRegion(int fd, const uint8_t* from, uint32_t size) {
    for (uint32_t done = 0; done < size;) {
        const ssize_t put = pwrite(fd, from + done, size - done, static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<uint32_t>(put);
    }
    return true;
}

bool ReadRegion(int fd, uint8_t* into, uint32_t size) {
    for (uint32_t done = 0; done < size;) {
        const ssize_t got = pread(fd, into + done, size - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // shorter than stated, or unreadable
        done += static_cast<uint32_t>(got);
    }
    return true;
}

}  // namespace

int PCParcel::createShmMemory(uint32_t size) {
    PCMemoryBase* region = new (std::nothrow) PCMemoryBase(size, PCMemoryBase::DONT_MAP, "ZQ_BINDER_SHM");
    if (!region) return -ENOMEM;
    if (region->getFd() < 0) {
        delete region;
        return -ENOMEM;
    }
    delete m_shmMemory;
    m_shmMemory = region;
    m_shmBase = nullptr;  // written through the descriptor, never mapped here
    m_shmSize = size;
    m_sharedMem = true;
    return region->getFd();
}

int PCParcel::ipcCopyToMemoryBase(PCParcel* source) {
    if (!m_shmMemory || m_shmMemory->getFd() < 0 || source->DataSize() > m_shmSize ||
        !WriteRegion(m_shmMemory->getFd(), source->m_data, source->DataSize()))
        return PCErrorNumber::BAD_VALUE;
    m_encrypted = source->m_encrypted;
    // Nothing can write the region once sealed, so the receiver reads what
    // was copied here.
    return m_shmMemory->Seal() == 0 ? 0 : PCErrorNumber::BAD_VALUE;
}

int PCParcel::ipcCopyFlatObjects(PCParcel* source) {
    for (uint32_t i = 0; i < source->m_objectCount; ++i) {
        flat_zqbinder_object record = *source->objectAt(i);
        if (record.type == ZQBINDER_TYPE_FD) record.cookie = 0;
        int error = WriteInt32(static_cast<int>(source->m_objects[i]));
        if (!error) error = WriteObject(record, true);
        if (error) return error;
    }
    return 0;
}

int PCParcel::statedOffsets(uint32_t size, uint32_t first, uint32_t* out) const {
    uint64_t end = 0;
    for (uint32_t i = first; i < m_objectCount; ++i) {
        const uint32_t offset = WordAt(m_data, m_objects[i] - 4);
        if (offset % 4 != 0 || offset < end || uint64_t{offset} + sizeof(flat_zqbinder_object) > size)
            return PCErrorNumber::BAD_VALUE;
        end = uint64_t{offset} + sizeof(flat_zqbinder_object);
        out[i - first] = offset;
    }
    return 0;
}

int PCParcel::placeRecords(PCParcel& into, const uint8_t* plain, uint32_t size, uint32_t first,
                           const uint32_t* offsets) const {
    int error = into.SetDataCapacity(size ? size : 4);
    if (!error) error = into.Write(plain, static_cast<int>(size));
    return error ? error : placeObjects(into, first, offsets);
}

int PCParcel::placeObjects(PCParcel& into, uint32_t first, const uint32_t* offsets) const {
    int error = 0;
    for (uint32_t i = first; !error && i < m_objectCount; ++i) {
        into.SetDataPosition(offsets[i - first]);
        error = into.WriteObject(*objectAt(i), true);
    }
    into.SetDataPosition(0);
    return error;
}

int PCParcel::ReadSharedMemory() {
    // A header: the region's descriptor first, then each record where the
    // layout puts it, nothing else.
    const uint32_t records = m_objectCount ? m_objectCount - 1 : 0;
    if (m_objectCount == 0 || m_objects[0] != 0 || objectAt(0)->type != ZQBINDER_TYPE_FD ||
        m_dataSize != kShmHeader + uint64_t{kEntry} * records)
        return m_error = PCErrorNumber::BAD_VALUE;
    for (uint32_t i = 1; i < m_objectCount; ++i)
        if (m_objects[i] != kShmHeader + kEntry * (i - 1) + 4) return m_error = PCErrorNumber::BAD_VALUE;
    const int fd = static_cast<int>(objectAt(0)->binder);
    const uint32_t size = WordAt(m_data, sizeof(flat_zqbinder_object));
    struct stat region;
    // Only a region no one can change any more, holding the stated size.
    if (size == 0 || size > MAX_REGION_DATA || !ZqAshmemIsSealed(fd) || fstat(fd, &region) != 0 ||
        static_cast<uint64_t>(region.st_size) < size)
        return m_error = PCErrorNumber::BAD_VALUE;
    uint32_t* offsets = static_cast<uint32_t*>(std::malloc((records ? records : 1) * sizeof(uint32_t)));
    if (!offsets) return m_error = PCErrorNumber::NO_MEMORY;
    int error = statedOffsets(size, 1, offsets);
    if (!error) {
        // Copied into this process's own memory, through the descriptor:
        // the region is never mapped, let alone written, here.
        PCParcel plain;
        error = plain.SetDataCapacity(size);
        uint8_t* at = error ? nullptr : static_cast<uint8_t*>(plain.WriteInplace(size));
        if (!error)
            error =
                at && ReadRegion(fd, at, size) ? placeObjects(plain, 1, offsets) : PCErrorNumber::BAD_VALUE;
        if (!error) {
            // The region's descriptor is done with; the records' descriptors
            // moved into the copy.
            if (objectAt(0)->cookie != 0) close(fd);
            const bool encrypted = m_encrypted;
            takeBuffers(plain);
            m_encrypted = encrypted;
            m_shmSize = size;
        }
    }
    std::free(offsets);
    return error ? m_error = error : 0;
}

bool PCParcel::SetSecure() {
    if (m_cryptography) {
        m_encryptRequested = true;
        return true;
    }
    PCCryptography* cryptography = new (std::nothrow) PCCryptography(0);
    if (cryptography && PCCryptography::GetEncryptEnv(nullptr) && cryptography->Create()) {
        m_cryptography = cryptography;
        m_encryptRequested = true;
        return true;
    }
    delete cryptography;
    m_encryptRequested = false;
    return false;
}

int PCParcel::EncryptParcel() {
    if (!m_cryptography) return PCErrorNumber::CRYPTOGRAPHY_NOT_INITIALIZED;
    const uint32_t plainSize = DataSize();
    if (plainSize > 0x7FFFFFF0u) return PCErrorNumber::BAD_VALUE;
    const int capacity = PCCryptography::GetEncDataCapacity(static_cast<int>(plainSize));
    uint8_t iv[PCCryptography::IV_BYTES];
    if (!PCCryptography::NewIV(iv)) return PCErrorNumber::ENCRYPTION_ERROR;
    PCParcel sealed;
    if (sealed.SetDataCapacity(kEncryptedHead + static_cast<uint32_t>(capacity) + PCCryptography::TAG_BYTES +
                               kEntry * m_objectCount) != 0)
        return m_error = PCErrorNumber::NO_MEMORY;
    sealed.WriteInt32(capacity);
    sealed.Write(iv, sizeof iv);
    char* cipher = static_cast<char*>(sealed.WriteInplace(static_cast<uint32_t>(capacity)));
    uint8_t* tag = static_cast<uint8_t*>(sealed.WriteInplace(PCCryptography::TAG_BYTES));
    int length = 0;
    int error = m_cryptography->Encrypt(reinterpret_cast<const char*>(m_data), cipher,
                                        static_cast<int>(plainSize), length, iv);
    if (!error && length != capacity) error = PCErrorNumber::ENCRYPTION_ERROR;
    if (!error)
        error = PCCryptography::MakeTag(iv, reinterpret_cast<uint8_t*>(cipher), capacity, m_objects,
                                        static_cast<int>(m_objectCount), tag);
    for (uint32_t i = 0; !error && i < m_objectCount; ++i) {
        error = sealed.WriteInt32(static_cast<int>(m_objects[i]));
        if (!error) error = sealed.WriteObject(*objectAt(i), true);
    }
    if (error) return m_error = error;
    // The records (and descriptors the parcel owns) moved into the sealed form.
    takeBuffers(sealed);
    m_encrypted = true;
    return 0;
}

int PCParcel::DecryptParcel() {
    if (!m_cryptography) return m_error = PCErrorNumber::CRYPTOGRAPHY_NOT_INITIALIZED;
    // The stated length and every record must sit exactly where the form
    // puts them, all inside the data.
    if (m_dataSize < kEncryptedHead + PCCryptography::TAG_BYTES) return m_error = PCErrorNumber::BAD_VALUE;
    const uint32_t length = WordAt(m_data, 0);
    const uint64_t recordsAt = uint64_t{kEncryptedHead} + length + PCCryptography::TAG_BYTES;
    if (length == 0 || length % CAES128Crypto::BLOCK != 0 || length > 0x7FFFFFF0u ||
        recordsAt + uint64_t{kEntry} * m_objectCount != m_dataSize)
        return m_error = PCErrorNumber::BAD_VALUE;
    for (uint32_t i = 0; i < m_objectCount; ++i)
        if (m_objects[i] != recordsAt + kEntry * i + 4) return m_error = PCErrorNumber::BAD_VALUE;
    const uint8_t* iv = m_data + 4;
    const uint8_t* cipher = m_data + kEncryptedHead;
    uint32_t* offsets =
        static_cast<uint32_t*>(std::malloc((m_objectCount ? m_objectCount : 1) * sizeof(uint32_t)));
    uint8_t* plain = static_cast<uint8_t*>(std::malloc(length));
    int error = offsets && plain ? 0 : PCErrorNumber::NO_MEMORY;
    for (uint32_t i = 0; !error && i < m_objectCount; ++i) offsets[i] = WordAt(m_data, m_objects[i] - 4);
    // Nothing of the ciphertext is used before its tag holds.
    if (!error)
        error = PCCryptography::CheckTag(iv, cipher, static_cast<int>(length), offsets,
                                         static_cast<int>(m_objectCount), cipher + length);
    int plainSize = 0;
    if (!error)
        error = m_cryptography->Decrypt(reinterpret_cast<const char*>(cipher), reinterpret_cast<char*>(plain),
                                        static_cast<int>(length), plainSize, iv);
    if (error && error != PCErrorNumber::NO_MEMORY) error = PCErrorNumber::DECRYPTION_ERROR;
    if (!error) error = statedOffsets(static_cast<uint32_t>(plainSize), 0, offsets);
    PCParcel clear;
    if (!error) error = placeRecords(clear, plain, static_cast<uint32_t>(plainSize), 0, offsets);
    std::free(offsets);
    std::free(plain);
    if (error) return m_error = error;
    takeBuffers(clear);
    m_encrypted = false;
    m_sharedMem = false;
    return 0;
}

int PCParcel::ipcUnpackReceived() {
    int error = m_error;
    if (!error && m_sharedMem) error = ReadSharedMemory();
    if (!error && m_encrypted && DataSize() > 0)
        error = SetSecure() ? DecryptParcel() : PCErrorNumber::CRYPTOGRAPHY_NOT_INITIALIZED;
    if (error) m_error = error;
    return error;
}

}  // namespace QZR0400
