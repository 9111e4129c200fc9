/*
 * Checks the two classifiers of essence detection. DetectLabelSet maps an operational pattern UL
 * to the SMPTE, Interop or Unknown label set. DetectEssenceKind derives the essence kind from a
 * HeaderMetadata model built in memory. The kind tests start from one descriptor linked to a
 * picture track, then vary one thing at a time: the descriptor type, the coding label, the sample
 * and audio rates, and the sub-descriptor keys. Each expectation therefore isolates the field that
 * decides it.
 */
#include "Mxf/EssenceDetection.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace Orvane::Mxf;

namespace {

TEST(EssenceDetection, LabelSetFromOperationalPattern)
{
    // Only byte 13 differs from the SMPTE OP-Atom label, so the qualified case shows that
    // label-set detection ignores that byte.
    Ul qualified = Uls::OP_ATOM_SMPTE;
    qualified.bytes[13] = 0x03;  // multi-track, multi-source qualifiers
    struct Case {
        Ul pattern;
        LabelSet labels;
    };
    for (const Case& c : {Case{Uls::OP_ATOM_SMPTE, LabelSet::Smpte}, Case{Uls::OP_ATOM_INTEROP, LabelSet::Interop},
                          Case{qualified, LabelSet::Smpte}, Case{Uls::OP_1A, LabelSet::Unknown}, Case{Ul{}, LabelSet::Unknown}})
        EXPECT_EQ(DetectLabelSet(c.pattern), c.labels) << c.pattern.ToString();
}

TEST(EssenceDetection, KindFromDescriptor)
{
    using Type = EssenceDescriptor::Type;
    // Builds a descriptor of the given type whose linkedTrackId 2 names the only track of the
    // source package; the track edit rate and the descriptor sample rate are both 24/1, the
    // baseline from which the stereo cases depart.
    auto make = [](Type type) {
        HeaderMetadata metadata;
        metadata.descriptor.emplace();
        metadata.descriptor->type = type;
        metadata.sourcePackage.emplace();
        Track track;
        track.trackId = 2;
        track.editRate = {24, 1};
        track.sequence.dataDefinition = Uls::DATA_DEF_PICTURE;
        metadata.sourcePackage->tracks.push_back(track);
        metadata.descriptor->linkedTrackId = 2;
        metadata.descriptor->sampleRate = {24, 1};
        return metadata;
    };
    HeaderMetadata none;
    EXPECT_EQ(DetectEssenceKind(none), EssenceKind::Unknown);

    HeaderMetadata picture = make(Type::Rgba);
    picture.descriptor->pictureEssenceCoding = Uls::JPEG2000_CODING;
    EXPECT_EQ(DetectEssenceKind(picture), EssenceKind::Jpeg2000);
    // A sample rate of 48/1 is twice the 24/1 edit rate, and that alone makes the picture
    // stereoscopic.
    picture.descriptor->sampleRate = {48, 1};
    EXPECT_EQ(DetectEssenceKind(picture), EssenceKind::Jpeg2000Stereo);
    picture.descriptor->sampleRate = {24, 1};
    // With the rate back at 24/1, the stereoscopic sub-descriptor key is the second route to the
    // stereo kind.
    picture.otherSubDescriptors.push_back(OtherSubDescriptor{});
    picture.otherSubDescriptors.back().setKey = Uls::STEREOSCOPIC_SUB_DESCRIPTOR;
    EXPECT_EQ(DetectEssenceKind(picture), EssenceKind::Jpeg2000Stereo);

    HeaderMetadata unknownPicture = make(Type::Cdci);
    EXPECT_EQ(DetectEssenceKind(unknownPicture), EssenceKind::Unknown);
    unknownPicture.descriptor->pictureEssenceCoding = Uls::MPEG2_CODING;
    // Changing byte 13 of the coding label still yields Mpeg2, so that byte takes no part in the
    // match.
    unknownPicture.descriptor->pictureEssenceCoding.bytes[13] = 0x01;
    EXPECT_EQ(DetectEssenceKind(unknownPicture), EssenceKind::Mpeg2);

    HeaderMetadata sound = make(Type::WaveAudio);
    sound.descriptor->audioSamplingRate = {48000, 1};
    EXPECT_EQ(DetectEssenceKind(sound), EssenceKind::Pcm24b48k);
    sound.descriptor->audioSamplingRate = {96000, 1};
    EXPECT_EQ(DetectEssenceKind(sound), EssenceKind::Pcm24b96k);
    // Rates a model built in memory may hold: no division fault, no overflow.
    sound.descriptor->audioSamplingRate = {INT32_MIN, -1};
    EXPECT_EQ(DetectEssenceKind(sound), EssenceKind::Pcm24b48k);
    // Extreme picture rates must not read as a doubled rate; clearing the sub-descriptor leaves
    // only the rates to decide, and the result is plain Jpeg2000.
    picture.descriptor->sampleRate = {INT32_MIN, 1};
    picture.sourcePackage->tracks[0].editRate = {INT32_MIN, 1};
    picture.otherSubDescriptors.clear();
    EXPECT_EQ(DetectEssenceKind(picture), EssenceKind::Jpeg2000);

    EXPECT_EQ(DetectEssenceKind(make(Type::TimedText)), EssenceKind::TimedText);
    EXPECT_EQ(DetectEssenceKind(make(Type::DCData)), EssenceKind::DCinemaData);
    // Atmos: Dolby's sub-descriptor, or the one earlier files of this library carried.
    for (const Ul& key : {Uls::ATMOS_SUB_DESCRIPTOR, Uls::LEGACY_ATMOS_SUB_DESCRIPTOR}) {
        HeaderMetadata atmos = make(Type::DCData);
        atmos.otherSubDescriptors.push_back(OtherSubDescriptor{});
        atmos.otherSubDescriptors.back().setKey = key;
        EXPECT_EQ(DetectEssenceKind(atmos), EssenceKind::Atmos) << key.ToString();
    }
    // A descriptor of type Other counts as DCinemaData only when its essence container is the
    // private D-Cinema data label, as the next two checks show.
    HeaderMetadata privateData = make(Type::Other);
    privateData.descriptor->essenceContainer = Uls::PRIVATE_DC_DATA_CONTAINER;
    EXPECT_EQ(DetectEssenceKind(privateData), EssenceKind::DCinemaData);
    EXPECT_EQ(DetectEssenceKind(make(Type::Other)), EssenceKind::Unknown);
}

} // namespace
