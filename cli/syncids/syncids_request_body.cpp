// The sync-ids request body, made a few hundred items at a time as it is sent: a large tree's
// body runs to megabytes, and holding it whole cost more (in memory and in the pages first
// touched) than writing every item twice, once to learn the length (which is counted rather
// than written where no string needs escaping).
#include "cli/syncids/syncids.h"
#include "platform/formats/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// Every string goes through the JSON writer's escaping unless it is plain printable ASCII that
// the writer would copy unchanged. `items` must outlive it.
class requestBodySource final : public platform::HttpBodySource {
 public:
  requestBodySource(const connection& conn, bool create, const std::vector<syncItem>& items)
      : items_(items), plain_(items.size()) {
    head_ = "{\"token\":";
    appendQuoted(head_, conn.token, plainJSON(conn.token));
    head_ += ",\"spaceId\":";
    appendQuoted(head_, conn.spaceID, plainJSON(conn.spaceID));
    head_ += create ? ",\"create\":true,\"items\":[" : ",\"create\":false,\"items\":[";
    size_ = head_.size() + kTail.size();
    std::string scratch;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const syncItem& it = items[i];
      plain_[i] = static_cast<std::uint8_t>((plainJSON(it.ExternalID) ? kIDPlain : 0) |
                                            (plainJSON(it.Name) ? kNamePlain : 0) |
                                            (plainJSON(it.Rel.str()) ? kRelPlain : 0));
      if (plain_[i] == (kIDPlain | kNamePlain | kRelPlain)) {
        size_ += plainItemSize(i);
      } else {
        scratch.clear();
        appendItem(scratch, i);
        size_ += scratch.size();
      }
    }
  }

  std::uint64_t size() const override { return size_; }
  std::unique_ptr<Reader> open() const override { return std::make_unique<pass>(*this); }

 private:
  static constexpr std::uint8_t kIDPlain = 1;
  static constexpr std::uint8_t kNamePlain = 2;
  static constexpr std::uint8_t kRelPlain = 4;
  static constexpr std::string_view kTail = "]}";
  // Items are made into a piece of about this many bytes at a time.
  static constexpr std::size_t kPieceBytes = 32u << 10;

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

  // One pass: the head, the items a piece at a time, the tail.
  class pass final : public Reader {
   public:
    explicit pass(const requestBodySource& body) : body_(body) { piece_ = body_.head_; }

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
      const std::size_t count = body_.items_.size();
      while (next_ < count && piece_.size() < kPieceBytes) body_.appendItem(piece_, next_++);
      if (piece_.empty() && !tailDone_) {
        piece_ = kTail;
        tailDone_ = true;
      }
      return !piece_.empty();
    }

    const requestBodySource& body_;
    std::string piece_;
    std::size_t at_ = 0;
    std::size_t next_ = 0;
    bool tailDone_ = false;
  };

  const std::vector<syncItem>& items_;
  std::vector<std::uint8_t> plain_;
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
