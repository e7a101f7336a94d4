// ZIP writing and reading in memory on minizip, with libdeflate doing the compression of
// whole files. minizip talks to memory through its file-function table: the writer's sink
// overwrites in place and sends growth through the caller's appender, the reader's source
// is a bounded view.
#include "platform/formats/zip.h"

#include "platform/os/local_time.h"
#include "platform/text/text.h"

#include <libdeflate.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>

namespace vexactl::platform {
namespace {

constexpr int kDeflateLevel = 6;
// "Version made by": Unix (3) in the high byte, so readers take the mode from the attributes.
constexpr unsigned long kMadeByUnix = (3u << 8) | 20u;
constexpr unsigned long kFlagUTF8 = 0x800;
constexpr unsigned kExtendedTimestamp = 0x5455;
// File-type bits of a Unix mode as the format stores them, whatever the host system.
constexpr unsigned long kUnixDirectory = 0040000;
constexpr unsigned long kUnixRegularFile = 0100000;

// Compressors are costly to set up, so idle ones are kept for the next caller. They are not
// kept in thread_local objects: on Windows a thread's thread_local storage can be released
// before its destructors run, which would free a stale pointer at thread exit.
class CompressorPool {
 public:
  ~CompressorPool() {
    for (libdeflate_compressor* c : idle_) libdeflate_free_compressor(c);
  }
  libdeflate_compressor* take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        libdeflate_compressor* c = idle_.back();
        idle_.pop_back();
        return c;
      }
    }
    return libdeflate_alloc_compressor(kDeflateLevel);
  }
  void give(libdeflate_compressor* c) {
    std::lock_guard lock(mu_);
    idle_.push_back(c);
  }

 private:
  std::mutex mu_;
  std::vector<libdeflate_compressor*> idle_;
};

CompressorPool& compressorPool() {
  static CompressorPool pool;
  return pool;
}

// One compressor from the pool, handed back when the holder goes.
struct Compressor {
  libdeflate_compressor* c = compressorPool().take();
  Compressor() = default;
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  ~Compressor() {
    if (c != nullptr) compressorPool().give(c);
  }
};

// Times before the DOS epoch are written as its first second, as other writers do.
unsigned long dosDateTime(std::int64_t sec) {
  std::optional<std::tm> local = localTime(sec);
  if (!local || local->tm_year < 80) {
    return (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
  }
  std::tm tm = *local;
  if (tm.tm_year > 207) tm.tm_year = 207;  // the field ends in 2107
  return (static_cast<unsigned long>(tm.tm_year - 80) << 25) |
         (static_cast<unsigned long>(tm.tm_mon + 1) << 21) |
         (static_cast<unsigned long>(tm.tm_mday) << 16) |
         (static_cast<unsigned long>(tm.tm_hour) << 11) |
         (static_cast<unsigned long>(tm.tm_min) << 5) | (static_cast<unsigned long>(tm.tm_sec) / 2);
}

std::int64_t fromDosDateTime(unsigned long d) {
  std::tm tm{};
  tm.tm_year = static_cast<int>((d >> 25) & 0x7f) + 80;
  tm.tm_mon = static_cast<int>((d >> 21) & 0x0f) - 1;
  tm.tm_mday = static_cast<int>((d >> 16) & 0x1f);
  tm.tm_hour = static_cast<int>((d >> 11) & 0x1f);
  tm.tm_min = static_cast<int>((d >> 5) & 0x3f);
  tm.tm_sec = static_cast<int>(d & 0x1f) * 2;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

// The extended-timestamp extra field (modification time, UTC seconds), when it fits.
std::string timestampExtra(std::int64_t sec) {
  if (sec < 0 || sec > 0xffffffffLL) return {};
  auto u = static_cast<std::uint32_t>(sec);
  std::string x;
  x.push_back(static_cast<char>(kExtendedTimestamp & 0xff));
  x.push_back(static_cast<char>(kExtendedTimestamp >> 8));
  x.push_back(5);
  x.push_back(0);
  x.push_back(1);  // flags: modification time present
  for (int i = 0; i < 4; ++i) x.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
  return x;
}

std::optional<std::int64_t> parseTimestampExtra(std::string_view extra) {
  while (extra.size() >= 4) {
    unsigned tag =
        static_cast<unsigned char>(extra[0]) | (static_cast<unsigned char>(extra[1]) << 8);
    std::size_t len =
        static_cast<unsigned char>(extra[2]) | (static_cast<unsigned char>(extra[3]) << 8);
    if (len > extra.size() - 4) return std::nullopt;
    std::string_view body = extra.substr(4, len);
    if (tag == kExtendedTimestamp && body.size() >= 5 && (body[0] & 1) != 0) {
      std::uint32_t u = 0;
      for (int i = 0; i < 4; ++i)
        u |= std::uint32_t(static_cast<unsigned char>(body[1 + i])) << (8 * i);
      return static_cast<std::int64_t>(u);
    }
    extra.remove_prefix(4 + len);
  }
  return std::nullopt;
}

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

DeflatedData deflateRaw(std::string_view content) {
  Compressor comp;
  DeflatedData d;
  d.size = content.size();
  d.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, content.data(), content.size()));
  std::size_t bound = libdeflate_deflate_compress_bound(comp.c, content.size());
  // The bound always suffices, so the compressed size is never 0.
  d.data.resize_and_overwrite(bound, [&](char* out, std::size_t room) {
    return libdeflate_deflate_compress(comp.c, content.data(), content.size(), out, room);
  });
  std::size_t n = d.data.size();
  // Compressed text is a fraction of the bound; do not keep the rest allocated.
  if (n < bound - bound / 4) d.data.shrink_to_fit();
  return d;
}

