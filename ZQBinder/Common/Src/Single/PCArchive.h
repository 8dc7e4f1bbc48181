#ifndef ZQBINDER_PCARCHIVE_H
#define ZQBINDER_PCARCHIVE_H

#include "PCParcel.h"

namespace QZR0400 {

class PCArchive;

// An object that can travel with an event: it writes itself into an
// archive's parcel and reads itself back.
class PISerializable {
public:
    virtual ~PISerializable() {}
    virtual int Serialize(PCArchive& archive) = 0;
    virtual int Deserialize(PCArchive& archive) = 0;
};

class PCArchive {
public:
    PCArchive() : valid(true) {}
    // Serializes the object into the archive.
    explicit PCArchive(PISerializable* object);
    ~PCArchive() { valid = false; }
    PCArchive(const PCArchive&) = delete;
    PCArchive& operator=(const PCArchive&) = delete;
    // Deserializes the object from the archive's beginning; its result.
    int LoadObject(PISerializable* object);

    PCParcel parcel;
    bool valid;
};

}  // namespace QZR0400

#endif
