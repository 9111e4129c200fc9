#pragma once

#include <Mxf/Types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Orvane::DemoPackage {

// A playable SMPTE package of any size, made from the shared fixture package "fixtures/dcp/smpte-plain":
// its files copied into `folder` (created), the picture track file written again at about `bytes` bytes
// (24 frames of the fixture codestream padded with noise, under the fixture's asset id), and the CPL, PKL
// and ASSETMAP carrying the new hashes and sizes. Returns the bytes of the package's track files.
// Throws std::runtime_error when a step fails.
std::uint64_t MakePackage(const std::string& sharedDir, const std::string& folder, std::size_t bytes);

// A JPEG 2000 picture track file of `frames` frames under `assetId`, described like the fixture package's
// picture: each frame the fixture codestream "fixtures/mxf/frame.j2c" padded with noise to `frameSize` bytes
// (never shorter than the codestream). Nothing on the way looks into the essence, so this is as good as
// picture for moving, hashing and encrypting. Throws std::runtime_error when a step fails.
void WritePicture(const std::string& sharedDir, const std::string& path, const Orvane::Mxf::Uid& assetId,
                  std::size_t frames, std::size_t frameSize);

} // namespace Orvane::DemoPackage
