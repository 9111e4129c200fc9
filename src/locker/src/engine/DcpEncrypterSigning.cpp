// The round trips with the web service: the CPLs and PKLs sent for signing and fetched signed, one KDM per
// CPL built for the company certificate, uploaded and kept signed by the service.
#include "engine/DcpEncrypterImpl.h"

#include <LibLocker/DralikClient.h>
#include <LibLocker/ProductConstants.h>
#include <LibLocker/Utils.h>

#include <CppUtils/OpenSsl/OpenSslException.h>
#include <CppUtils/OpenSsl/OpenSslUtils.h>
#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <ctime>
#include <locale>
#include <sstream>
#include <thread>

using Orvane::CppUtils::OrvaneException;
using Orvane::CppUtils::StringUtils;
using Orvane::CppUtils::OpenSsl::OpenSslUtils;
using Orvane::LibDcp::Pkl;
using Orvane::LibDcp::UserText;

namespace Orvane::LibLocker {

namespace {

// A signing or KDM request that fails in a way that may pass is made at most this often in a row, as the
// client's own requests are after time-outs.
const int MAX_SERVICE_ATTEMPTS = 4;

std::string _DurationText(double seconds)
{
    if (seconds < 60) {
        return StringUtils::FormatString("%0.2f seconds", seconds);
    }
    if (seconds / 60 < 60) {
        return StringUtils::FormatString("%0.2f minutes", seconds / 60);
    }
    return StringUtils::FormatString("%0.2f hours", seconds / 3600);
}

// Converts the limit to fractional seconds first, so 90000 ms reads as "1.50 minutes" rather than
// being cut to whole units.
std::string _LimitText(std::chrono::milliseconds limit)
{
    return _DurationText(std::chrono::duration<double>(limit).count());
}

// True when every character is whitespace under a default-constructed locale. An empty string
// counts as blank too, because all_of holds on an empty range.
bool _IsBlank(const std::string& text)
{
    const std::locale locale;
    return std::all_of(text.begin(), text.end(), [&locale](char c) { return std::isspace(c, locale); });
}

} // namespace

// A client stop becomes the stage's own stop. An account service failure is logged and passed on
// unchanged, so its message still names that service. Any other OrvaneException is logged, then
// replaced by a fixed message, so its details reach only the log. The account handler is listed
// first so the broader OrvaneException handler does not take it.
std::string DcpEncrypter::Impl::_GetCertificateChain(DralikClient& client)
{
    std::string certificateChain;
    try {
        certificateChain = client.GetCertificateChain();
    } catch (const CallStoppedException&) {
        throw EncryptionStoppedException();
    } catch (const AccountServiceException& e) {
        // The sign-in could not be renewed for a while: the failure names the account service and its call.
        LOG4CPLUS_ERROR(_logger, StringUtils::FormatString("Failed to obtain certificate. %s", e.what()));
        throw;
    } catch (const OrvaneException& e) {
        LOG4CPLUS_ERROR(_logger, StringUtils::FormatString("Failed to obtain certificate. %s", e.what()));
        throw OrvaneException("Unable to continue DCP Encryption - failed to obtain certificate");
    }
    return certificateChain;
}

// Sends a CPL or PKL for signing, then polls until the signed XML comes back and checks it against
// the signer certificate and the text sent. For a KDM, which _GenerateAndUploadKdm has already
// uploaded, it only polls. Any failure except a stop is reworded as "Signing failed", with the CPL
// or PKL file name and the source folder attached.
std::string DcpEncrypter::Impl::_WaitForSignature(DocumentKind kind, DralikClient& client, const Uuid& id,
                                                  const std::string& text, const std::string& relativePath,
                                                  const X509* signer)
{
    const std::string folderName = _DcpFolderName();
    try {
        switch (kind) {
        case DocumentKind::Cpl:
            LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("Sending CPL %s of DCP at %s to Orvane Vantel for signing",
                                                               relativePath.c_str(), folderName.c_str()));
            break;
        case DocumentKind::Pkl:
            LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("Sending PKL %s of DCP at %s to Orvane Vantel for signing",
                                                               relativePath.c_str(), folderName.c_str()));
            break;
        case DocumentKind::Kdm:
            LOG4CPLUS_DEBUG(_logger,
                            StringUtils::FormatString("Sending KDM for CPL %s of DCP at %s to Orvane Vantel for signing",
                                                      relativePath.c_str(), folderName.c_str()));
            break;
        }
        // Two clocks are kept apart: the wall-clock seconds only feed the logged duration, while
        // the monotonic start point bounds the wait against signingWaitLimit.
        const time_t t0 = time(nullptr);
        const Clock::time_point start = Clock::now();
        if (kind != DocumentKind::Kdm) {
            // The signing job is named by the document's id, so sending the document again is safe.
            _CallService(id, [&] {
                client.Sign(text);
                return true;
            });
        }
        std::string signedXml;
        // _CallService already retries transient errors. A false result makes the loop test the
        // limit, pause for signingPoll while still reporting and checking for a stop, then ask
        // again. The limit is therefore only tested after a poll that found nothing.
        while (!_CallService(id, [&] { return client.GetSignedAssetXml(id, signedXml); })) {
            if (Clock::now() - start >= _timing.signingWaitLimit) {
                throw OrvaneException(StringUtils::FormatString(
                    "Orvane Vantel has not signed %s %s within %s", SigningChecks::GetKindName(kind),
                    id.ToString().c_str(), _LimitText(_timing.signingWaitLimit).c_str()));
            }
            _PauseReporting(id, _timing.signingPoll);
        }
        SigningChecks::CheckSignedDocument(kind, signedXml, id, signer, text);

