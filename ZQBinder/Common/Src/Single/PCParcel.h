#ifndef ZQBINDER_PCPARCEL_H
#define ZQBINDER_PCPARCEL_H

#include <cstdint>

#include "PCErrorNumber.h"
#include "ZqDriverAbi.h"

namespace QZR0400 {

class PCBinder;
template <class T>
class PCBinder_SP;
class PCCryptography;
class PCMemoryBase;

// The marshalling buffer of the IPC: data written and read in 4-byte units,
// plus the offsets of the flat objects in it. Operations returning int give
// 0 or a PCErrorNumber value. Used by one thread at a time.
//
// A parcel of more than DIRECT_LIMIT bytes travels in a sealed shared-memory
// region; only a header goes through the driver: the region's descriptor,
// Int32 size, Int32 flags (0), then per object Int32 offset and the record.
// An encrypted parcel carries Int32 C, the 16-byte IV, C bytes of
// ciphertext, the 32-byte tag over IV, ciphertext and the offsets, then per
// object Int32 offset and the record, which stay in the clear for the
// driver to translate. A receiver copies a region into private memory and
// checks every offset and the tag before anything reads the data.
class PCParcel {
public:
    static const uint32_t DIRECT_LIMIT = 10240;
    // The largest region a receiver copies.
    static const uint32_t MAX_REGION_DATA = 64u << 20;

    // Called instead of freeing a buffer that the driver lent.
    typedef void (*PTReleaseFunction)(const uint8_t* data, const uint32_t* objects, void* cookie);

    PCParcel();
    ~PCParcel();
    PCParcel(const PCParcel&) = delete;
    PCParcel& operator=(const PCParcel&) = delete;

    // Releases the data and returns to the initial state.
    void freeData();

    const uint8_t* Data() const { return m_data; }
    const uint8_t* ipcData() const { return m_data; }
    // The larger of the data's size and the position.
    uint32_t DataSize() const { return m_dataSize > m_dataPosition ? m_dataSize : m_dataPosition; }
    uint32_t ipcDataSize() const { return DataSize(); }
    uint32_t DataAvail() const { return m_dataSize > m_dataPosition ? m_dataSize - m_dataPosition : 0; }
    uint32_t DataPosition() const { return m_dataPosition; }
    uint32_t DataCapacity() const { return m_dataCapacity; }
    const uint32_t* objects() const { return m_objects; }
    const uint32_t* ipcObjects() const { return m_objects; }
    uint32_t objectsCount() const { return m_objectCount; }
    uint32_t ipcObjectsCount() const { return m_objectCount; }
    uint32_t ipcSharedMemSize() const { return m_shmSize; }
    int ErrorCheck() const { return m_error; }
    void SetError(int error) { m_error = error; }
    bool IsSharedMem() const { return m_sharedMem; }
    bool IsEncrypted() const { return m_encrypted; }
    bool IsEncryptRequested() const { return m_encryptRequested; }
    uint32_t GetAsyncFlag() const { return m_asyncFlag; }
    void SetAsyncFlag(uint32_t flag) { m_asyncFlag = flag; }
    void* GetShmBase() const { return m_shmBase; }
    // The length of the attached region; 0 without one.
    uint32_t GetShmSize() const;
    uint32_t GetShmFlag() const { return m_shmFlag; }

    // Any position; reads check it against the data, writes grow from it.
    void SetDataPosition(uint32_t position) const;
    int SetDataCapacity(uint32_t capacity);
    int SetDataSize(uint32_t size);
    bool hasFileDescriptors() const;
    void Print(uint32_t flags) const;

    int Write(const void* bytes, int length);
    // The reserved (zero-padded) bytes, or null.
    void* WriteInplace(uint32_t length);
    int WriteInt32(int value);
    int WriteIntPtr(int value);
    int WriteBool(bool value);
    int WriteChar(char value);
    int WriteInt64(int64_t value);
    int WriteFloat(float value);
    int WriteDouble(double value);
    // length counts the terminator; a null text writes -1 alone.
    int WriteString(const char* text, int length);
    int WriteString16(const uint16_t* text, int units);
    // count units and the terminating unit the caller supplies.
    int WriteWChars(uint16_t* text, int count);
    int WriteObject(const flat_zqbinder_object& object, bool nullMetaData);
    int WriteBinder(const PCBinder_SP<PCBinder>& binder);
    int WriteFileDescriptor(int fd);
    // Writes a duplicate that the parcel closes when released.
    int WriteDupFileDescriptor(int fd);
    // The other parcel's data as bytes (its objects are not entered).
    int Append(PCParcel* other);
    // The other parcel's data from its position to its end, as bytes.
    int CopyFromCur(PCParcel* other);
    // Advances the position by n within the capacity.
    int finishWrite(uint32_t n);

