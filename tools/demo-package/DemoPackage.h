#pragma once

#include <Mxf/Types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Orvane::DemoPackage {

// The names in the package MakePackage writes: those of the fixture package.
inline constexpr const char* PICTURE_FILE = "video.mxf";
inline constexpr const char* PICTURE_ID = "5407b210-4441-4e97-8b16-8bdc7c12da54";
inline constexpr const char* SOUND_FILE = "audio.mxf";
inline constexpr const char* SOUND_ID = "97f0f352-5b77-48ee-a558-9df37717f4fa";
inline constexpr const char* CPL_FILE = "cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml";
inline constexpr const char* CPL_ID = "6affb8ee-0020-4dff-a53c-17652f6358ab";
inline constexpr const char* PKL_FILE = "pkl_d199d58b-5ef8-4d49-b270-07e590ccb280.xml";
inline constexpr const char* PKL_ID = "d199d58b-5ef8-4d49-b270-07e590ccb280";

// A playable SMPTE package of any size, made from the shared fixture package "fixtures/dcp/smpte-plain":
// its files copied into `folder` (created), and its track files written again with about `bytes` bytes
// between them: picture frames of about 1 MB (the fixture codestream padded with noise), as many as the
// size holds but never fewer than the fixture's 24, and the fixture's second of sound repeated for as
// long, both under the fixture's asset ids. The CPL's durations and last-frame marker follow the length;
// CPL, PKL and ASSETMAP carry the new hashes and sizes. Returns the bytes of the package's track files.
// Throws std::runtime_error when a step fails.
std::uint64_t MakePackage(const std::string& sharedDir, const std::string& folder, std::size_t bytes);

// A JPEG 2000 picture track file of `frames` frames under `assetId`, described like the fixture package's
// picture: each frame the fixture codestream "fixtures/mxf/frame.j2c" padded with noise to `frameSize` bytes
// (never shorter than the codestream). Nothing on the way looks into the essence, so this is as good as
// picture for moving, hashing and encrypting. Throws std::runtime_error when a step fails.
void WritePicture(const std::string& sharedDir, const std::string& path, const Orvane::Mxf::Uid& assetId,
                  std::size_t frames, std::size_t frameSize);

} // namespace Orvane::DemoPackage