        const std::string duration = _DurationText(difftime(time(nullptr), t0));
        switch (kind) {
        case DocumentKind::Cpl:
            LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("%s CPL of DCP at %s signed in %s", relativePath.c_str(),
                                                               folderName.c_str(), duration.c_str()));
            break;
        case DocumentKind::Pkl:
            LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("%s PKL of DCP at %s signed in %s", relativePath.c_str(),
                                                               folderName.c_str(), duration.c_str()));
            break;
        case DocumentKind::Kdm:
            LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("KDM for %s CPL of DCP at %s signed in %s",
                                                               relativePath.c_str(), folderName.c_str(),
                                                               duration.c_str()));
            break;
        }
        return signedXml;
    } catch (const EncryptionStoppedException&) {
        throw;
    } catch (const OrvaneException& e) {
        OrvaneException error(StringUtils::FormatString("Signing failed %s", e.what()));
        // A KDM gets only the folder, because relativePath there names its CPL rather than the
        // KDM.
        if (kind == DocumentKind::Cpl) {
            error.SetInfo("CplFileName", relativePath);
        } else if (kind == DocumentKind::Pkl) {
            error.SetInfo("PklFileName", relativePath);
        }
        error.SetInfo(SOURCE_FOLDER_NAME, folderName);
        throw error;
    }
}

// Returns the call's own result. A transient ServiceReplyException is retried after a pause that
// starts at signingPoll and doubles each time. With a 2 s poll the pauses are 2, 4 and 8 s, and
// the fourth failure is rethrown. Non-transient failures and any other exception leave at once.
bool DcpEncrypter::Impl::_CallService(const Uuid& reportId, const std::function<bool()>& call)
{
    Clock::duration pause = _timing.signingPoll;
    for (int attempt = 1;; ++attempt) {
        try {
            return call();
        } catch (const CallStoppedException&) {
            // The client's calls end with the stage's stop.
            throw EncryptionStoppedException();
        } catch (const ServiceReplyException& e) {
            if (!e.IsTransient() || attempt >= MAX_SERVICE_ATTEMPTS) {
                throw;
            }
            LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Orvane Vantel request failed, retrying: %s", e.what()));
        }
        _PauseReporting(reportId, pause);
        pause *= 2;
    }
}

