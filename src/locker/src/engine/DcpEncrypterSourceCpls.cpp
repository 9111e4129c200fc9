// The CPLs are signed anew from what the source holds, so they must still be what their packing lists
// describe: each is checked on the very bytes that are then parsed, before anything is written or signed.
#include "engine/DcpEncrypterImpl.h"

#include "rewrap/StreamSha1.h"

namespace Orvane::LibLocker {

void DcpEncrypter::Impl::_CheckSourceCpl(const Dcp& dcp, const Uuid& id, const std::vector<std::uint8_t>& bytes)
{
    // The CPL's packing list entry, as for every other file; an entry without a hash is not checked.
    const AssetFileInfo listed = dcp.GetAssetFileInfo(id);
    Sha1Digest digest;
    digest.Update(bytes.data(), bytes.size());
    _CheckSourceHash(digest.Finish(), listed.hash, listed.path.value_or(std::string()));
}

} // namespace Orvane::LibLocker
