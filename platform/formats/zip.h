// ZIP archives held in memory: a writer (on minizip) whose entries are deflated ahead of time
// with libdeflate, or as they are written, into a growable buffer whose growth passes through a
// caller's `Writer` (where a size limit can sit); and a reader over archive bytes in memory.
#pragma once

#include "platform/base/error.h"
#include "platform/base/writer.h"
#include "platform/os/regular_file.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vexactl::platform {

// What an entry's headers record besides its name and sizes.
struct ZipEntryInfo {
  std::string name;           // "/"-separated; a directory entry ends with "/"
  unsigned mode = 0644;       // permission bits (07777)
  std::int64_t mtimeSec = 0;  // modification time, seconds since the epoch
};

// One file's content as a raw DEFLATE stream, ready to be stored as it is.
struct DeflatedData {
  std::string data;        // raw DEFLATE (method 8) stream
  std::uint32_t crc = 0;   // CRC-32 of the uncompressed content
  std::uint64_t size = 0;  // uncompressed size
};

// The raw DEFLATE stream of `content`. Safe to call from several threads at once (each thread
// keeps a compressor of its own).
DeflatedData deflateRaw(std::string_view content);

// Builds one archive into a buffer. minizip seeks back to fill in sizes and checksums, which
// overwrites bytes in place; only bytes that extend the buffer go through the appender, so a
// limit there bounds the archive as it grows. Not copyable; use from one thread.
class ZipWriter {
 public:
  // Starts an empty archive in `*buf` (which must be empty); every byte that extends `*buf` is
  // handed to `appender`, which must append what it accepts to `*buf`. Both must outlive this.
  ZipWriter(std::string* buf, Writer* appender);
  // Abandons an archive that was not closed; `*buf` then holds a partial archive.
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Adds a file entry (method 8) described by `info` whose content `d` is already deflated.
  Result<void> addDeflated(const ZipEntryInfo& info, const DeflatedData& d);
  // Starts a file entry (method 8) described by `info` whose content follows through `write`
  // and is compressed on the way; `endEntry` finishes it.
  Result<void> beginEntry(const ZipEntryInfo& info);
  // Appends `p` to the entry started by `beginEntry`.
  Result<void> write(std::string_view p);
  // Appends the rest of `file` to the entry started by `beginEntry`, a bounded chunk at a time.
  Result<void> writeFrom(RegularFile& file);
  // Finishes the entry started by `beginEntry`.
  Result<void> endEntry();
  // Adds a directory entry `info.name` (a "/" is appended when missing), stored, no content.
  Result<void> addDirectory(const ZipEntryInfo& info);
  // Writes the central directory. The writer is finished afterwards, whatever the outcome.
  Result<void> close();

  struct Sink;

 private:
  Error failure(int code, std::string_view what) const;

  std::unique_ptr<Sink> sink_;
  void* zip_ = nullptr;  // minizip's zipFile
};

// One entry as the central directory describes it.
struct ZipEntry {
  std::string name;
  int method = 0;  // 0 stored, 8 deflated
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  unsigned mode = 0;          // permission bits when a Unix creator recorded them, else 0
  std::int64_t mtimeSec = 0;  // from the extended timestamp when present, else the DOS time
  bool isDir = false;         // name ends with "/"
};

// Reads an archive held in memory. Errors read like "zip: not a valid zip file".
class ZipReader {
 public:
  // Opens the archive in `data`, which must outlive the reader, and lists its entries.
  static Result<std::unique_ptr<ZipReader>> open(std::string_view data);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Every entry, directories included, in central-directory order.
  const std::vector<ZipEntry>& entries() const { return entries_; }
  // At most `maxBytes` of the uncompressed content of entry number `index`. The checksum is
  // verified when the whole content was read.
  Result<std::string> read(std::size_t index, std::size_t maxBytes = SIZE_MAX);

  struct Source;

 private:
  ZipReader() = default;

  std::unique_ptr<Source> src_;
  void* unz_ = nullptr;  // minizip's unzFile
  std::vector<ZipEntry> entries_;
  std::vector<std::uint64_t> offsets_;  // central-directory positions, for seeking to an entry
};

}  // namespace vexactl::platform
