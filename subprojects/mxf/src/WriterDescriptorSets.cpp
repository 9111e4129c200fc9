/*
 * Turns the header-metadata model's essence descriptor and its sub-descriptors into local sets for
 * writing. WriterDescriptorSets gathers the sub-descriptor ids, builds a set for each id whose
 * sub-descriptor exists, then builds the descriptor set referring only to those ids. The
 * descriptor set comes first, followed by the sub-descriptor sets. Every set is started by
 * _StartSet, gets its type's properties, and ends with the source's otherProperties, which
 * _AddOtherProperties carries over.
 */
#include "WriterDescriptorSets.h"

#include "WriterValues.h"
#include "WriterError.h"
#include "WriterLocalSet.h"
#include "WriterStaticTags.h"

#include "Mxf/Ul.h"

namespace Orvane::Mxf {

namespace {

// Instance and generation UID, then the caller's properties, then those the model kept as found.
LocalSet _StartSet(const Ul& key, const MetadataSet& source)
{
    LocalSet set;
    set.key = key;
    // The instance UID is always the first property; the generation UID follows only when the
    // source has one.
    WriterAddStatic(set, 0x3c0a, WriterId(source.instanceUid));
    if (source.generationUid)
        WriterAddStatic(set, 0x0102, WriterId(*source.generationUid));
    return set;
}

void _AddOtherProperties(LocalSet& set, const MetadataSet& source)
{
    for (const RawProperty& property : source.otherProperties) {
        // Tag 0 and tags from 0x8000 up are not kept by number. They are re-added by their UL
        // through WriterAddDynamic, so without a UL there is no way to add them.
        if (property.localTag >= 0x8000 || property.localTag == 0) {
            if (property.ul.IsNil())
                continue; // a dynamic tag the source's primer did not explain cannot be carried over
            WriterAddDynamic(set, property.ul, property.value);
            continue;
        }
        // A static tag keeps its number. Its UL comes from the property or, failing that, from the
        // static tag table, so the primer can still name it.
        Ul ul = property.ul;
        if (ul.IsNil()) {
            const Ul* known = WriterStaticTagUl(property.localTag);
            if (!known)
                continue; // nothing to put in the primer for it
            ul = *known;
        }
        // This bypasses WriterAddStatic and pushes the property with its tag, UL and raw value
        // unchanged.
        set.properties.push_back(RawProperty{property.localTag, ul, property.value});
    }
}

Ul _DescriptorKey(const EssenceDescriptor& descriptor)
{
    // An explicit set key always wins. Otherwise the key follows the descriptor type, and an Other
    // descriptor without a key is refused.
    if (!descriptor.setKey.IsNil())
        return descriptor.setKey;
    switch (descriptor.type) {
    case EssenceDescriptor::Type::Rgba: return Uls::RGBA_DESCRIPTOR;
    case EssenceDescriptor::Type::Cdci: return Uls::CDCI_DESCRIPTOR;
    case EssenceDescriptor::Type::Mpeg2Video: return Uls::MPEG2_VIDEO_DESCRIPTOR;
    case EssenceDescriptor::Type::WaveAudio: return Uls::WAVE_AUDIO_DESCRIPTOR;
    case EssenceDescriptor::Type::GenericSound: return Uls::GENERIC_SOUND_DESCRIPTOR;
    case EssenceDescriptor::Type::TimedText: return Uls::TIMED_TEXT_DESCRIPTOR;
    case EssenceDescriptor::Type::DCData: return Uls::DC_DATA_DESCRIPTOR;
    case EssenceDescriptor::Type::Other: break;
    }
    ThrowWriterError(ResultCode::InvalidParameter, "Essence descriptor without a set key");
}

// Listed ids come first, in their order. Then any JPEG 2000, timed-text resource or other
// sub-descriptor the list lacks is appended once. Example: listed {A}, a JPEG 2000 sub-descriptor
// B and a resource A give {A, B}.
std::vector<Uid> _SubDescriptorIds(const HeaderMetadata& metadata)
{
    std::vector<Uid> ids = metadata.descriptor->subDescriptors;
    auto addMissing = [&ids](const Uid& id) {
        for (const Uid& known : ids) {
            if (known == id)
                return;
        }
        ids.push_back(id);
    };
    if (metadata.jpeg2000SubDescriptor)
        addMissing(metadata.jpeg2000SubDescriptor->instanceUid);
    for (const auto& resource : metadata.timedTextResources)
        addMissing(resource.instanceUid);
    for (const auto& other : metadata.otherSubDescriptors)
        addMissing(other.instanceUid);
    return ids;
}

LocalSet _EssenceDescriptorSet(const EssenceDescriptor& descriptor, const std::vector<Uid>& subDescriptors)
{
    LocalSet set = _StartSet(_DescriptorKey(descriptor), descriptor);
    // The sub-descriptor reference property is left out entirely when there is nothing to refer
    // to.
    if (!subDescriptors.empty())
        WriterAddDynamic(set, Uls::PROP_SUB_DESCRIPTORS, WriterIdBatch(subDescriptors));
    WriterAddStatic(set, 0x3006, WriterU32(descriptor.linkedTrackId));
    WriterAddStatic(set, 0x3001, WriterRational(descriptor.sampleRate));
    WriterAddStatic(set, 0x3002, WriterU64(static_cast<std::uint64_t>(descriptor.containerDuration)));
    WriterAddStatic(set, 0x3004, WriterLabel(descriptor.essenceContainer));
    if (descriptor.codec)
        WriterAddStatic(set, 0x3005, WriterLabel(*descriptor.codec));
    // Picture properties are written only for picture descriptors, and sound properties only for
    // sound descriptors. Optional fields are written only when present.
    if (descriptor.IsPicture()) {
        if (descriptor.frameLayout)
            WriterAddStatic(set, 0x320c, WriterU8(*descriptor.frameLayout));
        WriterAddStatic(set, 0x3203, WriterU32(descriptor.storedWidth));
        WriterAddStatic(set, 0x3202, WriterU32(descriptor.storedHeight));
        WriterAddStatic(set, 0x320e, WriterRational(descriptor.aspectRatio));
        if (!descriptor.pictureEssenceCoding.IsNil())
            WriterAddStatic(set, 0x3201, WriterLabel(descriptor.pictureEssenceCoding));
    }
    if (descriptor.IsSound()) {
        WriterAddStatic(set, 0x3d03, WriterRational(descriptor.audioSamplingRate));
        // The property is written only when the optional is set, and then as 1 or 0 from its
        // value.
        if (descriptor.locked)
            WriterAddStatic(set, 0x3d02, WriterU8(*descriptor.locked ? 1 : 0));
        WriterAddStatic(set, 0x3d07, WriterU32(descriptor.channelCount));
        WriterAddStatic(set, 0x3d01, WriterU32(descriptor.quantizationBits));
        WriterAddStatic(set, 0x3d0a, WriterU16(descriptor.blockAlign));
        WriterAddStatic(set, 0x3d09, WriterU32(descriptor.averageBytesPerSecond));
        if (descriptor.channelAssignment)
            WriterAddStatic(set, 0x3d32, WriterLabel(*descriptor.channelAssignment));
    }
    if (descriptor.type == EssenceDescriptor::Type::DCData && descriptor.dataEssenceCoding)
        WriterAddStatic(set, 0x3e01, WriterLabel(*descriptor.dataEssenceCoding));
    // Timed-text descriptors carry their resource id, encoding and namespace under dynamic ULs.
    // The language tag list is added only when present.
    if (descriptor.type == EssenceDescriptor::Type::TimedText) {
        WriterAddDynamic(set, Uls::PROP_RESOURCE_ID, WriterId(descriptor.resourceId));
        WriterAddDynamic(set, Uls::PROP_UCS_ENCODING, WriterText(descriptor.ucsEncoding));
        WriterAddDynamic(set, Uls::PROP_NAMESPACE_URI, WriterText(descriptor.namespaceUri));
        if (descriptor.rfc5646LanguageTagList)
            WriterAddDynamic(set, Uls::PROP_RFC5646_LANGUAGE_TAG_LIST, WriterText(*descriptor.rfc5646LanguageTagList));
    }
    _AddOtherProperties(set, descriptor);
    return set;
}

LocalSet _Jpeg2000Set(const Jpeg2000SubDescriptor& sub)
{
    LocalSet set = _StartSet(Uls::JPEG2000_SUB_DESCRIPTOR, sub);
    // All JPEG 2000 properties are dynamic. The three byte-string properties below are omitted
    // when empty rather than written with zero length.
    WriterAddDynamic(set, Uls::PROP_J2K_RSIZE, WriterU16(sub.rsize));
    WriterAddDynamic(set, Uls::PROP_J2K_XSIZE, WriterU32(sub.xsize));
    WriterAddDynamic(set, Uls::PROP_J2K_YSIZE, WriterU32(sub.ysize));
    WriterAddDynamic(set, Uls::PROP_J2K_XOSIZE, WriterU32(sub.xOsize));
    WriterAddDynamic(set, Uls::PROP_J2K_YOSIZE, WriterU32(sub.yOsize));
    WriterAddDynamic(set, Uls::PROP_J2K_XTSIZE, WriterU32(sub.xTsize));
    WriterAddDynamic(set, Uls::PROP_J2K_YTSIZE, WriterU32(sub.yTsize));
    WriterAddDynamic(set, Uls::PROP_J2K_XTOSIZE, WriterU32(sub.xTOsize));
    WriterAddDynamic(set, Uls::PROP_J2K_YTOSIZE, WriterU32(sub.yTOsize));
    WriterAddDynamic(set, Uls::PROP_J2K_CSIZE, WriterU16(sub.csize));
    if (!sub.pictureComponentSizing.empty())
        WriterAddDynamic(set, Uls::PROP_J2K_PICTURE_COMPONENT_SIZING, sub.pictureComponentSizing);
    if (!sub.codingStyleDefault.empty())
        WriterAddDynamic(set, Uls::PROP_J2K_CODING_STYLE_DEFAULT, sub.codingStyleDefault);
    if (!sub.quantizationDefault.empty())
        WriterAddDynamic(set, Uls::PROP_J2K_QUANTIZATION_DEFAULT, sub.quantizationDefault);
    _AddOtherProperties(set, sub);
    return set;
}

LocalSet _TimedTextResourceSet(const TimedTextResourceSubDescriptor& sub)
{
    LocalSet set = _StartSet(Uls::TIMED_TEXT_RESOURCE_SUB_DESCRIPTOR, sub);
    WriterAddDynamic(set, Uls::PROP_ANCILLARY_RESOURCE_ID, WriterId(sub.ancillaryResourceId));
    WriterAddDynamic(set, Uls::PROP_MIME_MEDIA_TYPE, WriterText(sub.mimeMediaType));
    // When TrackFileWriter::Impl runs this, it first gives any resource with a missing, reserved
    // or duplicate stream id a free one. This value therefore names the generic-stream partition
    // that WriteAncillaryResource later opens for the resource.
    WriterAddStatic(set, 0x3f07, WriterU32(sub.essenceStreamId));
    _AddOtherProperties(set, sub);
    return set;
}

LocalSet _OtherSubDescriptorSet(const OtherSubDescriptor& sub)
{
    // Only the instance and generation UIDs and the carried-over properties are written, under the
    // sub-descriptor's own set key.
    LocalSet set = _StartSet(sub.setKey, sub);
    _AddOtherProperties(set, sub);
    return set;
}

} // namespace

std::vector<LocalSet> WriterDescriptorSets(const HeaderMetadata& metadata)
{
    // A missing descriptor is refused before any set is built.
    if (!metadata.descriptor)
        ThrowWriterError(ResultCode::InvalidParameter, "No essence descriptor to write");
    // Only sub-descriptors that exist are referenced, so the written file has no dangling link.
    std::vector<Uid> written;
    std::vector<LocalSet> subSets;
    // For each id, a JPEG 2000 match is tried first, then the timed-text resources, then the other
    // sub-descriptors, and only the first match builds a set. An id with no match gets no set and
    // is left out of the reference list.
    for (const Uid& id : _SubDescriptorIds(metadata)) {
        if (metadata.jpeg2000SubDescriptor && metadata.jpeg2000SubDescriptor->instanceUid == id) {
            subSets.push_back(_Jpeg2000Set(*metadata.jpeg2000SubDescriptor));
            written.push_back(id);
            continue;
        }
        bool found = false;
        for (const auto& resource : metadata.timedTextResources) {
            if (!found && resource.instanceUid == id) {
                subSets.push_back(_TimedTextResourceSet(resource));
                found = true;
            }
        }
        for (const auto& other : metadata.otherSubDescriptors) {
            if (!found && other.instanceUid == id) {
                subSets.push_back(_OtherSubDescriptorSet(other));
                found = true;
            }
        }
        if (found)
            written.push_back(id);
    }
    std::vector<LocalSet> sets;
    // The descriptor is built after the loop so that its sub-descriptor list holds exactly the ids
    // that produced sets, in the same order as the sets that follow it.
    sets.push_back(_EssenceDescriptorSet(*metadata.descriptor, written));
    for (LocalSet& set : subSets)
        sets.push_back(std::move(set));
    return sets;
}

} // namespace Orvane::Mxf
