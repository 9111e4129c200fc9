/*
 * Wraps POSIX file access for track files and turns failed system calls and short reads into an
 * MxfException that carries the path and, for system errors, errno. FileReader reads at absolute
 * offsets with pread and checks each KLV header against the file size fixed at open. It can also
 * pass every byte it reads to a sink in file order, reading skipped gaps itself when that is
 * allowed. FileWriter appends through stdio and counts its position. It allows overwrites only
 * inside bytes already written, and it can push data to disk in pieces so the final flush has less
 * to do.
 */
#include "Mxf/FileIo.h"

#include "Mxf/MxfException.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane::Mxf {

namespace {

// Bytes read at a time only to hand them to a stream's sink.
constexpr std::size_t STREAM_GAP_BLOCK = 1 << 20;
// Write-behind: pieces handed to the disk, and how far the disk may fall behind.
constexpr std::uint64_t WRITE_BEHIND_PIECE = 8 << 20;
// With 8 MiB pieces the lag is 64 MiB, so only data more than 64 MiB behind the newest pushed byte
// is waited for.
constexpr std::uint64_t WRITE_BEHIND_LAG = 8 * WRITE_BEHIND_PIECE;

// Attaches the path as info, so callers that throw the result need not add it themselves.
MxfException _Failure(ResultCode code, const std::string& path, const std::string& detail)
{
    MxfException failure(code, detail);
    failure.SetInfo("FilePath", path);
    return failure;
}

// A system call on the file that failed: the step's words with the system's, and its error number, which tells a
// drive gone from a failing disk or a full one.
MxfException _SystemFailure(ResultCode code, const std::string& path, const char* step, int number)
{
    // The caller passes errno read right after the failing call, because building the message here
    // could change errno.
    MxfException failure = _Failure(code, path, std::string(step) + ": " + std::strerror(number));
    failure.SetErrorNumber(number);
    return failure;
}

} // namespace

