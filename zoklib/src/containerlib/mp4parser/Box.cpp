#include "Box.h"

#include <cstring>

namespace quorvex {
namespace containerlib {
namespace mp4parser {

bool UUID::operator==(const UuidBytes& other) const {
    return bytes.size() == other.size() && memcmp(bytes.data(), other.data(), other.size()) == 0;
}

void Box::clearSpecifics() {}
void Box::dumpSpecifics(Dumper&) const {}
Box::~Box() = default;

void Box::reset() {
    valid_ = false;
    userType_.reset();
    clearSpecifics();
}

void Box::setHeader(uint32_t boxType, uint64_t boxSize, uint64_t startOffset,
                    const std::shared_ptr<UUID>& userType) {
    reset();
    boxType_ = boxType;
    boxSize_ = boxSize;
    startOffset_ = startOffset;
    userType_ = userType;
}

bool Box::read(uint32_t boxType, uint64_t boxSize, uint64_t startOffset,
               const std::shared_ptr<UUID>& userType, Context& context, Reader& reader) {
    setHeader(boxType, boxSize, startOffset, userType);
    if (reader.good()) valid_ = readSpecifics(reader, context);
    return valid_;
}

void Box::dumpHeader(Dumper& dumper) const {
    dumper.text("===================");
    dumper.fourCCField("boxType_", boxType_);
    dumper.field("boxSize_", boxSize_);
    dumper.field("startOffset_", startOffset_);
    if (userType_ && userType_->bytes.size() == 16) dumper.uuidField("*userType_", userType_->bytes.data());
    dumper.field("valid_", valid_);
}

void Box::dump(Dumper& dumper) const {
    dumpHeader(dumper);
    dumpSpecifics(dumper);
}

bool FullBox::read(uint32_t boxType, uint64_t boxSize, uint64_t startOffset,
                   const std::shared_ptr<UUID>& userType, Context& context, Reader& reader) {
    setHeader(boxType, boxSize, startOffset, userType);
    reader.readBits(version_, 8);
    reader.readBits(flags_, 24);
    if (reader.good()) valid_ = readSpecifics(reader, context);
    return valid_;
}

void FullBox::dump(Dumper& dumper) const {
    dumpHeader(dumper);
    dumper.field("version_", version_);
    dumper.bitsField("flags_", flags_);
    dumpSpecifics(dumper);
}

bool SampleEntry::read(uint32_t boxType, uint64_t boxSize, uint64_t startOffset,
                       const std::shared_ptr<UUID>& userType, Context& context, Reader& reader) {
    setHeader(boxType, boxSize, startOffset, userType);
    reader.skip(6);
    reader.readBits(data_reference_index_, 16);
    if (reader.good()) valid_ = readSpecifics(reader, context);
    return valid_;
}

void SampleEntry::dump(Dumper& dumper) const {
    dumpHeader(dumper);
    dumper.field("data_reference_index_", data_reference_index_);
    dumpSpecifics(dumper);
}

bool UnknownBox::readSpecifics(Reader&, Context&) {
    return true;
}
void UnknownBox::dumpSpecifics(Dumper& dumper) const {
    dumper.text("*** Unknown Box ***");
}

void dumpBoxList(const BoxList& boxes, Dumper& dumper) {
    dumper.indent();
    for (const auto& box : boxes) box->dump(dumper);
    dumper.outdent();
}

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex
