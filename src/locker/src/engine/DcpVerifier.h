#pragma once

#include <LibLocker/StatusFunction.h>

#include <CppUtils/OrvaneException.h>

#include <memory>
#include <string>

namespace Orvane::LibLocker {

// Checks one DCP folder before anything else is done with it: its documents load and validate (optionally
// with their XML signatures), every PKL and CPL has the ASSETMAP's standard, and every file the packing
// lists describe is present inside the folder with the declared size and SHA-1 hash. Reads only.
//
// Progress goes to the status function once per entry (ASSETMAP, PKL, CPL, asset; an Interop subtitle with
// its fonts and images is one entry) and while files are hashed; setting its stop flag ends Verify with
// VerificationStoppedException at that report.
class DcpVerifier {
public:
    // Verify flag: the XML signatures of every PKL and CPL are verified while the DCP loads.
    static constexpr unsigned int VERIFY_SIGNATURES = 0x2;
    // Verify flag: the package is to be encrypted, so its CPLs are to be signed again; one that carries an XML
    // signature in its asset list cannot be (SourceCplChecks::RefuseCarriedSignatures), nor one that the
    // encrypted package could not play as the source does (SourceCplChecks::RefuseCompositionsNotKeptWhole).
    static constexpr unsigned int FOR_ENCRYPTION = 0x4;

    // A PKL or CPL whose standard differs from the ASSETMAP's; detail "AssetId".
    class DcpStandardMismatchException : public CppUtils::OrvaneException {
    public:
        DcpStandardMismatchException();
    };
    // A file whose size on disk differs from its PKL size; detail "AssetFileName".
    class SizeMismatchException : public CppUtils::OrvaneException {
    public:
        SizeMismatchException();
    };
    // A file whose SHA-1 differs from its PKL hash; detail "AssetFileName".
    class IntegrityFailureException : public CppUtils::OrvaneException {
    public:
        IntegrityFailureException();
    };
    // The status function asked to stop.
    class VerificationStoppedException : public CppUtils::OrvaneException {
    public:
        VerificationStoppedException();
    };

    DcpVerifier();
    ~DcpVerifier();
    DcpVerifier(const DcpVerifier&) = delete;
    DcpVerifier& operator=(const DcpVerifier&) = delete;

    void SetStatusFunction(StatusFunction statusFunction);
    // Returns only when every check passed. A missing file is CppUtils::NotFoundException "Not found" with
    // "AssetFileName"; a package that does not load is Utils::PackageLoadFailure.
    void Verify(const std::string& dcpFolder, unsigned int flags);

    class Impl;

private:
    std::unique_ptr<Impl> _impl;
};

} // namespace Orvane::LibLocker
