// The stand-in web service (service/stubserver.py) as a subprocess on a free loopback port, with
// its control calls.
#pragma once
#include "child_process.h"

#include <nlohmann/json.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

struct StubService {
    pid_t pid = -1;
    int port = 0;

    // Starts the service with the given data file and longest long-poll hold.
    explicit StubService(const std::string& dataFile, const std::string& longPollWait = "8")
        : StubService(std::vector<std::string>{std::string(STOPLUME_SOURCE_DIR) + "/service/stubserver.py", "--port", "0",
                                               "--data", dataFile, "--long-poll-wait", longPollWait})
    {
    }
    // Starts python3 with the given script and arguments; the script prints
    // "listening on 127.0.0.1:<port>" first.
    explicit StubService(const std::vector<std::string>& scriptAndArgs)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        std::vector<char*> argv{const_cast<char*>("python3")};
        for (const std::string& a : scriptAndArgs)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid = forkChild();  // ends with the test program, however it ends
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            execvp("python3", argv.data());
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            return;
        }
        FILE* out = fdopen(fds[0], "r");
        char line[256] = {};
        if (out && std::fgets(line, sizeof line, out)) {
            std::string l = line;
            const std::string tag = "listening on 127.0.0.1:";
            if (l.rfind(tag, 0) == 0)
                port = std::atoi(l.c_str() + tag.size());
        }
        if (out)
            std::fclose(out);
    }
    ~StubService()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
    bool running() const { return port > 0; }

    // A /_stub/ call with a JSON body (POST) or without (GET); the parsed answer. It uses its own
    // socket, not the plug-in's client, which a waiting long poll holds.
    nlohmann::json control(const std::string& path, const nlohmann::json* body = nullptr) const
    {
        return call("/_stub/" + path, body);
    }
    // A call of any path on its own socket; the parsed answer.
    nlohmann::json call(const std::string& fullPath, const nlohmann::json* body = nullptr) const
    {
        std::string payload = body ? body->dump() : std::string();
        std::string req = std::string(body ? "POST" : "GET") + " " + fullPath + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" +
                          "Content-Type: application/json\r\nContent-Length: " + std::to_string(payload.size()) +
                          "\r\n\r\n" + payload;
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        std::string answer;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
            char buf[65536];
            ssize_t n;
            while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
                answer.append(buf, static_cast<size_t>(n));
        }
        ::close(fd);
        size_t at = answer.find("\r\n\r\n");
        return nlohmann::json::parse(at == std::string::npos ? std::string() : answer.substr(at + 4), nullptr, false);
    }
    nlohmann::json post(const std::string& path, const nlohmann::json& body) const { return control(path, &body); }
    // The logged plug-in requests to path (method, rawQuery, headers, status, ...).
    std::vector<nlohmann::json> requests(const std::string& path) const
    {
        nlohmann::json r = control("requests?path=" + path);
        std::vector<nlohmann::json> out;
        if (r.is_object() && r["requests"].is_array())
            for (const auto& e : r["requests"])
                out.push_back(e);
        return out;
    }
};

}  // namespace testsupport
