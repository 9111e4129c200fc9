#pragma once

#include <LibLocker/MxfWrapper.h>

#include <CppUtils/Uuid.h>

#include <string>

// One re-wrap of one MXF track file; there is one implementation per essence kind.
class IMxfWrapper {
public:
    virtual ~IMxfWrapper() = default;
    virtual void Wrap(const std::string& destPath, const Orvane::CppUtils::Uuid& assetId,
                      const Orvane::LibLocker::MxfWrapper::AesKey& key) = 0;
    virtual void SetProgressCallback(Orvane::LibLocker::MxfProgressCallback callback) = 0;
    // The SHA-1 of the whole source file as the re-wrap read it; empty until a Wrap has copied everything.
    virtual std::string SourceHash() const = 0;
};
