// Many small texts kept for as long as their owner lives, copied into a few large blocks: a
// text costs its bytes and no allocation of its own, and the views handed out stay valid
// until the arena goes (the arena may move; its blocks do not).
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace vexactl::platform {

class TextArena {
 public:
  TextArena() = default;
  TextArena(TextArena&&) = default;
  TextArena& operator=(TextArena&&) = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;

  // A copy of `text` that lives as long as the arena.
  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > left_) {
      // A text longer than a block gets a block of its own; the current block keeps its room.
      if (text.size() > kBlockSize / 4) return copyInto(newBlock(text.size()), text);
      current_ = newBlock(kBlockSize);
      left_ = kBlockSize;
    }
    std::string_view kept = copyInto(current_, text);
    current_ += text.size();
    left_ -= text.size();
    return kept;
  }

  // Bytes held in blocks, used or not.
  std::size_t capacity() const { return held_; }

 private:
  static constexpr std::size_t kBlockSize = 64 * 1024;

  char* newBlock(std::size_t size) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    held_ += size;
    return blocks_.back().get();
  }
  static std::string_view copyInto(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return {at, text.size()};
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* current_ = nullptr;
  std::size_t left_ = 0;
  std::size_t held_ = 0;
};

}  // namespace vexactl::platform
