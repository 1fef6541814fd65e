#pragma once
// Owns a file descriptor and closes it when it goes.

#include <unistd.h>

#include <utility>

namespace rvn {

class TUniqueFd {
  public:
    explicit TUniqueFd(int fd = -1) : fd_(fd) {}
    ~TUniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    TUniqueFd(TUniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    TUniqueFd(const TUniqueFd&) = delete;
    TUniqueFd& operator=(const TUniqueFd&) = delete;

    int Get() const { return fd_; }
    // Closes now and reports failure (a full disk may show only here).
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_;
};

} // namespace rvn
