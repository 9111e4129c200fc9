/*
 * Lookups over a parsed package's packing lists: FindFirst scans each PKL's entries in document
 * order and returns a pointer into the given Dcp, valid only while it lives; the type tests
 * compare against fixed Type strings.
 */
#include "engine/PklEntries.h"

namespace Orvane::LibLocker {

using LibDcp::Pkl;

const Pkl::Asset* PklEntries::FindFirst(const LibDcp::Dcp& dcp, const CppUtils::Uuid& id)
{
    for (const Pkl& pkl : dcp.pkls) {
        for (const Pkl::Asset& asset : pkl.assets) {
            if (asset.id == id) {
                return &asset;
            }
        }
    }
    return nullptr;
}

bool PklEntries::IsCplType(const std::string& type)
{
    return type == Pkl::Asset::MimeType::INTEROP_CPL_FILE || type == Pkl::Asset::MimeType::SMPTE_CPL_FILE;
}

bool PklEntries::IsSubtitleResourceType(const std::string& type)
{
    return type == Pkl::Asset::MimeType::INTEROP_SUBTITLE_FONT_FILE ||
           type == Pkl::Asset::MimeType::INTEROP_SUBTITLE_IMAGE_FILE || type == "application/png";
}

} // namespace Orvane::LibLocker
