// The child lists of every container, in one place: which boxes each
// container reads, in which order they are matched and how many of each it
// takes. Built on first use and read-only afterwards, so parses on several
// threads share them. Any box type not named here is skipped where it occurs.
#include "FragmentBoxes.h"
#include "MovieBoxes.h"
#include "ProtectionBoxes.h"
#include "SampleEntries.h"
#include "VendorBoxes.h"

namespace quorvex {
namespace containerlib {
namespace mp4parser {

const BoxReadHandlerList& MovieBox::childHandlers() {
    static const BoxReadHandlerList list = {
        standard<MovieHeaderBox>(EXACTLY_ONE),
        standard<TrackBox>(ONE_OR_MORE),
        standard<MovieExtendsBox>(AT_MOST_ONE),
        handler<DualBoxReadHandler, ProtectionSystemSpecificHeaderBox>(ANY_NUMBER),
    };
    return list;
}

const BoxReadHandlerList& TrackBox::childHandlers() {
    static const BoxReadHandlerList list = {standard<TrackHeaderBox>(EXACTLY_ONE),
                                            standard<MediaBox>(EXACTLY_ONE)};
    return list;
}

const BoxReadHandlerList& MediaBox::childHandlers() {
    static const BoxReadHandlerList list = {standard<MediaHeaderBox>(EXACTLY_ONE),
                                            standard<HandlerBox>(EXACTLY_ONE),
                                            standard<MediaInformationBox>(EXACTLY_ONE)};
    return list;
}

const BoxReadHandlerList& MediaInformationBox::childHandlers() {
    static const BoxReadHandlerList list = {
        standard<VideoMediaHeaderBox>(AT_MOST_ONE), standard<SoundMediaHeaderBox>(AT_MOST_ONE),
        standard<DataInformationBox>(EXACTLY_ONE), standard<SampleTableBox>(EXACTLY_ONE)};
    return list;
}

const BoxReadHandlerList& DataInformationBox::childHandlers() {
    static const BoxReadHandlerList list = {standard<DataReferenceBox>(EXACTLY_ONE)};
    return list;
}

const BoxReadHandlerList& DataReferenceBox::childHandlers() {
    static const BoxReadHandlerList list = {standard<DataEntryUrlBox>(ANY_NUMBER),
                                            standard<DataEntryUrnBox>(ANY_NUMBER)};
    return list;
}

const BoxReadHandlerList& SampleTableBox::childHandlers() {
    static const BoxReadHandlerList list = {
        standard<SampleDescriptionBox>(EXACTLY_ONE),     standard<TimeToSampleBox>(EXACTLY_ONE),
        standard<CompositionOffsetBox>(AT_MOST_ONE),     standard<SampleSizeBox>(AT_MOST_ONE),
        standard<SampleToChunkBox>(EXACTLY_ONE),         standard<ChunkOffsetBox>(AT_MOST_ONE),
        standard<SampleGroupDescriptionBox>(AT_MOST_ONE)};
    return list;
}

const BoxReadHandlerList& SampleDescriptionBox::visualHandlers() {
    static const BoxReadHandlerList list = {handler<SampleEntryReadHandler, VisualSampleEntry>(ONE_OR_MORE)};
    return list;
}

const BoxReadHandlerList& SampleDescriptionBox::audioHandlers() {
    static const BoxReadHandlerList list = {handler<SampleEntryReadHandler, AudioSampleEntry>(ONE_OR_MORE)};
    return list;
}

const BoxReadHandlerList& VisualSampleEntry::childHandlers() {
    static const BoxReadHandlerList list = {
        standard<PixelAspectRatioBox>(AT_MOST_ONE), standard<AVCConfigurationBox>(AT_MOST_ONE),
        standard<MVCConfigurationBox>(AT_MOST_ONE), standard<ESDBox>(AT_MOST_ONE),
        standard<ProtectionSchemeInfoBox>(ANY_NUMBER)};
    return list;
}

const BoxReadHandlerList& AudioSampleEntry::childHandlers() {
    static const BoxReadHandlerList list = {standard<ESDBox>(AT_MOST_ONE),
                                            standard<OggVorbisSpecificInfo>(AT_MOST_ONE),
                                            standard<ProtectionSchemeInfoBox>(ANY_NUMBER)};
    return list;
}

const DescReadHandlerList& ESDBox::descriptorHandlers() {
    static const DescReadHandlerList list = {
        std::make_shared<StandardDescReadHandler<ES_Descriptor>>(EXACTLY_ONE)};
    return list;
}

const DescReadHandlerList& ES_Descriptor::descriptorHandlers() {
    static const DescReadHandlerList list = {
        std::make_shared<StandardDescReadHandler<DecoderConfigDescriptor>>(EXACTLY_ONE)};
    return list;
}

const DescReadHandlerList& DecoderConfigDescriptor::descriptorHandlers() {
    static const DescReadHandlerList list = {
        std::make_shared<StandardDescReadHandler<DecoderSpecificInfo>>(AT_MOST_ONE)};
    return list;
}

const BoxReadHandlerList& ProtectionSchemeInfoBox::childHandlers() {
    static const BoxReadHandlerList list = {standard<OriginalFormatBox>(EXACTLY_ONE),
                                            standard<SchemeTypeBox>(AT_MOST_ONE),
                                            standard<SchemeInformationBox>(AT_MOST_ONE)};
    return list;
}

const BoxReadHandlerList& SchemeInformationBox::childHandlers() {
    static const BoxReadHandlerList list = {handler<DualBoxReadHandler, TrackEncryptionBox>(AT_MOST_ONE)};
    return list;
}

const BoxReadHandlerList& MovieExtendsBox::childHandlers() {
    static const BoxReadHandlerList list = {standard<MovieExtendsHeaderBox>(AT_MOST_ONE),
                                            standard<TrackExtendsBox>(ONE_OR_MORE)};
    return list;
}

const BoxReadHandlerList& MovieFragmentBox::childHandlers() {
    static const BoxReadHandlerList list = {standard<MovieFragmentHeaderBox>(EXACTLY_ONE),
                                            standard<TrackFragmentBox>(ANY_NUMBER)};
    return list;
}

const BoxReadHandlerList& TrackFragmentBox::childHandlers() {
    static const BoxReadHandlerList list = {
        standard<TrackFragmentHeaderBox>(EXACTLY_ONE), standard<TrackRunBox>(ANY_NUMBER),
        handler<DualBoxReadHandler, SampleEncryptionBox>(AT_MOST_ONE),
        standard<DisposableSamplesBox>(ANY_NUMBER), standard<SampleToGroupBox>(ANY_NUMBER)};
    return list;
}

const BoxReadHandlerList& MovieFragmentRandomAccessBox::childHandlers() {
    static const BoxReadHandlerList list = {standard<TrackFragmentRandomAccessBox>(ANY_NUMBER),
                                            standard<MovieFragmentRandomAccessOffsetBox>(EXACTLY_ONE)};
    return list;
}

const BoxReadHandlerList& QuorvexIndexBox::childHandlers() {
    static const BoxReadHandlerList list = {
        handler<ExtendedBoxReadHandler, QuorvexTrackIndexBox>(ONE_OR_MORE)};
    return list;
}

const BoxReadHandlerList& QuorvexTrackIndexBox::childHandlers() {
    static const BoxReadHandlerList list = {standard<TrackFragmentRandomAccessBox>(EXACTLY_ONE)};
    return list;
}

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex
