#pragma once

#include "Mxf/Klv.h"
#include "Mxf/Types.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace Orvane::Mxf {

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
    Bytes ReadAt(std::uint64_t offset, std::size_t size);
    // The KLV key and length at `offset`. EndOfFile when they, or the value they announce, run past the
    // end of the file; NotMxf when the bytes are no SMPTE key.
    KlvHeader ReadKlvHeader(std::uint64_t offset);
    // The value of a KLV packet; `maxSize` guards against absurd lengths (BadFormat beyond it).
    Bytes ReadValue(const KlvHeader& header, std::uint64_t maxSize);

private:
    std::string _path;
    int _descriptor = -1;
    std::uint64_t _size = 0;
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
