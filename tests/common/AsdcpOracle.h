#pragma once

#include <map>
#include <string>

// The reference AS-DCP reader (../shared/tools/asdcplib) as a test oracle: what it extracts from a track
// file, and whether it knows every label of the file's header.
namespace Orvane::Test {

enum class AsdcpEssence {
    Ordinary,       // picture, sound, timed text: asdcp-test -x
    Stereoscopic,   // asdcp-test -3 -x: left and right codestream per edit unit
    Atmos,          // asdcp-unwrap: one .atmos file per frame
};

struct AsdcpExtraction {
    int exitCode = -1;
    std::string output;                          // what the tool printed (its reasons when it refuses)
    // sha1 of each extracted file by its name after the prefix ("000000.j2c", "000000L.j2c", ".wav",
    // "000000.atmos"; timed text: "document" for the XML, each resource by its id).
    std::map<std::string, std::string> digests;
};

// Extracts every item of `file` with the reference tools (or the first `frames` edit units); with `keyHex`
// (32 hex digits) it decrypts and checks every HMAC (-k KEY -m). Extraction files are removed again; only
// their digests stay.
AsdcpExtraction AsdcpExtract(const std::string& file, AsdcpEssence essence = AsdcpEssence::Ordinary,
                             const std::string& keyHex = {}, int frames = 0);

// Track files as other tools write them, made with the reference tools in `folder`; the path is returned.
// A stereoscopic JPEG 2000 file of `frames` edit units: left eye ../shared/fixtures/mxf/frame.j2c, right eye
// the first codestream of the SMPTE picture fixture.
std::string AsdcpMakeStereoscopic(const std::string& folder, int frames, bool smpte = true);
// A Dolby Atmos file (SMPTE labels) of `frames` frames, AsdcpAtmosFrame(0...), encrypted when `keyHex` is
// given.
std::string AsdcpMakeAtmos(const std::string& folder, int frames, const std::string& keyHex = {});
// The bytes of Atmos frame `index` of AsdcpMakeAtmos (sizes and bytes differ from frame to frame).
std::string AsdcpAtmosFrame(int index);

// A SMPTE timed-text file as the reference tools write it: the document and resource of the timed-text
// fixture, the document's Language set to `language`, wrapped by asdcp-wrap (which records that language as
// the descriptor's RFC 5646 language list). With `frames`, its one subtitle shows from the start to that edit
// unit (at 24 per second), so that the file lasts that many.
std::string AsdcpMakeTimedText(const std::string& folder, const std::string& language, int frames = 0);
// The RFC 5646 language list of a timed-text file as `asdcp-info -d` shows it (empty when it finds none).
std::string AsdcpTimedTextLanguages(const std::string& file);

// A field of the identity that `asdcp-info -i` shows ("EncryptedEssence", "CryptographicKeyID", "AssetUUID");
// empty when it shows none (or the tool failed: then its output, to fail the comparison).
std::string AsdcpIdentity(const std::string& file, const std::string& field);

// The lines of `asdcp-info -H` that show a label the reference reader does not know ("Unknown"); empty
// when it knows them all (or the tool failed: then the output, to fail the comparison).
std::string AsdcpUnknownLabels(const std::string& file, AsdcpEssence essence = AsdcpEssence::Ordinary);

} // namespace Orvane::Test
