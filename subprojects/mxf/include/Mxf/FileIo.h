#pragma once

#include "Mxf/Klv.h"
#include "Mxf/Types.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace Orvane::Mxf {

// Receives the bytes of a file, each once and in file order (see FileReader::StreamTo).
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void Take(const std::uint8_t* data, std::size_t size) = 0;
};

// A file opened for binary reading with 64-bit offsets. Failures throw MxfException with "FilePath".
class FileReader {
public:
    explicit FileReader(const std::string& path);  // FileOpen
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    std::uint64_t Size() const { return _size; }
    const std::string& Path() const { return _path; }
    // Reads exactly `size` bytes at `offset`; EndOfFile when the file is shorter, FileRead on an error.
    void ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size);

    // From now on the bytes read are handed to `sink` as they are read, each byte once and in file order,
    // from the start of the file: a read is handed on as far as it goes beyond what the sink has. A read
    // that starts beyond it is not handed on, unless gaps are filled: then the bytes in between are read
    // and handed on first. FinishStream hands on the rest of the file. Exceptions of the sink fail the read.
    void StreamTo(ByteSink* sink) { _sink = sink; }
    void FillStreamGaps(bool fill) { _fillGaps = fill; }
    void FinishStream();
    Bytes ReadAt(std::uint64_t offset, std::size_t size);
    // The KLV key and length at `offset`. EndOfFile when they, or the value they announce, run past the
    // end of the file; NotMxf when the bytes are no SMPTE key.
    KlvHeader ReadKlvHeader(std::uint64_t offset);
    // The value of a KLV packet; `maxSize` guards against absurd lengths (BadFormat beyond it).
    Bytes ReadValue(const KlvHeader& header, std::uint64_t maxSize);

private:
    void _Read(std::uint64_t offset, std::uint8_t* data, std::size_t size);
    void _HandOn(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
    void _StreamUpTo(std::uint64_t end);

    std::string _path;
    int _descriptor = -1;
    std::uint64_t _size = 0;
    ByteSink* _sink = nullptr;
    bool _fillGaps = false;
    std::uint64_t _streamed = 0;  // the sink has every byte before this offset
    Bytes _gap;                   // block for the bytes read only for the sink
};

// A file opened for binary writing (created or truncated) with 64-bit offsets.
class FileWriter {
public:
    // FileOpen when the file cannot be created; with `exclusive`, also when it exists already.
    explicit FileWriter(const std::string& path, bool exclusive = false);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    const std::string& Path() const { return _path; }
    // Offset of the next byte written.
    std::uint64_t Position() const { return _position; }
    void Write(const std::uint8_t* data, std::size_t size);  // FileWrite
    void Write(const Bytes& data) { Write(data.data(), data.size()); }
    // Overwrites bytes already written (e.g. a partition pack) and returns to the end.
    void WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
    void WriteAt(std::uint64_t offset, const Bytes& data) { WriteAt(offset, data.data(), data.size()); }
    // Hands everything written to the disk (fsync); FileWrite when that fails.
    void Sync();
    // From now on, data written is pushed towards the disk as it comes, a few MiB at a time, and the writer
    // waits when the disk falls behind by more than a few such pieces: the disk works from the first
    // frame instead of facing the whole file at the final flush, and the unwritten data stays bounded.
    // (Linux; elsewhere the final Sync does it all.)
    void EnableWriteBehind();
    // Flushes and closes; FileWrite when that fails. Later writes fail with InvalidState.
    void Close();

private:
    void _WriteBehind();

    std::string _path;
    std::FILE* _file = nullptr;
    std::uint64_t _position = 0;
    bool _writeBehind = false;
    std::uint64_t _pushedUpTo = 0;    // written-back requests cover the bytes before this offset
    std::uint64_t _settledUpTo = 0;   // bytes before this offset are on the disk
};

} // namespace Orvane::Mxf
