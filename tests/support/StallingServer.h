#pragma once
// A local HTTP server for time-out tests: it accepts connections and either
// never answers or sends the first bytes of a file and then stalls, keeping
// the connection open until it is destroyed.

#include <atomic>
#include <string>
#include <thread>

namespace rvn::test {

class TStallingServer {
  public:
    // With an empty file it never answers; otherwise it answers with an HTTP
    // header for the whole file and sends `bytes` of it.
    explicit TStallingServer(const std::string& file = {}, size_t bytes = 0);
    ~TStallingServer();
    TStallingServer(const TStallingServer&) = delete;
    TStallingServer& operator=(const TStallingServer&) = delete;

    // "http://127.0.0.1:<port>/clip" plus the file's extension.
    std::string Url() const { return url_; }

  private:
    void Serve();
    int listener_ = -1;
    std::string file_;
    size_t bytes_ = 0;
    std::string url_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace rvn::test