// Each slice reports the id's status and checks for a stop, with slices at least 1 ms long. For
// example, a 2 s pause with a 500 ms interval reports four times. A zero pause still reports once,
// since the do loop runs its body before testing.
void DcpEncrypter::Impl::_PauseReporting(const Uuid& id, Clock::duration pause)
{
    // Each slice sleeps until its own end: a remainder shorter than a millisecond is slept too, not spun on.
    const Clock::duration slice = std::max<Clock::duration>(_timing.stopCheckInterval, std::chrono::milliseconds(1));
    const Clock::time_point resume = Clock::now() + pause;
    do {
        _ReportStatusAndCheckStop(id, -1);
        std::this_thread::sleep_until(std::min(resume, Clock::now() + slice));
    } while (Clock::now() < resume);
}

// Must run before _SignPkls. It sets the _issueDate and _companyCertificate that _SignPkls uses,
// and _UpdatePklEntries changes the PKLs that _SignPkls serializes. Each CPL is signed, recorded
// in the PKL entries and the asset map, written, then followed by its KDM.
void DcpEncrypter::Impl::_SignCplsAndUploadKdms(Dcp& dcp, std::vector<AssetFileInfo>& infos, DralikClient& client,
                                                const std::string& certificateChain,
                                                std::map<Uuid, std::vector<Kdm::Key>>& cplKeys)
{
    X509Ptr recipient;
    DateTime expiry;
    try {
        recipient = OpenSslUtils::GetX509FromPem(certificateChain);
        expiry = DateTime(OpenSslUtils::GetDateTimeStrFromAsn1Time(X509_get0_notAfter(recipient.get())));
    } catch (const CppUtils::OpenSsl::OpenSslException& e) {
        // Parse failures of the PEM text or of its notAfter time all become one message naming the
        // recipient certificate.
        throw OrvaneException(
            StringUtils::FormatString("%s: %s", "Failed to read recipient certificate information", e.what()));
    }
    // The current time in whole seconds at the local offset. This one value stamps every CPL, PKL
    // and KDM of the run and starts the content keys' validity.
    _issueDate = DateTime(static_cast<std::int64_t>(time(nullptr)), 0).ToTimeZone(Utils::GetTimeZoneOffset());
    // The same expiry becomes the KDM's notValidAfter, so the keys' validity ends with the
    // recipient certificate.
    if (expiry < _issueDate) {
        throw CppUtils::InvalidParameterException(StringUtils::FormatString(
            "Recipient certificate expired on %s", expiry.GetIso8601String(false).c_str()));
    }
    SigningChecks::CheckRecipientCertificate(certificateChain, recipient.get(), _issueDate);
    // A second parse of the same PEM, kept as the signer that _SignPkls checks signed PKLs
    // against.
    _companyCertificate = OpenSslUtils::GetX509FromPem(certificateChain);

    for (Cpl& cpl : dcp.cpls) {
        _ReportStatusAndCheckStop(cpl.id, -1);
        cpl.issueDate = _issueDate;
        cpl.creator = UserText{std::nullopt, CREATOR_NAME};
        cpl.issuer = UserText{std::nullopt, ISSUER_NAME};
        std::ostringstream text;
        cpl.Save(text, Cpl::SaveOptions());
        const AssetFileInfo& info = _GetAssetFileInfo(cpl.id, infos);
        const std::string storedPath = info.path.value_or(std::string());
        // The asset map keeps storedPath as listed; the scheme-free relativePath is used for
        // logging, saving and error info.
        const std::string relativePath = Utils::SkipUriFileScheme(storedPath);

        const std::string signedXml =
            _WaitForSignature(DocumentKind::Cpl, client, cpl.id, text.str(), relativePath, recipient.get());
        // Both updates take the signed XML returned by the service, not the text sent.
        _UpdatePklEntries(dcp, signedXml, cpl);
        _UpdateAssetMapChunk(dcp, cpl.id, storedPath, signedXml.size());
        _SaveXml(relativePath, signedXml);

        // operator[] inserts an empty key list for a CPL with no entry, so its KDM is then built
        // with no keys.
        std::vector<Kdm::Key>& keys = cplKeys[cpl.id];
        _GenerateAndUploadKdm(infos, client, recipient, expiry, keys, cpl);
        keys.clear(); // built into the KDM: the content keys are wiped
        _ReportStatusAndCheckStop(cpl.id, 100);
        ++_doneCount;
    }
}