// ---- writer ----

struct ZipWriter::Sink {
  std::string* buf;
  Writer* appender;
  std::uint64_t pos = 0;
  std::optional<Error> err;  // the appender's refusal, reported instead of minizip's code

  unsigned long write(const char* p, unsigned long n) {
    unsigned long done = 0;
    if (pos < buf->size()) {
      auto k = static_cast<unsigned long>(std::min<std::uint64_t>(n, buf->size() - pos));
      std::memcpy(buf->data() + pos, p, k);
      pos += k;
      done = k;
    }
    if (done < n) {
      WriteResult r = appender->Write(std::string_view(p + done, n - done));
      pos += r.n;
      done += static_cast<unsigned long>(r.n);
      if (r.err && !err) err = r.err;
    }
    return done;
  }
};

namespace {

voidpf sinkOpen(voidpf opaque, const void*, int) { return opaque; }
uLong sinkRead(voidpf, voidpf, void*, uLong) { return 0; }
uLong sinkWrite(voidpf, voidpf stream, const void* buf, uLong size) {
  return static_cast<ZipWriter::Sink*>(stream)->write(static_cast<const char*>(buf), size);
}
ZPOS64_T sinkTell(voidpf, voidpf stream) { return static_cast<ZipWriter::Sink*>(stream)->pos; }
// minizip passes relative offsets as unsigned values that may stand for negative ones (it
// steps back over an extra field that way), as fseeko would read them.
std::optional<std::uint64_t> seekTarget(std::uint64_t pos, std::uint64_t size, ZPOS64_T offset,
                                        int origin) {
  auto delta = static_cast<std::int64_t>(offset);
  std::int64_t base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                      : origin == ZLIB_FILEFUNC_SEEK_CUR ? static_cast<std::int64_t>(pos)
                                                         : static_cast<std::int64_t>(size);
  if (origin == ZLIB_FILEFUNC_SEEK_SET && offset > size) return std::nullopt;
  std::int64_t target = base + delta;
  if (target < 0 || static_cast<std::uint64_t>(target) > size) return std::nullopt;
  return static_cast<std::uint64_t>(target);
}

long sinkSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<ZipWriter::Sink*>(stream);
  auto target = seekTarget(s->pos, s->buf->size(), offset, origin);
  if (!target) return -1;  // never leaves a hole
  s->pos = *target;
  return 0;
}
int sinkClose(voidpf, voidpf) { return 0; }
int sinkError(voidpf, voidpf stream) { return static_cast<ZipWriter::Sink*>(stream)->err ? 1 : 0; }

}  // namespace