FileReader::FileReader(const std::string& path) : _path(path)
{
    // O_CLOEXEC keeps the descriptor out of any child process started later.
    _descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (_descriptor < 0)
        throw _SystemFailure(ResultCode::FileOpen, path, "Cannot open file", errno);
    struct stat info {};
    if (::fstat(_descriptor, &info) != 0) {
        // errno is saved before close, which may overwrite it. A constructor that throws never
        // runs the destructor, so the descriptor is closed here.
        const int number = errno;
        ::close(_descriptor);
        _descriptor = -1;
        throw _SystemFailure(ResultCode::FileOpen, path, "Cannot examine file", number);
    }
    // Directories, devices and pipes are refused, because every read is bounded by the size taken
    // from fstat.
    if (!S_ISREG(info.st_mode)) {
        ::close(_descriptor);
        _descriptor = -1;
        throw _Failure(ResultCode::FileOpen, path, "Not a regular file");
    }
    // The size is fixed at open, so later growth of the file is not seen and reads past this size
    // fail.
    _size = static_cast<std::uint64_t>(info.st_size);
#ifdef POSIX_FADV_SEQUENTIAL
    // Track files are read front to back: a larger read-ahead keeps the disk streaming.
    ::posix_fadvise(_descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

FileReader::~FileReader()
{
    if (_descriptor >= 0) ::close(_descriptor);
}

void FileReader::ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size)
{
    // The read comes first, so bytes reach the sink only after it has succeeded.
    _Read(offset, data, size);
    if (_sink)
        _HandOn(offset, data, size);
}

void FileReader::_HandOn(std::uint64_t offset, const std::uint8_t* data, std::size_t size)
{
    if (offset > _streamed) {
        // When gaps are not filled, a read that starts beyond the stream is not handed on, and
        // _streamed stays where it was.
        if (!_fillGaps)
            return;
        _StreamUpTo(offset);
    }
    const std::uint64_t end = offset + size;
    if (end <= _streamed)
        return;
    const std::size_t skip = static_cast<std::size_t>(_streamed - offset);
    _sink->Take(data + skip, size - skip);
    _streamed = end;
}

void FileReader::_StreamUpTo(std::uint64_t end)
{
    while (_streamed < end) {
        // Blocks of at most 1 MiB bound the gap buffer; for example, a 2.5 MiB gap goes out as 1,
        // 1 and 0.5 MiB.
        const std::size_t block = static_cast<std::size_t>(std::min<std::uint64_t>(STREAM_GAP_BLOCK, end - _streamed));
        _gap.resize(block);
        _Read(_streamed, _gap.data(), block);
        _sink->Take(_gap.data(), block);
        _streamed += block;
    }
}

void FileReader::FinishStream()
{
    if (_sink)
        _StreamUpTo(_size);
    // Assigning an empty buffer releases the gap buffer's memory, which resizing alone would keep.
    _gap = Bytes();
}

void FileReader::_Read(std::uint64_t offset, std::uint8_t* data, std::size_t size)
{
    // Checked without computing offset + size: the remainder _size - offset is used only once
    // offset is known not to exceed _size.
    if (offset > _size || size > _size - offset)
        throw _Failure(ResultCode::EndOfFile, _path, "Read past the end of the file at offset " + std::to_string(offset));
    while (size > 0) {
        // pread does not move the descriptor's file position, and a short read simply loops for
        // the rest.
        ssize_t got = ::pread(_descriptor, data, size, static_cast<off_t>(offset));
        // An interrupted call is retried, not reported.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw _SystemFailure(ResultCode::FileRead, _path, "Read failed", errno);
        // Zero bytes before the requested size means the file shrank after it was opened.
        if (got == 0)
            throw _Failure(ResultCode::EndOfFile, _path, "File ended early at offset " + std::to_string(offset));
        data += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
}

Bytes FileReader::ReadAt(std::uint64_t offset, std::size_t size)
{
    Bytes data(size);
    ReadAt(offset, data.data(), size);
    return data;
}

KlvHeader FileReader::ReadKlvHeader(std::uint64_t offset)
{
    // 17 bytes is the 16-byte key plus the shortest BER length of one byte.
    if (offset >= _size || _size - offset < 17)
        throw _Failure(ResultCode::EndOfFile, _path, "No room for a KLV packet at offset " + std::to_string(offset));
    // 25 bytes holds the key plus a BER length of up to nine bytes (one length-of-length byte and
    // eight length bytes). Near the end of the file only what remains is read.
    std::uint8_t buffer[25] = {};
    std::size_t available = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, _size - offset));
    ReadAt(offset, buffer, available);
    KlvHeader header;
    std::copy(buffer, buffer + 16, header.key.bytes.begin());
    if (!header.key.IsSmpteLabel())
        throw _Failure(ResultCode::NotMxf, _path, "No KLV key at offset " + std::to_string(offset));
    std::size_t used = 0;
    try {
        // DecodeLength returns how many length bytes it used; for example, 0x83 followed by three
        // bytes gives 4 and a headerSize of 20.
        used = Ber::DecodeLength(buffer + 16, available - 16, header.length);
    } catch (MxfException& failure) {
        failure.SetInfo("FilePath", _path);
        throw;
    }
    header.offset = offset;
    header.headerSize = static_cast<std::uint32_t>(16 + used);
    // The subtraction cannot underflow, because the decoded length bytes lie within the bytes
    // read, so headerSize never exceeds _size - offset.
    if (header.length > _size - offset - header.headerSize)
        throw _Failure(ResultCode::EndOfFile, _path,
                       "KLV packet at offset " + std::to_string(offset) + " runs past the end of the file");
    return header;
}

Bytes FileReader::ReadValue(const KlvHeader& header, std::uint64_t maxSize)
{
    // The cap stops a damaged length from allocating a huge buffer before anything is read.
    if (header.length > maxSize)
        throw _Failure(ResultCode::BadFormat, _path,
                       "KLV packet at offset " + std::to_string(header.offset) + " is implausibly long");
    return ReadAt(header.ValueOffset(), static_cast<std::size_t>(header.length));
}

FileWriter::FileWriter(const std::string& path, bool exclusive) : _path(path)
{
    // The "x" mode makes the open fail if the file already exists, where plain "wb" would truncate
    // it.
    _file = std::fopen(path.c_str(), exclusive ? "wbx" : "wb");
    if (!_file)
        throw _SystemFailure(ResultCode::FileOpen, path, "Cannot create file", errno);
}

