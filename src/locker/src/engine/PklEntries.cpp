#include "engine/PklEntries.h"

#include <CppUtils/OrvaneException.h>

namespace Orvane::LibLocker {

using LibDcp::Pkl;

const Pkl::Asset* PklEntries::FindFirst(LibDcp::Dcp& dcp, const CppUtils::Uuid& id)
{
    for (Pkl& pkl : dcp.pkls) {
        try {
            return &pkl.GetAsset(id);
        } catch (const CppUtils::NotFoundException&) {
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
