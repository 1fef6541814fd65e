/*
 * Listens on a free loopback port and serves from one thread. The constructor has the socket
 * listening and the URL ready before the thread starts, so a client may connect as soon as it
 * returns. Serve keeps accepted connections open until the destructor sets stop_, which is what
 * makes clients stall.
 */
#include "StallingServer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace rvn::test {

TStallingServer::TStallingServer(const std::string& file, size_t bytes) : file_(file), bytes_(bytes) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0, so the system picks a free one; getsockname then writes it into address
    // for the URL.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length))
        throw std::runtime_error("the stalling server cannot listen");
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/clip" +
           std::filesystem::path(file).extension().string();
    thread_ = std::thread([this] { Serve(); });
}

TStallingServer::~TStallingServer() {
    stop_ = true;
    // Join before closing the listener, which Serve still polls.
    thread_.join();
    ::close(listener_);
}

void TStallingServer::Serve() {
    std::vector<int> clients;
    std::vector<char> content;
    if (!file_.empty()) {
        std::ifstream in(file_, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    while (!stop_) {
        pollfd poll{listener_, POLLIN, 0};
        // The 50 ms limit lets an idle loop notice stop_ soon.
        if (::poll(&poll, 1, 50) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        clients.push_back(client);
        if (content.empty()) continue;
        char request[4096];
        (void)::recv(client, request, sizeof(request), 0);
        // The header promises the whole file: with 1000 bytes of content and bytes_ at 100, the
        // client waits for 900 that never come.
        const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) +
                                   "\r\nContent-Type: application/octet-stream\r\n\r\n";
        (void)::send(client, header.data(), header.size(), MSG_NOSIGNAL);
        (void)::send(client, content.data(), std::min(bytes_, content.size()), MSG_NOSIGNAL);
    }
    for (int client : clients)
        ::close(client);
}

} // namespace rvn::test