FileWriter::~FileWriter()
{
    if (_file) std::fclose(_file);
}

void FileWriter::Write(const std::uint8_t* data, std::size_t size)
{
    if (!_file) throw _Failure(ResultCode::InvalidState, _path, "File already closed");
    if (size && std::fwrite(data, 1, size, _file) != size)
        throw _SystemFailure(ResultCode::FileWrite, _path, "Write failed", errno);
    _position += size;
    // A push starts each time at least 8 MiB has been written since the last one.
    if (_writeBehind && _position - _pushedUpTo >= WRITE_BEHIND_PIECE)
        _WriteBehind();
}

void FileWriter::EnableWriteBehind()
{
    _writeBehind = true;
    // Bytes written before this call count as already pushed and settled, so only later data is
    // paced.
    _pushedUpTo = _settledUpTo = _position;
}

// Flushes stdio's buffer so the kernel holds the bytes, then starts writeback of the new piece
// without waiting. Once more than the lag is outstanding, it waits for the oldest part to reach
// disk. Example: pushed at 80 MiB and settled at 0, it waits for bytes 0..16 MiB and sets settled
// to 16 MiB.
void FileWriter::_WriteBehind()
{
#ifdef __linux__
    if (std::fflush(_file) != 0)
        throw _SystemFailure(ResultCode::FileWrite, _path, "Write failed", errno);
    const int descriptor = ::fileno(_file);
    // Start the disk on the new piece; a failure here only means the final flush has more to do.
    ::sync_file_range(descriptor, static_cast<off_t>(_pushedUpTo), static_cast<off_t>(_position - _pushedUpTo),
                      SYNC_FILE_RANGE_WRITE);
    _pushedUpTo = _position;
    if (_pushedUpTo - _settledUpTo > WRITE_BEHIND_LAG) {
        const std::uint64_t until = _pushedUpTo - WRITE_BEHIND_LAG;
        // Only an EIO failure of the waiting call is raised; other failures of it are passed over.
        if (::sync_file_range(descriptor, static_cast<off_t>(_settledUpTo), static_cast<off_t>(until - _settledUpTo),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0 &&
            errno == EIO)
            throw _SystemFailure(ResultCode::FileWrite, _path, "Write failed", errno);
        _settledUpTo = until;
    }
#else
    // Without sync_file_range only the counter moves, so pieces are still measured from the last
    // call.
    _pushedUpTo = _position;
#endif
}

void FileWriter::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size)
{
    if (!_file) throw _Failure(ResultCode::InvalidState, _path, "File already closed");
    // The overwrite must lie wholly within the bytes already written, and the check avoids
    // computing offset + size.
    if (offset > _position || size > _position - offset)
        throw _Failure(ResultCode::InvalidParameter, _path, "Overwrite beyond the bytes written");
    // Seeking back to _position afterwards makes the next Write append at the end again.
    if (fseeko(_file, static_cast<off_t>(offset), SEEK_SET) != 0 ||
        (size && std::fwrite(data, 1, size, _file) != size) ||
        fseeko(_file, static_cast<off_t>(_position), SEEK_SET) != 0)
        throw _SystemFailure(ResultCode::FileWrite, _path, "Write failed", errno);
}

void FileWriter::Sync()
{
    if (!_file) throw _Failure(ResultCode::InvalidState, _path, "File already closed");
    // fflush moves stdio's buffer to the kernel, and fsync then waits for the kernel to put it on
    // disk.
    if (std::fflush(_file) != 0 || ::fsync(::fileno(_file)) != 0)
        throw _SystemFailure(ResultCode::FileWrite, _path, "Flush to disk failed", errno);
}

void FileWriter::Close()
{
    if (!_file) return;
    // _file is cleared before fclose, so neither the destructor nor a later Close calls fclose
    // again, even when this close fails.
    std::FILE* file = _file;
    _file = nullptr;
    if (std::fclose(file) != 0)
        throw _SystemFailure(ResultCode::FileWrite, _path, "Close failed", errno);
}

} // namespace Orvane::Mxf
