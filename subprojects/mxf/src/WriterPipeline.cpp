/*
 * Runs essence elements through worker threads joined by queues that share one mutex and one
 * condition variable. With an encoder, Submit feeds _toEncrypt, the encrypt thread feeds _toSeal
 * (when integrity packs are on) or _toWrite, and the seal thread feeds _toWrite; without one,
 * Submit feeds _toWrite directly. _inFlight counts elements from Submit until they are written: it
 * bounds them by _depth and lets Drain wait for zero. Finished buffers go back to two spare pools
 * for reuse. A stage's exception is stored once in _failure, which makes every _Pop return false
 * so all threads end; Submit and Drain rethrow it.
 */
#include "WriterPipeline.h"

#include "WriterLocalSet.h"

#include "Mxf/MxfException.h"

#include <system_error>

namespace Orvane::Mxf {

WriterPipeline::WriterPipeline(FileWriter& file, TripletEncoder* encoder, std::function<void(std::uint64_t)> onUnitStart,
                               std::size_t depth)
    : _file(file), _encoder(encoder), _onUnitStart(std::move(onUnitStart)), _depth(depth < 1 ? 1 : depth)
{
    try {
        if (_encoder) {
            // Each stage has exactly one thread and FIFO queues, so elements reach the file in the
            // order they were submitted.
            _threads.emplace_back(&WriterPipeline::_Run, this, &WriterPipeline::_Encrypt);
            if (_encoder->WithIntegrityPack())
                _threads.emplace_back(&WriterPipeline::_Run, this, &WriterPipeline::_Seal);
        }
        _threads.emplace_back(&WriterPipeline::_Run, this, &WriterPipeline::_Write);
    } catch (const std::system_error& error) {
        // Threads already started are joined before throwing, since destroying a joinable
        // std::thread calls std::terminate.
        Stop();
        throw MxfException(ResultCode::InvalidState, std::string("Cannot start the writing threads: ") + error.what());
    }
}

WriterPipeline::~WriterPipeline() { Stop(); }

void WriterPipeline::Submit(const Ul& key, Bytes&& plaintext, bool startsUnit)
{
    Element element;
    element.key = key;
    element.startsUnit = startsUnit;
    // In the clear only the key and length are made here; the plaintext itself is written as it is.
    const Bytes header = _encoder ? Bytes() : WriterKlvHeader(key, plaintext.size());
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait(lock, [this] { return _inFlight < _depth || _failure || _stopping; });
    // A stored failure is reported ahead of a stop.
    _ThrowIfFailed();
    if (_stopping)
        throw MxfException(ResultCode::InvalidState, "The writing threads have stopped");
    // A spare packet keeps its capacity; assign below only resets its contents (to empty when
    // encrypting, as EncryptKlvInto fills it).
    if (!_sparePackets.empty()) {
        element.packet = std::move(_sparePackets.back());
        _sparePackets.pop_back();
    }
    element.packet.assign(header.begin(), header.end());
    element.plaintext = std::move(plaintext);
    ++_inFlight;
    // _Push notifies the condition variable, which wakes the first stage.
    _Push(_encoder ? _toEncrypt : _toWrite, std::move(element), _changed);
}

Bytes WriterPipeline::Spare()
{
    std::lock_guard<std::mutex> lock(_mutex);
    // An empty pool yields an empty buffer, so the caller must be ready to allocate.
    if (_sparePlaintext.empty())
        return {};
    Bytes buffer = std::move(_sparePlaintext.back());
    _sparePlaintext.pop_back();
    return buffer;
}

void WriterPipeline::Drain()
{
    std::unique_lock<std::mutex> lock(_mutex);
    // A stop also ends the wait; elements still counted then were dropped, hence the check below.
    _changed.wait(lock, [this] { return _inFlight == 0 || _failure || _stopping; });
    _ThrowIfFailed();
    if (_inFlight != 0)
        throw MxfException(ResultCode::InvalidState, "The writing threads have stopped");
}

void WriterPipeline::Stop()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Set under the lock so a thread between checking its predicate and waiting cannot miss
        // it.
        _stopping = true;
    }
    _changed.notify_all();
    for (std::thread& thread : _threads) {
        if (thread.joinable())
            thread.join();
    }
    // Clearing makes a second Stop (the destructor after an explicit one) a no-op.
    _threads.clear();
}

void WriterPipeline::_Encrypt()
{
    Element element;
    while (_Pop(_toEncrypt, element)) {
        // Runs outside the mutex; the single encrypt thread keeps the chain order from element to
        // element.
        element.seal = _encoder->EncryptKlvInto(element.packet, element.key, element.plaintext.data(),
                                                element.plaintext.size());
        std::unique_lock<std::mutex> lock(_mutex);
        // The plaintext is no longer needed once encrypted, so it is returned to the pool here
        // rather than by the writer.
        _Recycle(std::move(element.plaintext), _sparePlaintext);
        _Push(_encoder->WithIntegrityPack() ? _toSeal : _toWrite, std::move(element), _changed);
    }
}

void WriterPipeline::_Seal()
{
    Element element;
    while (_Pop(_toSeal, element)) {
        _encoder->SealKlv(element.packet, element.seal);
        std::unique_lock<std::mutex> lock(_mutex);
        _Push(_toWrite, std::move(element), _changed);
    }
}

void WriterPipeline::_Write()
{
    Element element;
    while (_Pop(_toWrite, element)) {
        // Called before the write, so Position is this element's first byte.
        if (element.startsUnit)
            _onUnitStart(_file.Position());
        _file.Write(element.packet);
        if (!_encoder)
            _file.Write(element.plaintext);
        std::unique_lock<std::mutex> lock(_mutex);
        _Recycle(std::move(element.packet), _sparePackets);
        if (!_encoder)
            _Recycle(std::move(element.plaintext), _sparePlaintext);
        // Decremented only after the bytes are written, so _inFlight reaching 0 means every
        // submitted element is in the file.
        --_inFlight;
        // Unlocked before notifying so woken waiters do not block straight away on the mutex.
        lock.unlock();
        _changed.notify_all();
    }
}

void WriterPipeline::_Run(void (WriterPipeline::*stage)())
{
    try {
        (this->*stage)();
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // Only the first failure is kept; later ones are usually consequences of it.
            if (!_failure)
                _failure = std::current_exception();
        }
        _changed.notify_all();
    }
}

bool WriterPipeline::_Pop(std::deque<Element>& queue, Element& element)
{
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait(lock, [&] { return !queue.empty() || _failure || _stopping; });
    // Failure or stop wins even when the queue still holds elements; those are dropped.
    if (_failure || _stopping)
        return false;
    element = std::move(queue.front());
    queue.pop_front();
    return true;
}

// Called with the mutex held.
void WriterPipeline::_Push(std::deque<Element>& queue, Element&& element, std::condition_variable& ready)
{
    queue.push_back(std::move(element));
    ready.notify_all();
}

// Called with the mutex held. A few buffers are kept for reuse; more than the pipeline can hold go.
void WriterPipeline::_Recycle(Bytes&& buffer, std::vector<Bytes>& pool)
{
    // At most depth + 1 buffers are kept; buffers with no capacity are dropped because reusing
    // them saves nothing.
    if (pool.size() < _depth + 1 && buffer.capacity() > 0) {
        buffer.clear();
        pool.push_back(std::move(buffer));
    }
}

// Called with the mutex held.
void WriterPipeline::_ThrowIfFailed()
{
    if (_failure)
        std::rethrow_exception(_failure);
}

} // namespace Orvane::Mxf
