// The sync-ids request body. Its items are rendered as JSON in pieces, each batch of files on
// the worker that scanned it, so that the request leaves as soon as the scan ends: the body is
// then the pieces joined by commas between the head and the tail, and sending it copies them.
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

// Appends the JSON object of `it`. Every string goes through the JSON writer's escaping
// unless it is plain printable ASCII that the writer would copy unchanged.
void appendItem(std::string& out, const syncItem& it) {
  out += '{';
  if (!it.ExternalID.empty()) {
    out += "\"externalId\":";
    appendQuoted(out, it.ExternalID, plainJSON(it.ExternalID));
    out += ',';
  }
  const bool namePlain = plainJSON(it.Name);
  out += "\"name\":";
  appendQuoted(out, it.Name, namePlain);
  if (it.Rel) {
    out += ",\"signature\":";
    if (namePlain && plainJSON(it.Rel.str())) {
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

class requestBodySource final : public platform::HttpBodySource {
 public:
  requestBodySource(const connection& conn, bool create, std::shared_ptr<const syncBodyItems> items)
      : items_(std::move(items)) {
    head_ = "{\"token\":";
    appendQuoted(head_, conn.token, plainJSON(conn.token));
    head_ += ",\"spaceId\":";
    appendQuoted(head_, conn.spaceID, plainJSON(conn.spaceID));
    head_ += create ? ",\"create\":true,\"items\":[" : ",\"create\":false,\"items\":[";
    const std::size_t pieces = items_->pieces.size();
    size_ = head_.size() + items_->bytes + (pieces > 1 ? pieces - 1 : 0) + kTail.size();
  }

  std::uint64_t size() const override { return size_; }
  std::unique_ptr<Reader> open() const override { return std::make_unique<pass>(*this); }

 private:
  static constexpr std::string_view kTail = "]}";
  static constexpr std::string_view kComma = ",";

  // One pass: the head, each piece (a comma before every one but the first), the tail.
  class pass final : public Reader {
   public:
    explicit pass(const requestBodySource& body) : body_(body), part_(body_.head_) {}

    std::size_t read(char* buf, std::size_t n) override {
      std::size_t done = 0;
      while (done < n) {
        if (at_ == part_.size() && !nextPart()) break;
        const std::size_t k = std::min(n - done, part_.size() - at_);
        std::memcpy(buf + done, part_.data() + at_, k);
        at_ += k;
        done += k;
      }
      return done;
    }

   private:
    // Moves to the next part of the body: a piece, the comma before the next one, the tail;
    // false past the tail.
    bool nextPart() {
      at_ = 0;
      const auto& pieces = body_.items_->pieces;
      if (piece_ < pieces.size()) {
        if (commaDue_) {
          part_ = kComma;
          commaDue_ = false;
        } else {
          part_ = pieces[piece_++];
          commaDue_ = true;
        }
        return true;
      }
      if (tailDone_) return false;
      part_ = kTail;
      tailDone_ = true;
      return true;
    }

    const requestBodySource& body_;
    std::string_view part_;
    std::size_t at_ = 0;
    std::size_t piece_ = 0;
    bool commaDue_ = false;
    bool tailDone_ = false;
  };

  std::shared_ptr<const syncBodyItems> items_;
  std::string head_;
  std::uint64_t size_ = 0;
};

}  // namespace

void appendSyncItemsJSON(std::string& out, std::span<const syncItem> items) {
  for (const syncItem& it : items) {
    if (!out.empty()) out += ',';
    appendItem(out, it);
  }
}

void syncBodyItems::add(std::string piece) {
  if (piece.empty()) return;
  bytes += piece.size();
  pieces.push_back(std::move(piece));
}

std::shared_ptr<const platform::HttpBodySource> syncRequestBody(
    const connection& conn, bool create, std::shared_ptr<const syncBodyItems> items) {
  return std::make_shared<const requestBodySource>(conn, create, std::move(items));
}

std::shared_ptr<const platform::HttpBodySource> syncRequestBody(
    const connection& conn, bool create, const std::vector<syncItem>& items) {
  auto rendered = std::make_shared<syncBodyItems>();
  std::string piece;
  appendSyncItemsJSON(piece, items);
  rendered->add(std::move(piece));
  return syncRequestBody(conn, create, std::move(rendered));
}

std::string encodeSyncRequest(const connection& conn, bool create,
                              const std::vector<syncItem>& items) {
  return platform::readAll(*syncRequestBody(conn, create, items));
}

}  // namespace vexactl
