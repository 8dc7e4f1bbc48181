#include "ProtectionBoxes.h"

namespace quorvex {
namespace containerlib {
namespace mp4parser {

bool ProtectionSchemeInfoBox::readSpecifics(Reader& reader, Context& context) {
    return readBoxes(context, childHandlers(), children_, reader);
}

bool OriginalFormatBox::readSpecifics(Reader& reader, Context& context) {
    if (!reader.readBits(data_format_, 32)) return false;
    if (context.currentTrack) context.currentTrack->sampleEntryType = data_format_;
    return true;
}

bool SchemeTypeBox::readSpecifics(Reader& reader, Context& context) {
    reader.readBits(scheme_type_, 32);
    reader.readBits(scheme_version_, 32);
    if (!reader.good()) return false;
    if (context.currentTrack) context.currentTrack->schemeType = scheme_type_;
    return true;
}

void SchemeTypeBox::dumpSpecifics(Dumper& dumper) const {
    dumper.fourCCField("scheme_type_", scheme_type_);
    dumper.field("scheme_version_", scheme_version_);
}

bool SchemeInformationBox::readSpecifics(Reader& reader, Context& context) {
    return readBoxes(context, childHandlers(), children_, reader);
}

bool TrackEncryptionBox::readSpecifics(Reader& reader, Context& context) {
    reader.readBits(default_AlgorithmID_, 24);
    reader.readBits(default_IV_size_, 8);
    reader.readBytes(default_KID_);
    if (!reader.good()) return false;
    if (context.currentTrack && context.isSchemeSupported(context.currentTrack->schemeType)) {
        context.defaultIsEncrypted = default_AlgorithmID_;
        context.defaultIvSize = default_IV_size_;
    }
    return true;
}

void TrackEncryptionBox::dumpSpecifics(Dumper& dumper) const {
    dumper.field("default_AlgorithmID_", default_AlgorithmID_);
    dumper.field("default_IV_size_", default_IV_size_);
    dumper.uuidField("default_KID_", default_KID_.data());
}

bool SampleEncryptionBox::readSpecifics(Reader& reader, Context& context) {
    if (!context.currentTrackFragment) return false;
    TrackFragmentContext& fragment = *context.currentTrackFragment;
    AlgorithmID_ = context.defaultIsEncrypted;
    IV_size_ = context.defaultIvSize;
    if (flags_ & 0x000001) {
        reader.readBits(AlgorithmID_, 24);
        reader.readBits(IV_size_, 8);
        reader.readBytes(KID_);
    }
    reader.readBits(sample_count_, 32);
    if (!reader.good()) return false;
    fragment.algorithmId = AlgorithmID_;
    if (AlgorithmID_ == 0) return true;
    if (IV_size_ != 8 && IV_size_ != 16) return false;
    // Every sample carries at least its vector.
    if (sample_count_ > reader.available() / IV_size_) return false;
    fragment.drmInfo.reserve(fragment.drmInfo.size() + sample_count_);
    for (uint32_t i = 0; i < sample_count_; ++i) {
        TrackFragmentContext::DrmInfoEntry info;
        info.ivOffset = static_cast<uint32_t>(fragment.ivData.size());
        info.ivSize = IV_size_;
        fragment.ivData.resize(fragment.ivData.size() + IV_size_);
        if (!reader.readBytes(fragment.ivData, info.ivOffset, IV_size_)) return false;
        info.firstSubsample = static_cast<uint32_t>(fragment.encryptionMap.size());
        if (flags_ & 0x000002) {
            uint16_t subsamples = 0;
            if (!reader.readBits(subsamples, 16)) return false;
            for (uint16_t j = 0; j < subsamples; ++j) {
                TrackFragmentContext::EncryptionMapEntry entry;
                reader.readBits(entry.bytesOfClearData, 16);
                reader.readBits(entry.bytesOfEncryptedData, 32);
                if (!reader.good()) return false;
                fragment.encryptionMap.push_back(entry);
            }
            info.subsampleCount = subsamples;
        }
        fragment.drmInfo.push_back(info);
    }
    return reader.good();
}

void SampleEncryptionBox::dumpSpecifics(Dumper& dumper) const {
    if (flags_ & 0x000001) {
        dumper.field("AlgorithmID_", AlgorithmID_);
        dumper.field("IV_size_", IV_size_);
        dumper.uuidField("KID_", KID_.data());
    }
    dumper.field("sample_count_", sample_count_);
}

bool ProtectionSystemSpecificHeaderBox::readSpecifics(Reader& reader, Context& context) {
    reader.readBytes(systemID_);
    reader.readBits(dataSize_, 32);
    if (!reader.good() || dataSize_ > reader.available()) return false;
    std::vector<uint8_t> data(dataSize_);
    if (!reader.readBytes(data)) return false;
    context.protectionSystemHeader(systemID_, data);
    return true;
}

void ProtectionSystemSpecificHeaderBox::dumpSpecifics(Dumper& dumper) const {
    dumper.uuidField("systemID_", systemID_.data());
    dumper.field("dataSize_", dataSize_);
}

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex
