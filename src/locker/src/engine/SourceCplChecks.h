#pragma once

#include <LibDcp/Dcp.h>

#include <set>
#include <string>

namespace Orvane::LibLocker {

// Checks that a package's CPLs can be written anew and signed by the web service, made before anything is
// re-wrapped: a CPL that cannot be delivered must not cost the long re-wrap first.
class SourceCplChecks {
public:
    // A CPL whose asset list carries an XML signature (bare or inside an extension) is refused: the written CPL
    // would hold it before the signature the web service adds, and players, xmlsec1 and the DCP checkers verify
    // the first signature they meet. Throws NotSupportedException "CPL <file> carries a signature inside its
    // asset list: it cannot be signed again so that players verify it", detail "CplFileName".
    static void RefuseCarriedSignatures(const LibDcp::Dcp& dcp);

    // A CPL that the encrypted package could not play as the source does is refused: a reel that holds two
    // elements for one asset of the model (the CPL written would lose one); an asset element that holds what
    // its reader does not read, a child, an element inside a child, an attribute or a child twice (the same);
    // a track file of the package (trackFileIds, as KeyedTracks::TrackFileIds finds them) that the reel names
    // by its id in an asset the encryption does not key (it would play in the clear) or anywhere in an element
    // the model does not read (which would keep naming the source's file); a track that the encryption keys
    // but that is no track file of the package (a version file's track in another package, a file of another
    // kind); a track file that two elements of the package's CPLs play as different kinds of track (it is keyed
    // once, with one key type). Throws
    // NotSupportedException "CPL <file> cannot be encrypted whole: reel <n> (<id>) ...", details "CplFileName",
    // "ElementName" (as written where the reader keeps it) and, where there is one, "AssetFileName" (the
    // file's package path) or else "AssetId".
    static void RefuseCompositionsNotKeptWhole(const LibDcp::Dcp& dcp,
                                               const std::set<CppUtils::Uuid>& trackFileIds);

    // Each CPL, written as it is sent for signing, must load again with the compiled-in schemas: a CPL that
    // does not is this program's fault, not the web service's. Throws InvalidOperationException "CPL <file>
    // cannot be written for signing so that it loads again: <reason>", detail "CplFileName".
    static void CheckWrittenCplsLoad(const LibDcp::Dcp& dcp);
};

} // namespace Orvane::LibLocker
