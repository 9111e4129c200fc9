#include "WriterEssenceLayout.h"

#include "WriterError.h"

namespace Orvane::Mxf {

WriterEssenceLayout WriterLayoutOf(EssenceKind kind)
{
    WriterEssenceLayout layout;
    switch (kind) {
    case EssenceKind::Jpeg2000:
        layout.elementKey = Uls::JPEG2000_ESSENCE;
        layout.dataDefinition = Uls::DATA_DEF_PICTURE;
        layout.trackName = "Picture Track";
        layout.filePackageName = "File Package: SMPTE 429-4 frame wrapping of JPEG 2000 codestreams";
        return layout;
    case EssenceKind::Jpeg2000Stereo:
        layout.elementKey = Uls::STEREO_LEFT_ESSENCE;
        layout.rightElementKey = Uls::STEREO_RIGHT_ESSENCE;
        layout.dataDefinition = Uls::DATA_DEF_PICTURE;
        layout.trackName = "Picture Track";
        layout.filePackageName = "File Package: SMPTE 429-10 frame wrapping of stereoscopic JPEG 2000 codestreams";
        return layout;
    case EssenceKind::Pcm24b48k:
    case EssenceKind::Pcm24b96k:
        layout.elementKey = Uls::WAVE_ESSENCE;
        layout.dataDefinition = Uls::DATA_DEF_SOUND;
        layout.trackName = "Sound Track";
        layout.filePackageName = "File Package: SMPTE 382M frame wrapping of wave audio";
        return layout;
    case EssenceKind::TimedText:
        layout.elementKey = Uls::TIMED_TEXT_ESSENCE;
        layout.dataDefinition = Uls::DATA_DEF_DATA;
        layout.trackName = "Timed Text Track";
        layout.filePackageName = "File Package: SMPTE 429-5 clip wrapping of D-Cinema Timed Text data";
        return layout;
    case EssenceKind::Atmos:
    case EssenceKind::DCinemaData:
        layout.elementKey = Uls::DC_DATA_ESSENCE;
        layout.dataDefinition = Uls::DATA_DEF_DATA;
        layout.trackName = "Data Track";
        layout.filePackageName = "File Package: SMPTE 429-14 frame wrapping of D-Cinema data";
        return layout;
    case EssenceKind::Mpeg2:
        ThrowWriterError(ResultCode::Unsupported, "MPEG-2 track files are not written");
    case EssenceKind::Unknown:
        break;
    }
    ThrowWriterError(ResultCode::Unsupported, "Unknown essence kind");
}

} // namespace Orvane::Mxf