ZipWriter::ZipWriter(std::string* buf, Writer* appender)
    : sink_(std::make_unique<Sink>(Sink{buf, appender, 0, std::nullopt})) {
  zlib_filefunc64_def ff{};
  ff.zopen64_file = sinkOpen;
  ff.zread_file = sinkRead;
  ff.zwrite_file = sinkWrite;
  ff.ztell64_file = sinkTell;
  ff.zseek64_file = sinkSeek;
  ff.zclose_file = sinkClose;
  ff.zerror_file = sinkError;
  ff.opaque = sink_.get();
  zip_ = zipOpen2_64("memory", APPEND_STATUS_CREATE, nullptr, &ff);
}

ZipWriter::~ZipWriter() {
  if (zip_ != nullptr) zipClose(static_cast<zipFile>(zip_), nullptr);
}

Error ZipWriter::failure(int code, std::string_view what) const {
  if (sink_->err) return *sink_->err;
  return errorf("zip: {} failed (code {})", what, code);
}

namespace {

int openEntry(zipFile z, const ZipEntryInfo& info, int method, bool raw, bool isDir,
              std::uint64_t size) {
  zip_fileinfo fi{};
  fi.dosDate = dosDateTime(info.mtimeSec);
  unsigned long unixMode = (isDir ? kUnixDirectory : kUnixRegularFile) | (info.mode & 07777);
  fi.external_fa = (unixMode << 16) | ((info.mode & 0200) == 0 ? 0x01 : 0) | (isDir ? 0x10 : 0);
  std::string extra = timestampExtra(info.mtimeSec);
  unsigned long flags = (!isASCII(info.name) && validUTF8(info.name)) ? kFlagUTF8 : 0;
  const void* x = extra.empty() ? nullptr : extra.data();
  auto xn = static_cast<uInt>(extra.size());
  return zipOpenNewFileInZip4_64(z, info.name.c_str(), &fi, x, xn, x, xn, nullptr, method,
                                 method == 0 ? 0 : kDeflateLevel, raw ? 1 : 0, -MAX_WBITS,
                                 DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix, flags,
                                 size >= 0xffffffffULL ? 1 : 0);
}

}  // namespace

Result<void> ZipWriter::addDeflated(const ZipEntryInfo& info, const DeflatedData& d) {
  if (zip_ == nullptr) return fail(Error("zip: writer is closed"));
  auto z = static_cast<zipFile>(zip_);
  if (int rc = openEntry(z, info, Z_DEFLATED, true, false, d.size); rc != ZIP_OK) {
    return fail(failure(rc, "open entry"));
  }
  // minizip takes at most 4 GiB per call; entries here are far smaller, but stay correct.
  std::string_view rest = d.data;
  while (!rest.empty()) {
    auto n = static_cast<unsigned>(std::min<std::size_t>(rest.size(), 1u << 30));
    if (int rc = zipWriteInFileInZip(z, rest.data(), n); rc != ZIP_OK) {
      return fail(failure(rc, "write entry"));
    }
    rest.remove_prefix(n);
  }
  if (int rc = zipCloseFileInZipRaw64(z, d.size, d.crc); rc != ZIP_OK) {
    return fail(failure(rc, "close entry"));
  }
  return {};
}

Result<void> ZipWriter::beginEntry(const ZipEntryInfo& info) {
  if (zip_ == nullptr) return fail(Error("zip: writer is closed"));
  if (int rc = openEntry(static_cast<zipFile>(zip_), info, Z_DEFLATED, false, false, 0);
      rc != ZIP_OK) {
    return fail(failure(rc, "open entry"));
  }
  return {};
}

Result<void> ZipWriter::write(std::string_view p) {
  if (zip_ == nullptr) return fail(Error("zip: writer is closed"));
  while (!p.empty()) {
    auto n = static_cast<unsigned>(std::min<std::size_t>(p.size(), 1u << 30));
    if (int rc = zipWriteInFileInZip(static_cast<zipFile>(zip_), p.data(), n); rc != ZIP_OK) {
      return fail(failure(rc, "write entry"));
    }
    p.remove_prefix(n);
  }
  return {};
}

