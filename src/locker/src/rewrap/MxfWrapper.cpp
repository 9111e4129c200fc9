/*
 * Probes the source file's essence kind and builds the matching per-essence wrapper behind a
 * pimpl. Every public method then forwards to that wrapper. A probe that the MXF library refuses
 * surfaces as an AsdcpException through CallMxfLibrary. An unknown kind surfaces as an
 * OrvaneException. The AES key type wipes its bytes when destroyed.
 */
#include <LibLocker/MxfWrapper.h>

#include "rewrap/AsdcpException.h"
#include "rewrap/IMxfWrapper.h"
#include "rewrap/MxfEssenceKinds.h"
#include "rewrap/MxfKindWrapper.h"
#include "rewrap/MxfLibraryCall.h"

#include <CppUtils/OrvaneException.h>

#include <Mxf/EssenceProbe.h>

#include <openssl/crypto.h>

namespace Orvane::LibLocker {

// One shared default-constructed key, defined once for every caller.
const MxfWrapper::AesKey MxfWrapper::AesKey::NIL{};

MxfWrapper::AesKey::~AesKey()
{
    // OPENSSL_cleanse overwrites the key in a way the compiler may not remove, which a plain
    // memset on memory about to die does not guarantee.
    OPENSSL_cleanse(key.data(), key.size());
}

class MxfWrapper::Impl {
public:
    Impl(const std::string& sourcePath, const AesKey& sourceKey);

    std::unique_ptr<IMxfWrapper> _wrapper;

private:
    static std::unique_ptr<IMxfWrapper> _MonoOrStereoJpeg2000(const std::string& sourcePath, const AesKey& sourceKey);
};

MxfWrapper::Impl::Impl(const std::string& sourcePath, const AesKey& sourceKey)
{
    // The probe runs inside CallMxfLibrary, so a library refusal becomes an AsdcpException
    // labelled with this step.
    const Mxf::EssenceKind kind =
        CallMxfLibrary("Unable to get MXF essence", [&] { return Mxf::ProbeEssenceKind(sourcePath); });
    switch (kind) {
    case Mxf::EssenceKind::Mpeg2:
        _wrapper = std::make_unique<_MxfWrapper<Mpeg2Essence>>(sourcePath, sourceKey);
        break;
    case Mxf::EssenceKind::Jpeg2000:
        _wrapper = _MonoOrStereoJpeg2000(sourcePath, sourceKey);
        break;
    // Both PCM rates use the same PcmEssence wrapper.
    case Mxf::EssenceKind::Pcm24b48k:
    case Mxf::EssenceKind::Pcm24b96k:
        _wrapper = std::make_unique<_MxfWrapper<PcmEssence>>(sourcePath, sourceKey);
        break;
    case Mxf::EssenceKind::TimedText:
        _wrapper = std::make_unique<_MxfWrapper<TimedTextEssence>>(sourcePath, sourceKey);
        break;
    case Mxf::EssenceKind::Jpeg2000Stereo:
        _wrapper = std::make_unique<_MxfWrapper<StereoJpeg2000Essence>>(sourcePath, sourceKey);
        break;
    case Mxf::EssenceKind::Atmos:
        _wrapper = std::make_unique<_MxfWrapper<AtmosEssence>>(sourcePath, sourceKey);
        break;
    // An unlisted kind is an OrvaneException, not an AsdcpException, so _MonoOrStereoJpeg2000's
    // fallback never applies to it.
    default:
        throw CppUtils::OrvaneException("Failed since unknown essence detected.");
    }
}

// The header alone cannot tell every stereoscopic file from a mono one; when the mono wrapper refuses the
// file, it is tried as stereoscopic, and that attempt's failure is the one reported.
std::unique_ptr<IMxfWrapper> MxfWrapper::Impl::_MonoOrStereoJpeg2000(const std::string& sourcePath,
                                                                     const AesKey& sourceKey)
{
    // Only an AsdcpException from the mono wrapper leads to the stereo attempt; any other
    // exception propagates without a second try.
    try {
        return std::make_unique<_MxfWrapper<Jpeg2000Essence>>(sourcePath, sourceKey);
    } catch (const AsdcpException&) {
    }
    return std::make_unique<_MxfWrapper<StereoJpeg2000Essence>>(sourcePath, sourceKey);
}

// Every successful Impl construction leaves _wrapper non-null, because each case either assigns a
// new wrapper or throws; the forwarding methods below rely on that.
MxfWrapper::MxfWrapper(const std::string& sourcePath, const AesKey& sourceKey)
    : _impl(std::make_unique<Impl>(sourcePath, sourceKey))
{
}

// Defaulted here, where Impl is complete, because the unique_ptr to Impl needs the full type to
// delete it.
MxfWrapper::~MxfWrapper() = default;

void MxfWrapper::SetProgressCallback(MxfProgressCallback callback)
{
    _impl->_wrapper->SetProgressCallback(std::move(callback));
}

void MxfWrapper::Wrap(const std::string& destPath, const CppUtils::Uuid& assetId, const AesKey& key)
{
    _impl->_wrapper->Wrap(destPath, assetId, key);
}

std::string MxfWrapper::SourceHash() const
{
    return _impl->_wrapper->SourceHash();
}

} // namespace Orvane::LibLocker
