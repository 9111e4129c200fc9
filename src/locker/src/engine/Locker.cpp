/*
 * Implements the engine's setup, sign-in and job-status calls on Impl, along with the public
 * Locker facade, which forwards each call to its one Impl. The constructor decrypts a stored
 * refresh token and builds the account client, then initializes Xerces, XML Security and the
 * OpenSSL strings in that order, and any failure is rethrown under one prefix. Job and run state
 * is read and changed under _mutex, while the progress callback has a recursive mutex of its own.
 * Stop and the destructor mark the current generation as stopped and clear the run flags, and
 * Start starts a new run only when none is taking jobs.
 */
#include "engine/LockerImpl.h"

#include <LibLocker/DcpUploader.h>
#include <LibLocker/Utils.h>

#include <CppUtils/StringUtils.h>

#include <log4cplus/loggingmacros.h>

#include <openssl/ssl.h>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

namespace Orvane::LibLocker {

using CppUtils::OrvaneException;
using CppUtils::StringUtils;
using CppUtils::Uuid;

namespace {

const char* const NOT_SIGNED_IN = "You are not signed in to Orvane Account. Please sign-in to continue.";
const char* const SIGN_IN_FAILED = "Unable to sign-in to Orvane Account";

// Returns the exception rather than throwing it, so callers write "throw _Wrapped(...)"; for
// example ("Failed to initialize Xerces", "x") gives "Failed to initialize Xerces: x".
OrvaneException _Wrapped(const char* prefix, const std::string& cause)
{
    return OrvaneException(StringUtils::FormatString("%s: %s", prefix, cause.c_str()));
}

std::string _XercesMessage(const xercesc::XMLException& error)
{
    // transcode allocates a native copy that must be handed back with release; a null result
    // becomes an empty message.
    char* text = xercesc::XMLString::transcode(error.getMessage());
    std::string message = text ? text : "";
    xercesc::XMLString::release(&text);
    return message;
}

} // namespace

const char* const Locker::ACCOUNT_SERVICE_UNREACHABLE = "Unable to connect with Orvane Account";

Locker::ServiceUnreachableException::ServiceUnreachableException(const std::string& message) : OrvaneException(message)
{
}

Locker::Impl::Impl(const std::string& encryptedRefreshToken, const std::string& tokenKey, const std::string& tokenIv)
    : _crypto(tokenKey, tokenIv), _logger(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("Locker")))
{
    try {
        // An empty stored token skips decryption, so the first run starts signed out instead of
        // failing on the decrypt.
        const std::string refreshToken =
            encryptedRefreshToken.empty() ? std::string() : _crypto.GetDecryptedValue(encryptedRefreshToken);
        _client = std::make_unique<DralikClient>(refreshToken);
        // A non-empty token that leaves the client without a token is only logged, and
        // construction goes on signed out.
        if (!encryptedRefreshToken.empty() && _client->GetToken().empty())
            LOG4CPLUS_WARN(_logger, "Invalid Refresh Token");
    } catch (const std::exception& error) {
        throw _Wrapped("Failed to initialize Orvane Vantel client", error.what());
    }
    try {
        // Xerces reports failures with XMLException, which does not derive from std::exception, so
        // it needs its own catch and its text has to be transcoded.
        xercesc::XMLPlatformUtils::Initialize("en_US");
    } catch (const xercesc::XMLException& error) {
        throw _Wrapped("Failed to initialize Xerces", _XercesMessage(error));
    } catch (const std::exception& error) {
        throw _Wrapped("Failed to initialize Xerces", error.what());
    }
    try {
        XSECPlatformUtils::Initialise();
    } catch (const std::exception& error) {
        throw _Wrapped("Failed to initialize Xml Security", error.what());
    }
    // Loads the OpenSSL error strings, so that OpenSSL failures can be reported as readable text.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // The flag comes from whether a token exists, not from a check with the service;
    // IsLoggedIntoDralik refreshes it.
    _signedIn = !_client->GetToken().empty();
}