Result<void> ZipWriter::writeFrom(RegularFile& file) {
  // Large files pass through here; a fixed chunk keeps memory flat whatever their size.
  std::string chunk(std::size_t{1} << 20, '\0');
  while (true) {
    TRY_ASSIGN(auto n, file.read(chunk.data(), chunk.size()));
    if (n == 0) return {};
    TRY(write(std::string_view(chunk.data(), n)));
  }
}

Result<void> ZipWriter::endEntry() {
  if (zip_ == nullptr) return fail(Error("zip: writer is closed"));
  if (int rc = zipCloseFileInZip(static_cast<zipFile>(zip_)); rc != ZIP_OK) {
    return fail(failure(rc, "close entry"));
  }
  return {};
}

Result<void> ZipWriter::addDirectory(const ZipEntryInfo& info) {
  if (zip_ == nullptr) return fail(Error("zip: writer is closed"));
  ZipEntryInfo dir = info;
  if (dir.name.empty() || dir.name.back() != '/') dir.name += '/';
  auto z = static_cast<zipFile>(zip_);
  if (int rc = openEntry(z, dir, 0, false, true, 0); rc != ZIP_OK) {
    return fail(failure(rc, "open entry"));
  }
  if (int rc = zipCloseFileInZip(z); rc != ZIP_OK) return fail(failure(rc, "close entry"));
  return {};
}

Result<void> ZipWriter::close() {
  if (zip_ == nullptr) return fail(Error("zip: writer is closed"));
  int rc = zipClose(static_cast<zipFile>(zip_), nullptr);
  zip_ = nullptr;
  if (rc != ZIP_OK) return fail(failure(rc, "close archive"));
  return {};
}

// ---- reader ----

struct ZipReader::Source {
  std::string_view data;
  std::uint64_t pos = 0;
};

namespace {

voidpf srcOpen(voidpf opaque, const void*, int) { return opaque; }
uLong srcRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* s = static_cast<ZipReader::Source*>(stream);
  if (s->pos >= s->data.size()) return 0;
  auto n = static_cast<uLong>(std::min<std::uint64_t>(size, s->data.size() - s->pos));
  std::memcpy(buf, s->data.data() + s->pos, n);
  s->pos += n;
  return n;
}
uLong srcWrite(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T srcTell(voidpf, voidpf stream) { return static_cast<ZipReader::Source*>(stream)->pos; }
long srcSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<ZipReader::Source*>(stream);
  auto target = seekTarget(s->pos, s->data.size(), offset, origin);
  if (!target) return -1;
  s->pos = *target;
  return 0;
}
int srcClose(voidpf, voidpf) { return 0; }
int srcError(voidpf, voidpf) { return 0; }