// Each PKL is stamped with the CPLs' issue date, signed, written, and its asset map chunk sized
// from the signed XML.
void DcpEncrypter::Impl::_SignPkls(Dcp& dcp, std::vector<AssetFileInfo>& infos, DralikClient& client)
{
    for (Pkl& pkl : dcp.pkls) {
        _ReportStatusAndCheckStop(pkl.id, -1);
        pkl.issueDate = _issueDate;
        pkl.creator = UserText{std::nullopt, CREATOR_NAME};
        pkl.issuer = UserText{std::nullopt, ISSUER_NAME};
        const AssetFileInfo& info = _GetAssetFileInfo(pkl.id, infos);
        const std::string storedPath = info.path.value_or(std::string());
        const std::string relativePath = Utils::SkipUriFileScheme(storedPath);
        std::ostringstream text;
        pkl.Save(text, Pkl::SaveOptions());

        const std::string signedXml =
            _WaitForSignature(DocumentKind::Pkl, client, pkl.id, text.str(), relativePath, _companyCertificate.get());
        _SaveXml(relativePath, signedXml);
        _UpdateAssetMapChunk(dcp, pkl.id, storedPath, signedXml.size());
        _ReportStatusAndCheckStop(pkl.id, 100);
        ++_doneCount;
    }
}

// Builds the KDM in an inner scope, uploads it through _CallService under its message id, then
// waits for the service's signed copy. Upload failures other than a stop become "Failed to upload
// KDM for ... CPL", followed by the cause.
void DcpEncrypter::Impl::_GenerateAndUploadKdm(std::vector<AssetFileInfo>& infos, DralikClient& client,
                                               X509Ptr& recipient, const DateTime& notValidAfter,
                                               const std::vector<Kdm::Key>& keys, const Cpl& cpl)
{
    std::string text;
    Uuid messageId;
    {
        Kdm kdm(true);
        messageId = kdm.messageId;
        kdm.compositionPlaylistId = cpl.id;
        kdm.contentTitleText = _GetContentTitleText(cpl);
        kdm.issueDate = _issueDate;
        kdm.annotationText = UserText{std::nullopt, "KDM Generated from Orvane Vantel 3.2.1.0"};
        kdm.keys = keys;
        // Key validity runs from the issue date, in UTC, to the recipient certificate's expiry.
        kdm.contentKeysNotValidBefore = _issueDate.ToUtc();
        kdm.contentKeysNotValidAfter = notValidAfter;
        Kdm::SaveOptions options;
        options.recipientCertificate = recipient.get();
        std::ostringstream stream;
        kdm.Save(stream, options);
        text = stream.str();
    } // the KDM's copies of the content keys are wiped here

    const AssetFileInfo& info = _GetAssetFileInfo(cpl.id, infos);
    const std::string relativePath = Utils::SkipUriFileScheme(info.path.value_or(std::string()));
    LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("KDM for %s CPL generated successfully", relativePath.c_str()));
    try {
        // The KDM names itself by its message id, under which the service signs and keeps it: what a new
        // attempt sends is the same KDM.
        _CallService(messageId, [&] {
            client.UploadKdm(text);
            return true;
        });
    } catch (const EncryptionStoppedException&) {
        throw;
    } catch (const std::exception& e) {
        throw OrvaneException(StringUtils::FormatString(
            "%s: %s", StringUtils::FormatString("Failed to upload KDM for %s CPL", relativePath.c_str()).c_str(),
            e.what()));
    }
    // The kept KDM is signed with the company certificate, like the CPLs and PKLs.
    _WaitForSignature(DocumentKind::Kdm, client, messageId, std::string(), relativePath, recipient.get());
}

// The title falls back step by step: the CPL's content title unless blank, else its annotation
// unless absent or blank, else the CPL id as text. For example, a title of "  " with the
// annotation "Trailer" gives "Trailer".
UserText DcpEncrypter::Impl::_GetContentTitleText(const Cpl& cpl)
{
    if (!_IsBlank(cpl.contentTitleText.text)) {
        return cpl.contentTitleText;
    }
    if (cpl.annotationText && !_IsBlank(cpl.annotationText->text)) {
        return *cpl.annotationText;
    }
    return UserText{std::nullopt, cpl.id.ToString()};
}

} // namespace Orvane::LibLocker
