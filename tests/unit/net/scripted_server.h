// A loopback HTTP server for client tests: every accepted connection reads one request and
// plays the next scripted action (a raw answer, a close without answer, or a reset).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// One listening socket, opened in the constructor and served by a single background thread.
// Connections are therefore handled strictly one after another, and the n-th accepted connection
// plays script[n]. The test thread reads the recorded requests while the server thread writes
// them, so requests_ and next_ are only touched under mtx_.
struct ScriptedServer {
    static constexpr const char* kClose = "\x01close";  // close the connection without an answer
    static constexpr const char* kReset = "\x01reset";  // reset the connection (RST)
    static constexpr const char* kStall = "\x01stall";  // never answer; wait until the client gives up

    std::vector<std::string> script;  // one action per connection, in order
    // Read back from getsockname after binding to port 0, so each server gets a free loopback port
    // chosen by the kernel.
    int port = 0;

    explicit ScriptedServer(std::vector<std::string> actions) : script(std::move(actions))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // The thread starts last, once fd_ and port are set, because run() polls fd_ straight
        // away.
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedServer()
    {
        // The flag is seen within one 20 ms idle poll, or within one 100 ms step of a stall, once
        // the connection being served is done. The listening socket is closed only after join,
        // when the thread no longer polls it.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    // The raw requests received (head and body), in order.
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> lk(mtx_);
        return requests_;
    }

    // A complete answer with Content-Length and a closed connection.
    static std::string answer(int status, const std::string& body, const std::string& headers = "")
    {
        return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n" + headers + "\r\n" + body;
    }

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mtx_;
    std::vector<std::string> requests_;
    size_t next_ = 0;

    void run()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            serve(c);
        }
    }

    static size_t contentLength(const std::string& head)
    {
        std::string low;
        for (char ch : head)
            low += static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        size_t at = low.find("\r\ncontent-length:");
        // 17 is the length of "\r\ncontent-length:". stoul skips the space after the colon and
        // stops at the CR. A head without the header counts as a body of 0 bytes.
        return at == std::string::npos ? 0 : std::stoul(low.substr(at + 17));
    }

    void serve(int c)
    {
        std::string data;
        char buf[65536];
        size_t headEnd = std::string::npos;
        while (true) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 3000) <= 0)
                break;
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            data.append(buf, static_cast<size_t>(n));
            if (headEnd == std::string::npos)
                headEnd = data.find("\r\n\r\n");
            // The request is complete once the body reaches Content-Length. With the blank line
            // starting at byte 40 and a length of 10, 40 + 4 + 10 = 54 bytes are needed.
            if (headEnd != std::string::npos && data.size() >= headEnd + 4 + contentLength(data.substr(0, headEnd + 2)))
                break;
        }
        std::string action;
        {
            std::lock_guard<std::mutex> lk(mtx_);
            requests_.push_back(data);
            // Past the end of the script each connection gets a 500 answer, so an extra request
            // shows up as a failure in the client.
            action = next_ < script.size() ? script[next_] : answer(500, "unscripted");
            ++next_;
        }
        if (action == kReset) {
            // A zero linger time makes the close at the end send a reset instead of a normal end
            // of stream.
            linger l{1, 0};
            ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        } else if (action == kStall) {
            pollfd p{c, POLLIN, 0};
            for (int i = 0; i < 200 && !stop_; ++i)  // at most 20 s
                if (::poll(&p, 1, 100) > 0 && ::recv(c, buf, sizeof buf, 0) <= 0)
                    break;
        } else if (action != kClose) {
            ::send(c, action.data(), action.size(), MSG_NOSIGNAL);
            ::shutdown(c, SHUT_WR);
            // After the answer and the FIN, the client's remaining data is drained until it closes
            // or stays silent for 500 ms, so the close does not meet unread bytes.
            pollfd p{c, POLLIN, 0};
            while (::poll(&p, 1, 500) > 0 && ::recv(c, buf, sizeof buf, 0) > 0) {
            }
        }
        ::close(c);
    }
};

}  // namespace testsupport
