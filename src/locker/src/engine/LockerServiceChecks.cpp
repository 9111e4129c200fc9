// The checks a run makes before it takes jobs: that the web service hands out the company certificate and, when
// an upload over UDT waits, that UDT gets through to the store's UDT server. A failure that may pass (the service
// overloaded or failing for the moment, a page of something in between, a connection lost before the reply) is
// asked again as the stages ask again; only a lasting one ends the run, and only with the report it means.
#include "engine/LockerImpl.h"

#include <LibLocker/DcpUploader.h>
#include <LibLocker/UploadStoppedException.h>

#include "online/HttpClient.h"

#include <CppUtils/StringUtils.h>

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace Orvane::LibLocker {

using CppUtils::OrvaneException;
using CppUtils::StringUtils;
using CppUtils::Uuid;

namespace {

// The certificate request is made at most this often in a row, as the encrypter's signing requests are.
const int MAX_SERVICE_ATTEMPTS = 4;

// Whether a failure of a web-service request is the service's (failing or overloaded for the moment, a page of
// something in between, not reached) rather than its answer.
bool _IsServiceFailure(const std::exception& error)
{
    return DralikClient::IsServiceFailure(error) || !dynamic_cast<const OrvaneException*>(&error);
}

// Whether asking again may get the answer: the companies request is a GET, safe to repeat; a time-out, and the
// renewal of the sign-in, have been tried again by the client already.
bool _MayPass(const std::exception& error)
{
    if (const auto* reply = dynamic_cast<const ServiceReplyException*>(&error))
        return reply->IsTransient();
    const auto* transport = dynamic_cast<const HttpTransportException*>(&error);
    return transport != nullptr && !transport->IsTimeout();
}

} // namespace

bool Locker::Impl::_CheckServices(Generation generation)
{
    DcpEncrypter::Timing serviceTiming;
    OrvaneStoreClient::Timing storeTiming;
    bool uploadPending = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        serviceTiming = _encryptionTiming;
        storeTiming = _uploadTiming;
        for (const auto& job : _jobs)
            uploadPending = uploadPending || IsUploadPending(job.flags);
    }
    const auto endRun = [&](JobStatus status, const char* text) {
        _EndRunTakingJobs(generation);
        _EmitStatus(Uuid::NIL, status, text);
        return false;
    };
    const auto serviceFailed = [&](const std::exception& error) {
        LOG4CPLUS_ERROR(_logger, StringUtils::FormatString("Unable to connect with Orvane Vantel: %s", error.what()));
        return endRun(ServiceError, "Unable to connect with Orvane Vantel");
    };
    // The pause before the next attempt, in slices so that a stop of the run ends it at once.
    const auto pauseRun = [&](std::chrono::milliseconds pause) {
        const auto resume = std::chrono::steady_clock::now() + pause;
        const auto slice = std::max(serviceTiming.stopCheckInterval, std::chrono::milliseconds(1));
        do {
            if (_IsRunStopped(generation))
                throw StoppedException();
            std::this_thread::sleep_until(std::min(resume, std::chrono::steady_clock::now() + slice));
        } while (std::chrono::steady_clock::now() < resume);
    };

    // The checks' calls end with a stop of the run.
    DralikClient client(*_client, [this, generation] { return _IsRunStopped(generation); });
    try {
        std::chrono::milliseconds pause = serviceTiming.signingPoll;
        for (int attempt = 1;; ++attempt) {
            try {
                client.GetCertificateChain();
                break;
            } catch (const std::exception& error) {
                if (!_MayPass(error) || attempt >= MAX_SERVICE_ATTEMPTS)
                    throw;
                LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Orvane Vantel request failed, retrying: %s",
                                                                  error.what()));
            }
            pauseRun(pause);
            pause *= 2;
        }
    } catch (const StoppedException&) {
        throw;
    } catch (const CallStoppedException&) {
        throw StoppedException();
    } catch (const AccountServiceException& error) {
        // A stop that came as the renewal gave up: the run was stopped, nothing is reported.
        if (_IsRunStopped(generation))
            throw StoppedException();
        // Nothing was refused: the sign-in stands.
        LOG4CPLUS_ERROR(_logger, StringUtils::FormatString("Unable to connect with Orvane Account: %s", error.what()));
        return endRun(ServiceError, ACCOUNT_SERVICE_UNREACHABLE);
    } catch (const std::exception& error) {
        // Only the service's own answer about the company means that it has no certificate.
        if (_IsServiceFailure(error))
            return serviceFailed(error);
        LOG4CPLUS_ERROR(_logger, StringUtils::FormatString("Failed to obtain certificate: %s", error.what()));
        return endRun(ServiceError, "Certificate not available for company");
    }

    if (!uploadPending || _useHttpUpload)
        return true;
    bool blocked = false;
    try {
        DcpUploader uploader(client, _maxParallelChunks);
        uploader.SetTiming(storeTiming);
        // Its pauses between attempts report busy: a stop of the run ends the test there.
        uploader.SetStatusFunction([this, generation](const std::string&, float, std::uint32_t, std::uint32_t,
                                                      bool& stop) { stop = _IsRunStopped(generation); });
        blocked = uploader.IsUdtServerUnreachable();
    } catch (const UploadStoppedException&) {
        throw StoppedException();
    } catch (const CallStoppedException&) {
        throw StoppedException();
    } catch (const std::exception& error) {
        // The store did not say where its UDT server is: the store's failure, not blocked UDP.
        return serviceFailed(error);
    }
    if (blocked) {
        LOG4CPLUS_ERROR(_logger, "UDP upload not possible");
        return endRun(UdpBlocked, "Unable to connect to UDP server");
    }
    return true;
}

} // namespace Orvane::LibLocker
