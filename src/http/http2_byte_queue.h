#pragma once

// A FIFO of bytes for one direction of one HTTP/2 stream. Callers bound its
// size; it only keeps the storage compact.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace quillon::http {

class Http2ByteQueue {
 public:
  std::size_t size() const { return data_.size() - head_; }
  bool empty() const { return size() == 0; }

  void Append(const char* p, std::size_t n) {
    // Reclaim consumed space before growing, so the storage stays near the
    // queue's bound instead of creeping upwards.
    if (head_ > 0 && (head_ == data_.size() || data_.size() + n > data_.capacity())) {
      data_.erase(0, head_);
      head_ = 0;
    }
    data_.append(p, n);
  }

  // Moves up to `n` bytes into `dst`; returns how many.
  std::size_t Take(char* dst, std::size_t n) {
    n = std::min(n, size());
    if (n > 0) std::memcpy(dst, data_.data() + head_, n);
    head_ += n;
    if (head_ == data_.size()) {
      data_.clear();
      head_ = 0;
    }
    return n;
  }

  void Clear() {
    data_.clear();
    data_.shrink_to_fit();
    head_ = 0;
  }

 private:
  std::string data_;
  std::size_t head_ = 0;
};

}  // namespace quillon::http
