#pragma once

#include "Mxf/Crypto.h"
#include "Mxf/FileIo.h"
#include "Mxf/Types.h"
#include "Mxf/Ul.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Orvane::Mxf {

// Writes essence elements on worker threads, overlapped with whatever the caller does meanwhile (reading
// the next frames): one thread encrypts (AES-CBC chains from element to element, so it runs in order), one
// computes the integrity packs, one writes the finished packets in order. Each stage is what the
// sequential writer does for an element, in the same order, so the bytes are the same.
//
// At most `depth` elements are between Submit and the file; their buffers are reused, so memory stays flat
// whatever the file size. A failure of any stage stops them all and is thrown by the next Submit or Drain.
class WriterPipeline {
public:
    // `encoder` null: the elements are written in the clear. `onUnitStart` gets the file offset of every
    // element that begins an edit unit, on the writing thread, just before it is written.
    WriterPipeline(FileWriter& file, TripletEncoder* encoder, std::function<void(std::uint64_t)> onUnitStart,
                   std::size_t depth);
    ~WriterPipeline();
    WriterPipeline(const WriterPipeline&) = delete;
    WriterPipeline& operator=(const WriterPipeline&) = delete;

    // Hands over one element (its plaintext is moved in); waits while `depth` elements are in flight.
    void Submit(const Ul& key, Bytes&& plaintext, bool startsUnit);
    // A plaintext buffer the pipeline is done with (its capacity kept), or an empty one.
    Bytes Spare();
    // Waits until every element handed over is in the file; throws the failure of any stage. The file is
    // the caller's again afterwards, until the next Submit.
    void Drain();
    // Drops every element not yet written and ends the threads (also done on destruction).
    void Stop();

private:
    struct Element {
        Ul key;
        Bytes plaintext;
        Bytes packet;  // encrypted: the whole triplet KLV; clear: the key and length before the plaintext
        TripletSeal seal;
        bool startsUnit = false;
    };

    void _Encrypt();
    void _Seal();
    void _Write();
    // Runs a stage's loop; its failure stops every stage.
    void _Run(void (WriterPipeline::*stage)());
    bool _Pop(std::deque<Element>& queue, Element& element);
    void _Push(std::deque<Element>& queue, Element&& element, std::condition_variable& ready);
    void _Recycle(Bytes&& buffer, std::vector<Bytes>& pool);
    void _ThrowIfFailed();

    FileWriter& _file;
    TripletEncoder* _encoder;
    std::function<void(std::uint64_t)> _onUnitStart;
    const std::size_t _depth;

    std::mutex _mutex;
    std::condition_variable _changed;  // any queue, the in-flight count, failure or stop
    std::deque<Element> _toEncrypt;
    std::deque<Element> _toSeal;
    std::deque<Element> _toWrite;
    std::vector<Bytes> _sparePlaintext;
    std::vector<Bytes> _sparePackets;
    std::size_t _inFlight = 0;
    bool _stopping = false;
    std::exception_ptr _failure;
    std::vector<std::thread> _threads;
};

} // namespace Orvane::Mxf
