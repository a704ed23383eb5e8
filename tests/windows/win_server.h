// A loopback HTTP server on Winsock for the transport's tests: every request read plays the next
// scripted action (a raw answer, a close without answer, or a stall); an answer without
// "Connection: close" keeps the connection open for the next request, so that reuse shows.
#pragma once
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct WinServer {
    static constexpr const char* kClose = "\x01close";  // close the connection without an answer
    static constexpr const char* kStall = "\x01stall";  // answer nothing until the client gives up

    struct Seen {
        std::string request;  // head and body
        int connection = 0;   // which accepted connection brought it, from 1
    };

    std::vector<std::string> script;
    int port = 0;

    explicit WinServer(std::vector<std::string> actions) : script(std::move(actions))
    {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        fd_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        int len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~WinServer()
    {
        stop_ = true;
        ::closesocket(fd_);
        thread_.join();
        for (std::thread& t : conns_)
            t.join();
        WSACleanup();
    }
    std::vector<Seen> seen()
    {
        std::lock_guard<std::mutex> lk(mtx_);
        return seen_;
    }
    int connections()
    {
        std::lock_guard<std::mutex> lk(mtx_);
        return accepted_;
    }

    // An answer with Content-Length that keeps the connection open (close: it does not).
    static std::string answer(int status, const std::string& body, const std::string& headers = "", bool close = false)
    {
        return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n" + (close ? "Connection: close\r\n" : "") + headers + "\r\n" + body;
    }
    // A chunked answer of the given pieces.
    static std::string chunked(const std::vector<std::string>& pieces)
    {
        std::string a = "HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\n\r\n";
        char hex[16];
        for (const std::string& p : pieces) {
            std::snprintf(hex, sizeof hex, "%zx", p.size());
            a += std::string(hex) + "\r\n" + p + "\r\n";
        }
        return a + "0\r\n\r\n";
    }

private:
    SOCKET fd_ = INVALID_SOCKET;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> conns_;
    std::mutex mtx_;
    std::vector<Seen> seen_;
    std::size_t next_ = 0;
    int accepted_ = 0;

    void run()
    {
        while (!stop_) {
            SOCKET c = ::accept(fd_, nullptr, nullptr);
            if (c == INVALID_SOCKET)
                return;
            int n;
            {
                std::lock_guard<std::mutex> lk(mtx_);
                n = ++accepted_;
            }
            conns_.emplace_back([this, c, n] { serve(c, n); });
        }
    }

    static std::size_t contentLength(const std::string& head)
    {
        std::string low;
        for (char ch : head)
            low += static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        const std::size_t at = low.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : std::strtoul(low.c_str() + at + 17, nullptr, 10);
    }

    // Waits up to ms for data; false on a timeout, the peer's close or a stop.
    bool readable(SOCKET c, int ms)
    {
        for (int waited = 0; waited < ms && !stop_; waited += 50) {
            fd_set r;
            FD_ZERO(&r);
            FD_SET(c, &r);
            timeval tv{0, 50000};
            if (::select(0, &r, nullptr, nullptr, &tv) > 0)
                return true;
        }
        return false;
    }

    void serve(SOCKET c, int connection)
    {
        std::string data;
        char buf[65536];
        for (;;) {
            std::size_t headEnd = data.find("\r\n\r\n");
            while (headEnd == std::string::npos || data.size() < headEnd + 4 + contentLength(data.substr(0, headEnd + 2))) {
                if (!readable(c, 5000)) {
                    ::closesocket(c);
                    return;
                }
                const int got = ::recv(c, buf, sizeof buf, 0);
                if (got <= 0) {
                    ::closesocket(c);
                    return;
                }
                data.append(buf, static_cast<std::size_t>(got));
                headEnd = data.find("\r\n\r\n");
            }
            const std::size_t end = headEnd + 4 + contentLength(data.substr(0, headEnd + 2));
            std::string action;
            {
                std::lock_guard<std::mutex> lk(mtx_);
                seen_.push_back(Seen{data.substr(0, end), connection});
                action = next_ < script.size() ? script[next_] : answer(500, "unscripted", "", true);
                ++next_;
            }
            data.erase(0, end);
            if (action == kStall) {
                while (readable(c, 20000) && ::recv(c, buf, sizeof buf, 0) > 0) {
                }
                break;
            }
            if (action == kClose)
                break;
            ::send(c, action.data(), static_cast<int>(action.size()), 0);
            if (action.find("Connection: close") != std::string::npos)
                break;
        }
        ::shutdown(c, SD_SEND);
        while (readable(c, 500) && ::recv(c, buf, sizeof buf, 0) > 0) {
        }
        ::closesocket(c);
    }
};

}  // namespace testsupport
