#pragma once

#include <Mxf/EssenceKind.h>
#include <Mxf/HeaderMetadata.h>

#include <cstddef>

namespace Orvane::LibLocker {

// How the items of an essence kind are copied.
enum class MxfCopyLoop {
    Frames,        // one element per edit unit
    StereoFrames,  // left and right element per edit unit
    TimedText,     // the XML document, then each ancillary resource
    Refused,       // not re-wrapped
};

// The essence kinds a re-wrap handles: which files each one opens, how it checks the descriptor, the
// largest item it copies and its copy loop.

struct Jpeg2000Essence {
    static constexpr const char* DESCRIPTOR_FAILURE = "Reading J2K descriptor failed.";
    static constexpr std::size_t FRAME_CAPACITY = 0x500000;
    static constexpr MxfCopyLoop LOOP = MxfCopyLoop::Frames;
    // A stereoscopic file is left to the stereoscopic kind.
    static bool Opens(Mxf::EssenceKind kind) { return kind == Mxf::EssenceKind::Jpeg2000; }
    static bool Describes(const Mxf::EssenceDescriptor& descriptor) { return descriptor.IsPicture(); }
};

struct StereoJpeg2000Essence {
    static constexpr const char* DESCRIPTOR_FAILURE = "Reading 3D J2K descriptor failed.";
    static constexpr std::size_t FRAME_CAPACITY = 0x500000;  // each eye
    static constexpr MxfCopyLoop LOOP = MxfCopyLoop::StereoFrames;
    static bool Opens(Mxf::EssenceKind kind) { return kind == Mxf::EssenceKind::Jpeg2000Stereo; }
    static bool Describes(const Mxf::EssenceDescriptor& descriptor) { return descriptor.IsPicture(); }
};

struct PcmEssence {
    static constexpr const char* DESCRIPTOR_FAILURE = "Reading PCM descriptor failed.";
    static constexpr std::size_t FRAME_CAPACITY = 0x40000;
    static constexpr MxfCopyLoop LOOP = MxfCopyLoop::Frames;
    static bool Opens(Mxf::EssenceKind kind)
    {
        return kind == Mxf::EssenceKind::Pcm24b48k || kind == Mxf::EssenceKind::Pcm24b96k;
    }
    static bool Describes(const Mxf::EssenceDescriptor& descriptor) { return descriptor.IsSound(); }
};

struct TimedTextEssence {
    static constexpr const char* DESCRIPTOR_FAILURE = "Reading TimedText descriptor failed.";
    static constexpr std::size_t FONT_CAPACITY = 0x1400000;
    static constexpr std::size_t RESOURCE_CAPACITY = 0x200000;
    static constexpr const char* FONT_MIME_TYPE = "application/x-font-opentype";
    static constexpr MxfCopyLoop LOOP = MxfCopyLoop::TimedText;
    static bool Opens(Mxf::EssenceKind kind) { return kind == Mxf::EssenceKind::TimedText; }
    static bool Describes(const Mxf::EssenceDescriptor& descriptor)
    {
        return descriptor.type == Mxf::EssenceDescriptor::Type::TimedText;
    }
};

struct AtmosEssence {
    static constexpr const char* DESCRIPTOR_FAILURE = "Reading ATMOS descriptor failed.";
    static constexpr std::size_t FRAME_CAPACITY = 0x80000;
    static constexpr MxfCopyLoop LOOP = MxfCopyLoop::Frames;
    static bool Opens(Mxf::EssenceKind kind) { return kind == Mxf::EssenceKind::Atmos; }
    static bool Describes(const Mxf::EssenceDescriptor& descriptor)
    {
        return descriptor.type == Mxf::EssenceDescriptor::Type::DCData;
    }
};

struct Mpeg2Essence {
    static constexpr const char* DESCRIPTOR_FAILURE = "Reading MPEG descriptor failed.";
    static constexpr std::size_t FRAME_CAPACITY = 0;
    static constexpr MxfCopyLoop LOOP = MxfCopyLoop::Refused;
    static bool Opens(Mxf::EssenceKind kind) { return kind == Mxf::EssenceKind::Mpeg2; }
    static bool Describes(const Mxf::EssenceDescriptor& descriptor) { return descriptor.IsPicture(); }
};

} // namespace Orvane::LibLocker