Locker::Impl::~Impl()
{
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Stops the engine in the same way Stop does and moves the thread out under the lock, then
        // joins it after the lock is released, so that the worker can still take _mutex while it
        // ends.
        _stoppedUpTo = _generation;
        _engineStopped = true;
        _runTakesJobs = false;
        worker = std::move(_workerThread);
    }
    if (worker.joinable())
        worker.join();
    // Terminated only after the join, so no job is still using XML Security.
    XSECPlatformUtils::Terminate();
}

void Locker::Impl::SetProgressFunction(ProgressFunction progressFunction)
{
    std::lock_guard<std::recursive_mutex> lock(_progressMutex);
    _progressFunction = std::move(progressFunction);
}

void Locker::Impl::SetHttpUploadParams(bool useHttpUpload, int maxParallelChunks)
{
    _useHttpUpload = useHttpUpload;
    _maxParallelChunks = maxParallelChunks;
}

void Locker::Impl::SetUploadTiming(const OrvaneStoreClient::Timing& timing)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _uploadTiming = timing;
}

void Locker::Impl::SetEncryptionTiming(const DcpEncrypter::Timing& timing)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _encryptionTiming = timing;
    }
    // Outside the engine's lock: the stop conditions of the worker's calls take it while those calls run.
    _client->SetRenewalRetryPause(timing.signingPoll);
}

std::string Locker::Impl::GetDralikLoginUrl()
{
    try {
        return _client->GetLoginUrl();
    } catch (const std::exception& error) {
        throw _Wrapped(SIGN_IN_FAILED, error.what());
    }
}

bool Locker::Impl::IsLoggedIntoDralik()
{
    try {
        const bool authenticated = _client->IsAuthenticated();
        // The cached result lets GetDralikUserInfo and Start refuse a signed-out user without
        // calling the service.
        _signedIn = authenticated;
        return authenticated;
    } catch (const std::exception& error) {
        throw _Wrapped(SIGN_IN_FAILED, error.what());
    }
}

std::string Locker::Impl::GetEncryptedToken()
{
    const std::string token = _client->GetToken();
    // No token gives an empty string, matching the constructor, which treats an empty stored token
    // as signed out.
    if (token.empty())
        return std::string();
    return _crypto.GetEncryptedValue(token);
}

void Locker::Impl::ResetToken()
{
    _signedIn = false;
    _client->ResetToken();
}

void Locker::Impl::GetDralikUserInfo(std::string& email, std::string& companyName)
{
    if (!_signedIn)
        throw OrvaneException(NOT_SIGNED_IN);
    try {
        _client->GetUserInfo(email, companyName);
    } catch (const std::exception& error) {
        const std::string message = error.what();
        const std::string text = StringUtils::FormatString("Unable to sign-in to Orvane Account - %s", message.c_str());
        // The checks run in order: service failures become ServiceUnreachableException, then a
        // message containing "empty" becomes the company-details text, and anything else gets the
        // generic sign-in text.
        if (DralikClient::IsServiceFailure(error))
            throw ServiceUnreachableException(text);
        if (message.find("empty") != std::string::npos)
            throw OrvaneException("Unable to sign-in to Orvane Account since it does not contain valid Company details. "
                                  "Please edit your profile on Orvane Vantel to include company details and try again.");
        throw OrvaneException(text);
    }
}

bool Locker::Impl::IsDcpEncrypted(const std::string& dcpPath) { return Utils::IsDcpEncrypted(dcpPath); }

std::vector<Locker::Job> Locker::Impl::GetJobs()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return std::vector<Job>(_jobs.begin(), _jobs.end());
}

Locker::JobStatus Locker::Impl::GetJobStatus()
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_currentJobId == Uuid::NIL)
        return None;
    // The order sets the priority: end states and pause win over the stage flags, so flags holding
    // both JobPaused and EncryptRequested give Paused, and Verify beats Encrypt, which beats
    // Upload.
    const std::uint32_t flags = _FindJob(_currentJobId).flags;
    if (IsCompleted(flags))
        return Completed;
    if (flags & JobFailed)
        return Failed;
    if (flags & JobCancelled)
        return Cancelled;
    if (flags & JobPaused)
        return Paused;
    if (flags & VerifyRequested)
        return Verifying;
    if (flags & EncryptRequested)
        return Encrypting;
    if (flags & UploadRequested)
        return Uploading;
    return None;
}