    int Read(void* out, int length) const;
    const void* ReadInplace(uint32_t length) const;
    int ReadInt32(int* value) const;
    int ReadInt32() const;
    int ReadIntPtr(int* value) const;
    int ReadIntPtr() const;
    int ReadBool(bool* value) const;
    bool ReadBool() const;
    int ReadChar(char* value) const;
    char ReadChar() const;
    int ReadInt64(int64_t* value) const;
    int64_t ReadInt64() const;
    int ReadFloat(float* value) const;
    float ReadFloat() const;
    int ReadDouble(double* value) const;
    double ReadDouble() const;
    // The buffer must hold exactly the text and its terminator; it is
    // always terminated afterwards.
    int ReadString(char* buffer, int size) const;
    // A terminated text in the data, or null.
    const char* ReadString() const;
    // In place, also null for a text at an address its units may not lie at.
    const char* ReadStringInplace(uint32_t* length) const;
    int ReadString16(uint16_t* buffer, int size) const;
    const uint16_t* ReadString16() const;
    const uint16_t* ReadString16Inplace(uint32_t* length) const;
    int ReadWChars(uint16_t* buffer, int size) const;
    // The record at the position when the offset array lists it (an empty
    // binder reference needs no entry with nullMetaData false), else null.
    const flat_zqbinder_object* ReadObject(bool nullMetaData) const;
    // Empty on failure.
    PCBinder_SP<PCBinder> ReadBinder() const;
    // The descriptor (still the parcel's), or BAD_TYPE.
    int ReadFileDescriptor() const;

    // Adopts a buffer lent by the driver. Object offsets that are not
    // aligned, overlap the one before or leave the data end the list there
    // (and set BAD_VALUE as the parcel's error); a buffer at an address no
    // record may lie at keeps none.
    void ipcSetDataReference(const uint8_t* data, uint32_t size, const uint32_t* objects, uint32_t count,
                             PTReleaseFunction release, void* cookie, bool encrypted, bool sharedMem);
    void releaseObjects();
    void acquireObjects() {}
    // Drops length bytes at start, moving the rest down.
    int remove(uint32_t start, uint32_t length);
    void scanForFds() const;
    int growData(uint32_t length);
    int continueWrite(uint32_t desired);

    // Sending a large parcel: a new region of size bytes (its descriptor,
    // or the negative errno), attached to this header parcel.
    int createShmMemory(uint32_t size);
    // The source's data into the region, which is then sealed.
    int ipcCopyToMemoryBase(PCParcel* source);
    // The source's objects as Int32 offset and record; descriptors stay the
    // source's.
    int ipcCopyFlatObjects(PCParcel* source);
    // Receiving: a header parcel becomes a private copy of its region's
    // data with the translated records placed at their offsets.
    int ReadSharedMemory();
    // Makes the parcel go encrypted; false (and not requested) without a
    // shared key.
    bool SetSecure();
    int EncryptParcel();
    // Checks the tag, decrypts and places the records; DECRYPTION_ERROR
    // (queued) when the tag or the plain text fails.
    int DecryptParcel();
    // What a received parcel needs before it is read: region, then
    // decryption. The parcel's error is set on failure.
    int ipcUnpackReceived();

    static int flatten_binder(const PCBinder_SP<PCBinder>& binder, PCParcel* parcel);
    static int unflatten_binder(const PCParcel& parcel, PCBinder_SP<PCBinder>* out);

private:
    void initState();
    void freeDataNoInit();
    // Gives back or frees the buffers without closing their descriptors,
    // then takes over other's buffers (other becomes empty).
    void takeBuffers(PCParcel& other);
    // The Int32 before each object, checked to name disjoint whole records
    // in ascending order inside a plain text of size bytes.
    int statedOffsets(uint32_t size, uint32_t first, uint32_t* out) const;
    // A copy of size bytes from plain with the records of this parcel's
    // objects from index first on placed at offsets.
    int placeRecords(PCParcel& into, const uint8_t* plain, uint32_t size, uint32_t first,
                     const uint32_t* offsets) const;
    // The records alone, into a copy that holds the plain data already.
    int placeObjects(PCParcel& into, uint32_t first, const uint32_t* offsets) const;
    const flat_zqbinder_object* objectAt(uint32_t index) const;
    template <typename T>
    int writeValue(T value);
    template <typename T>
    int readValue(T* value) const;
    // A stored length, then that many units and a 0 unit, in place.
    template <typename Unit>
    const Unit* readTextInplace(uint32_t* length) const;

    void* m_shmBase;
    int m_error;
    uint8_t* m_data;
    uint32_t m_dataSize;
    uint32_t m_dataCapacity;
    mutable uint32_t m_dataPosition;
    uint32_t* m_objects;
    uint32_t m_objectCount;
    uint32_t m_objectCapacity;
    mutable uint32_t m_nextObjectHint;
    mutable bool m_fdsKnown;
    mutable bool m_hasFds;
    PTReleaseFunction m_releaseFunction;
    void* m_releaseCookie;
    uint32_t m_shmSize;
    uint32_t m_shmFlag;
    bool m_sharedMem;
    bool m_encrypted;
    uint32_t m_asyncFlag;
    bool m_encryptRequested;
    PCMemoryBase* m_shmMemory;
    PCCryptography* m_cryptography;
};

}  // namespace QZR0400

#endif
