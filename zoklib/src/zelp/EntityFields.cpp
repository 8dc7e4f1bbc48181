#include "EntityFields.h"

namespace quorvex {
namespace zelp {

namespace {
// Accepts any content, so that only the element's presence counts.
class FlagEntity : public archiving::Entity {
public:
    FlagEntity(const std::string& prefix, const std::string& name) : Entity(prefix, name) {}
    bool deserialize(archiving::InputArchive&) override { return true; }
    void serialize(archiving::OutputArchive&) const override {}
};
}  // namespace

bool readFlag(archiving::InputArchive& archive, const std::string& prefix, const std::string& name) {
    FlagEntity flag(prefix, name);
    return archive.readRecord(flag);
}

void writeFlag(archiving::OutputArchive& archive, const std::string& prefix, const std::string& name,
               bool set) {
    if (set) archive.writeRecord(FlagEntity(prefix, name));
}

}  // namespace zelp
}  // namespace quorvex