std::uint32_t le(std::string_view b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v |= std::uint32_t(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

// True when `data` is only an end-of-central-directory record (and its comment) that lists no
// entries.
bool isEmptyArchive(std::string_view data) {
  constexpr std::size_t kRecord = 22;
  if (data.size() < kRecord) return false;
  std::size_t lowest = data.size() > kRecord + 0xffff ? data.size() - kRecord - 0xffff : 0;
  for (std::size_t at = data.size() - kRecord + 1; at-- > lowest;) {
    if (data.substr(at, 4) != std::string_view("PK\x05\x06", 4)) continue;
    if (at + kRecord + le(data, at + 20, 2) != data.size()) continue;
    return at == 0 && le(data, at + 8, 2) == 0 && le(data, at + 10, 2) == 0 &&
           le(data, at + 12, 4) == 0;
  }
  return false;
}

Error readerError(int code) {
  switch (code) {
    case UNZ_CRCERROR:
      return Error("zip: checksum error");
    case Z_DATA_ERROR:
      return Error("flate: corrupt input");
    case UNZ_BADZIPFILE:
    case UNZ_ERRNO:
    case UNZ_EOF:
      return Error("zip: not a valid zip file");
    default:
      return errorf("zip: read error (code {})", code);
  }
}

}  // namespace

Result<std::unique_ptr<ZipReader>> ZipReader::open(std::string_view data) {
  std::unique_ptr<ZipReader> r(new ZipReader());
  r->src_ = std::make_unique<Source>(Source{data, 0});
  zlib_filefunc64_def ff{};
  ff.zopen64_file = srcOpen;
  ff.zread_file = srcRead;
  ff.zwrite_file = srcWrite;
  ff.ztell64_file = srcTell;
  ff.zseek64_file = srcSeek;
  ff.zclose_file = srcClose;
  ff.zerror_file = srcError;
  ff.opaque = r->src_.get();
  r->unz_ = unzOpen2_64("memory", &ff);
  if (r->unz_ == nullptr) {
    // minizip cannot open an archive without entries; it is valid all the same.
    if (isEmptyArchive(data)) return r;
    return fail(Error("zip: not a valid zip file"));
  }
  auto u = static_cast<unzFile>(r->unz_);

  unz_global_info64 gi{};
  if (unzGetGlobalInfo64(u, &gi) != UNZ_OK) return fail(Error("zip: not a valid zip file"));
  // minizip reports an archive without entries as damaged when asked for the first one.
  int rc = gi.number_entry == 0 ? UNZ_END_OF_LIST_OF_FILE : unzGoToFirstFile(u);
  while (rc == UNZ_OK) {
    unz_file_info64 fi{};
    char name[65536];
    char extra[65536];
    rc = unzGetCurrentFileInfo64(u, &fi, name, sizeof name, extra, sizeof extra, nullptr, 0);
    if (rc != UNZ_OK) break;
    ZipEntry e;
    e.name.assign(name, std::min<uLong>(fi.size_filename, sizeof name - 1));
    e.method = static_cast<int>(fi.compression_method);
    e.compressedSize = fi.compressed_size;
    e.size = fi.uncompressed_size;
    e.crc = static_cast<std::uint32_t>(fi.crc);
    if ((fi.version >> 8) == 3) e.mode = static_cast<unsigned>((fi.external_fa >> 16) & 07777);
    auto stamp = parseTimestampExtra(
        std::string_view(extra, std::min<uLong>(fi.size_file_extra, sizeof extra)));
    e.mtimeSec = stamp ? *stamp : fromDosDateTime(fi.dosDate);
    e.isDir = !e.name.empty() && e.name.back() == '/';
    r->entries_.push_back(std::move(e));
    r->offsets_.push_back(unzGetOffset64(u));
    rc = unzGoToNextFile(u);
  }
  if (rc != UNZ_END_OF_LIST_OF_FILE) return fail(readerError(rc));
  return r;
}

ZipReader::~ZipReader() {
  if (unz_ != nullptr) unzClose(static_cast<unzFile>(unz_));
}

Result<std::string> ZipReader::read(std::size_t index, std::size_t maxBytes) {
  if (index >= entries_.size()) return fail(Error("zip: no such entry"));
  const ZipEntry& e = entries_[index];
  if (e.method != 0 && e.method != Z_DEFLATED) {
    return fail(Error("zip: unsupported compression algorithm"));
  }
  auto u = static_cast<unzFile>(unz_);
  if (int rc = unzSetOffset64(u, offsets_[index]); rc != UNZ_OK) return fail(readerError(rc));
  if (int rc = unzOpenCurrentFile(u); rc != UNZ_OK) return fail(readerError(rc));
  std::string out;
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(maxBytes, e.size));
  out.reserve(std::min<std::size_t>(want, std::size_t(64) << 20));
  char buf[65536];
  while (out.size() < maxBytes) {
    auto ask = static_cast<unsigned>(std::min<std::size_t>(sizeof buf, maxBytes - out.size()));
    int n = unzReadCurrentFile(u, buf, ask);
    if (n < 0) {
      unzCloseCurrentFile(u);
      return fail(readerError(n));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  // minizip verifies the checksum here, but only once the recorded size has been read: a
  // stream that ends short of it would otherwise pass unchecked as a shorter content.
  if (out.size() < maxBytes && out.size() != e.size) {
    unzCloseCurrentFile(u);
    return fail(readerError(UNZ_CRCERROR));
  }
  if (int rc = unzCloseCurrentFile(u); rc != UNZ_OK) return fail(readerError(rc));
  return out;
}

}  // namespace vexactl::platform
