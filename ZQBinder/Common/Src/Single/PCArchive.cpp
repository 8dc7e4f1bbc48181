#include "PCArchive.h"

namespace QZR0400 {

PCArchive::PCArchive(PISerializable* object) : valid(true) {
    if (object) object->Serialize(*this);
}

int PCArchive::LoadObject(PISerializable* object) {
    parcel.SetDataPosition(0);
    return object->Deserialize(*this);
}

}  // namespace QZR0400
