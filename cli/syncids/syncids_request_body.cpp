// The sync-ids request body, made while it is sent: a large tree's body runs to megabytes,
// and holding it whole cost more (in memory and in the pages first touched) than writing every
// item twice, once to learn the length. Its items are written a few hundred at a time on the
// worker pool's threads, a bounded number of pieces ahead of the one being sent, so that the
// request goes out about as fast as the connection takes it.
#include "cli/syncids/syncids.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/formats/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vexactl {
namespace {

// Whether `s` is plain printable ASCII that the JSON writer would copy unchanged.
bool plainJSON(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  });
}

// Appends `s` as a JSON string; `isPlain` tells that `plainJSON(s)` holds.
void appendQuoted(std::string& out, const std::string& s, bool isPlain) {
  if (isPlain) {
    out += '"';
    out += s;
    out += '"';
  } else {
    out += platform::toJSON(platform::Json(s));
  }
}

// Every string goes through the JSON writer's escaping unless it is plain printable ASCII
// that the writer would copy unchanged. `items` must outlive it.
class requestBodySource final : public platform::HttpBodySource {
 public:
  requestBodySource(const connection& conn, bool create, const std::vector<syncItem>& items)
      : items_(items), plain_(items.size()) {
    head_ = "{\"token\":";
    appendQuoted(head_, conn.token, plainJSON(conn.token));
    head_ += ",\"spaceId\":";
    appendQuoted(head_, conn.spaceID, plainJSON(conn.spaceID));
    head_ += create ? ",\"create\":true,\"items\":[" : ",\"create\":false,\"items\":[";
    // The length is known before the first byte goes: each piece is measured on its own,
    // on the pool's threads when there are several.
    const std::size_t pieces = pieceCount();
    std::vector<std::uint64_t> sizes(pieces);
    auto measureAll = [&] {
      platform::WorkerPool pool(platform::Context::background(), threadsFor(pieces));
      for (std::size_t k = 0; k < pieces; ++k) {
        auto queued = pool.submit([this, k, &sizes](const platform::Context&) -> Result<void> {
          sizes[k] = measurePiece(k);
          return {};
        });
        if (!queued) return false;
      }
      return pool.wait().has_value();
    };
    if (!measureAll()) {
      // Only a failure to allocate gets here; measuring again on this thread lets it surface
      // as it would have without the threads.
      for (std::size_t k = 0; k < pieces; ++k) sizes[k] = measurePiece(k);
    }
    size_ = head_.size() + kTail.size();
    for (std::uint64_t s : sizes) size_ += s;
  }

  std::uint64_t size() const override { return size_; }
  std::unique_ptr<Reader> open() const override { return std::make_unique<pass>(*this); }

 private:
  static constexpr std::uint8_t kIDPlain = 1;
  static constexpr std::uint8_t kNamePlain = 2;
  static constexpr std::uint8_t kRelPlain = 4;
  static constexpr std::string_view kTail = "]}";
  // Items are written this many at a time, some 30 KB of body.
  static constexpr std::size_t kPieceItems = 256;
  // A piece's weight in the pool until it is sent, and the pieces made ahead of the one
  // being sent per thread.
  static constexpr std::uint64_t kPieceWeight = 64u << 10;
  static constexpr std::uint64_t kPiecesAheadPerThread = 2;

  std::size_t pieceCount() const { return (items_.size() + kPieceItems - 1) / kPieceItems; }

  // No threads for a single piece: its items are written on the thread that sends them.
  static unsigned threadsFor(std::size_t pieces) {
    if (pieces < 2) return 0;
    return static_cast<unsigned>(std::min<std::size_t>(platform::hardwareThreads(), pieces));
  }

  // Sets the plain flags of the items of piece `k` and gives the bytes the piece takes.
  std::uint64_t measurePiece(std::size_t k) const {
    std::string scratch;
    std::uint64_t n = 0;
    const std::size_t end = std::min(items_.size(), (k + 1) * kPieceItems);
    for (std::size_t i = k * kPieceItems; i < end; ++i) {
      const syncItem& it = items_[i];
      plain_[i] = static_cast<std::uint8_t>((plainJSON(it.ExternalID) ? kIDPlain : 0) |
                                            (plainJSON(it.Name) ? kNamePlain : 0) |
                                            (plainJSON(it.Rel.str()) ? kRelPlain : 0));
      if (plain_[i] == (kIDPlain | kNamePlain | kRelPlain)) {
        n += plainItemSize(i);
      } else {
        scratch.clear();
        appendItem(scratch, i);
        n += scratch.size();
      }
    }
    return n;
  }

  // Appends the items of piece `k`.
  void appendPiece(std::string& out, std::size_t k) const {
    const std::size_t end = std::min(items_.size(), (k + 1) * kPieceItems);
    for (std::size_t i = k * kPieceItems; i < end; ++i) appendItem(out, i);
  }

