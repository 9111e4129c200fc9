#include "engine/SourceCplChecks.h"

#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <sstream>

using Orvane::CppUtils::StringUtils;
using Orvane::LibDcp::Cpl;
using Orvane::LibDcp::Reel;

namespace Orvane::LibLocker {

namespace {

const char* const CPL_FILE_NAME = "CplFileName";

bool _CarriesSignature(const Cpl& cpl)
{
    for (const Reel& reel : cpl.reels) {
        for (const Reel::CarriedElement& element : reel.carriedElements) {
            if (element.holdsSignature) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

void SourceCplChecks::RefuseCarriedSignatures(const LibDcp::Dcp& dcp)
{
    for (const Cpl& cpl : dcp.cpls) {
        if (!_CarriesSignature(cpl)) {
            continue;
        }
        const std::string file = dcp.GetChunkPath(cpl.id);
        CppUtils::NotSupportedException e(StringUtils::FormatString(
            "CPL %s carries a signature inside its asset list: it cannot be signed again so that players verify it",
            file.c_str()));
        e.SetInfo(CPL_FILE_NAME, file);
        throw e;
    }
}

void SourceCplChecks::CheckWrittenCplsLoad(const LibDcp::Dcp& dcp)
{
    for (const Cpl& cpl : dcp.cpls) {
        try {
            std::stringstream text;
            cpl.Save(text, Cpl::SaveOptions());
            Cpl written;
            written.Load(text, Cpl::LoadOptions(true));
        } catch (const std::exception& failure) {
            const std::string file = dcp.GetChunkPath(cpl.id);
            CppUtils::InvalidOperationException e(StringUtils::FormatString(
                "CPL %s cannot be written for signing so that it loads again: %s", file.c_str(), failure.what()));
            e.SetInfo(CPL_FILE_NAME, file);
            throw e;
        }
    }
}

} // namespace Orvane::LibLocker