bool Locker::Impl::IsUploadJobPending()
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& job : _jobs)
        if (IsUploadPending(job.flags))
            return true;
    return false;
}

bool Locker::Impl::IsUdpUploadBlocked()
{
    // A closing window stops the engine and then waits for this test: its calls end with the stop.
    DralikClient client(*_client, [this] { return _engineStopped.load(); });
    DcpUploader uploader(client, _maxParallelChunks);
    return uploader.IsUdpUploadBlocked();
}

void Locker::Impl::Start(const std::string& companyName)
{
    if (!_signedIn)
        throw OrvaneException(NOT_SIGNED_IN);
    _companyName = companyName;
    std::lock_guard<std::mutex> lock(_mutex);
    // A run that still looks for jobs picks the new ones up; a stopped or ending run gets a successor.
    if (!_runTakesJobs)
        _StartRun();
}

void Locker::Impl::Stop()
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Every generation up to the current one now counts as stopped, and _engineStopped also ends
    // the calls of the client in IsUdpUploadBlocked.
    _stoppedUpTo = _generation;
    _engineStopped = true;
    _runTakesJobs = false;
}

// The facade.

Locker::Locker(const std::string& encryptedRefreshToken, const std::string& tokenKey, const std::string& tokenIv)
    : _impl(std::make_unique<Impl>(encryptedRefreshToken, tokenKey, tokenIv))
{
}

// Defaulted here, where Impl is a complete type, which the unique_ptr member needs in order to
// destroy it.
Locker::~Locker() = default;

void Locker::SetProgressFunction(ProgressFunction progressFunction)
{
    _impl->SetProgressFunction(std::move(progressFunction));
}
void Locker::SetHttpUploadParams(bool useHttpUpload, int maxParallelChunks)
{
    _impl->SetHttpUploadParams(useHttpUpload, maxParallelChunks);
}
void Locker::SetUploadTiming(const OrvaneStoreClient::Timing& timing) { _impl->SetUploadTiming(timing); }
void Locker::SetEncryptionTiming(const DcpEncrypter::Timing& timing) { _impl->SetEncryptionTiming(timing); }
std::string Locker::GetDralikLoginUrl() { return _impl->GetDralikLoginUrl(); }
bool Locker::IsLoggedIntoDralik() { return _impl->IsLoggedIntoDralik(); }
std::string Locker::GetEncryptedToken() { return _impl->GetEncryptedToken(); }
void Locker::ResetToken() { _impl->ResetToken(); }
void Locker::GetDralikUserInfo(std::string& email, std::string& companyName)
{
    _impl->GetDralikUserInfo(email, companyName);
}
bool Locker::IsDcpEncrypted(const std::string& dcpPath) { return _impl->IsDcpEncrypted(dcpPath); }

const char* const Locker::NOTE_SEPARATOR = ". ";

void Locker::RepairPackage(const std::string& dcpPath, const std::function<void()>& repairing)
{
    _impl->RepairPackage(dcpPath, repairing);
}
std::vector<std::string> Locker::TakeRepairNotes() { return _impl->TakeRepairNotes(); }
void Locker::AddJob(Job job) { _impl->AddJob(std::move(job)); }
void Locker::RemoveJob(const Uuid& jobId) { _impl->RemoveJob(jobId); }
void Locker::Pause(const Uuid& jobId) { _impl->Pause(jobId); }
void Locker::Resume(const Uuid& jobId) { _impl->Resume(jobId); }
std::vector<Locker::Job> Locker::GetJobs() { return _impl->GetJobs(); }
Locker::JobStatus Locker::GetJobStatus() { return _impl->GetJobStatus(); }
bool Locker::IsUploadJobPending() { return _impl->IsUploadJobPending(); }
bool Locker::IsUdpUploadBlocked() { return _impl->IsUdpUploadBlocked(); }
void Locker::Start(const std::string& companyName) { _impl->Start(companyName); }
void Locker::Stop() { _impl->Stop(); }
std::string Locker::SaveState() { return _impl->SaveState(); }
void Locker::LoadState(const std::string& state) { _impl->LoadState(state); }

} // namespace Orvane::LibLocker