  // The bytes `appendItem` writes for item `i`, whose strings are all plain: counted rather
  // than written, since the body is written once more as it is sent.
  std::size_t plainItemSize(std::size_t i) const {
    const syncItem& it = items_[i];
    constexpr std::string_view kID = "\"externalId\":\"\",";
    constexpr std::string_view kName = "\"name\":\"\"";
    constexpr std::string_view kSignature = ",\"signature\":\"::\"";
    constexpr std::string_view kLine = ",\"line\":";
    std::size_t n = (i == 0 ? 1 : 2) + kName.size() + it.Name.size() + 1;
    if (!it.ExternalID.empty()) n += kID.size() + it.ExternalID.size();
    if (it.Rel) n += kSignature.size() + it.Rel.str().size() + it.Name.size();
    if (it.Line != 0) {
      n += kLine.size() + (it.Line < 0 ? 1 : 0);
      // The digits of the line number, its sign aside.
      for (long long v = it.Line < 0 ? -static_cast<long long>(it.Line) : it.Line; v > 0; v /= 10)
        ++n;
    }
    return n;
  }

  // Appends item `i`, with the comma that separates it from the one before.
  void appendItem(std::string& out, std::size_t i) const {
    const syncItem& it = items_[i];
    const std::uint8_t plain = plain_[i];
    out += i == 0 ? "{" : ",{";
    if (!it.ExternalID.empty()) {
      out += "\"externalId\":";
      appendQuoted(out, it.ExternalID, (plain & kIDPlain) != 0);
      out += ',';
    }
    const bool namePlain = (plain & kNamePlain) != 0;
    out += "\"name\":";
    appendQuoted(out, it.Name, namePlain);
    if (it.Rel) {
      out += ",\"signature\":";
      if (namePlain && (plain & kRelPlain) != 0) {
        out += '"';
        out += it.Rel.str();
        out += "::";
        out += it.Name;
        out += '"';
      } else {
        appendQuoted(out, it.signature(), false);
      }
    }
    if (it.Line != 0) fmt::format_to(std::back_inserter(out), ",\"line\":{}", it.Line);
    out += '}';
  }

  // One pass: the head, the pieces of items in order, the tail. The pieces ahead of the one
  // being sent are written on the pass's own pool and handed over in order; a pass that ends
  // early (the request failed) cancels them and waits for the running ones.
  class pass final : public Reader {
   public:
    explicit pass(const requestBodySource& body)
        : body_(body),
          pieces_(body.pieceCount()),
          pool_(platform::Context::background(), threadsFor(pieces_),
                kPieceWeight * kPiecesAheadPerThread * std::max(1u, threadsFor(pieces_))) {
      piece_ = body_.head_;
    }

    std::size_t read(char* buf, std::size_t n) override {
      std::size_t done = 0;
      while (done < n) {
        if (at_ == piece_.size() && !refill()) break;
        const std::size_t k = std::min(n - done, piece_.size() - at_);
        std::memcpy(buf + done, piece_.data() + at_, k);
        at_ += k;
        done += k;
      }
      return done;
    }

   private:
    bool refill() {
      piece_.clear();
      at_ = 0;
      // A piece that could not be made (memory ran out) ends the body short, which fails the
      // request rather than sending other bytes than the length announced.
      while (!failed_ && ready_.empty() && taken_ < pieces_) {
        if (next_ < pieces_) {
          const std::size_t k = next_++;
          auto text = std::make_shared<std::string>();
          auto queued = pool_.submitOrdered(
              kPieceWeight,
              [this, k, text](const platform::Context&) -> Result<std::uint64_t> {
                text->reserve(kPieceWeight / 2);
                body_.appendPiece(*text, k);
                return text->size();
              },
              [this, text]() -> Result<void> {
                ready_.push_back(std::move(*text));
                return {};
              });
          failed_ = !queued;
        } else {
          failed_ = !pool_.wait();
        }
      }
      if (!failed_ && !ready_.empty()) {
        piece_ = std::move(ready_.front());
        ready_.pop_front();
        ++taken_;
        return true;
      }
      if (!failed_ && !tailDone_) {
        piece_ = kTail;
        tailDone_ = true;
      }
      return !piece_.empty();
    }

    const requestBodySource& body_;
    const std::size_t pieces_;
    std::string piece_;
    std::size_t at_ = 0;
    std::size_t next_ = 0;   // the next piece to queue
    std::size_t taken_ = 0;  // the pieces sent or being sent
    std::deque<std::string> ready_;
    bool failed_ = false;
    bool tailDone_ = false;
    // Last, so that it is cancelled and joined before what its jobs write to goes.
    platform::WorkerPool pool_;
  };

  const std::vector<syncItem>& items_;
  // Written by the measuring jobs, each its own items' flags, before any pass reads them.
  mutable std::vector<std::uint8_t> plain_;
  std::string head_;
  std::uint64_t size_ = 0;
};

}  // namespace

std::shared_ptr<const platform::HttpBodySource> syncRequestBody(
    const connection& conn, bool create, const std::vector<syncItem>& items) {
  return std::make_shared<const requestBodySource>(conn, create, items);
}

std::string encodeSyncRequest(const connection& conn, bool create,
                              const std::vector<syncItem>& items) {
  return platform::readAll(*syncRequestBody(conn, create, items));
}

}  // namespace vexactl
