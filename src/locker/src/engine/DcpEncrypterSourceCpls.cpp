// The CPLs are signed anew from what the source holds, so they must still be what their packing lists
// describe: each is checked on the very bytes that are then parsed, before anything is written or signed.
// And they must be CPLs that can be written and signed again, with every track they play kept encrypted and
// named, which is known before the first track file is re-wrapped.
#include "engine/DcpEncrypterImpl.h"
#include "engine/SourceCplChecks.h"

#include "rewrap/StreamSha1.h"

#include <CppUtils/OrvaneException.h>

namespace Orvane::LibLocker {

void DcpEncrypter::Impl::_CheckSourceCpl(const Dcp& dcp, const Uuid& id, const std::vector<std::uint8_t>& bytes)
{
    // The CPL's packing list entry, as for every other file; an entry without a hash is not checked.
    const AssetFileInfo listed = dcp.GetAssetFileInfo(id);
    Sha1Digest digest;
    digest.Update(bytes.data(), bytes.size());
    _CheckSourceHash(digest.Finish(), listed.hash, listed.path.value_or(std::string()));
}

void DcpEncrypter::Impl::_CheckSourceCplsCanBeSigned(const Dcp& dcp)
{
    // The verification refuses carried signatures too, but a job may run without it.
    try {
        SourceCplChecks::RefuseCarriedSignatures(dcp);
        SourceCplChecks::RefuseCompositionsNotKeptWhole(dcp, _trackFileIds);
        SourceCplChecks::CheckWrittenCplsLoad(dcp);
    } catch (CppUtils::OrvaneException& e) {
        e.SetInfo(SOURCE_FOLDER_NAME, _dcpPath);
        throw;
    }
}

} // namespace Orvane::LibLocker
