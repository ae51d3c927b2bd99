/*
 * Runs the emulator binary as a child process and checks its exit code and printed text, and talks
 * to a running emulator through a small socket client. The argument and data folder tests need
 * only runEmulator; the last test needs only RawConnection on a live EmulatorProcess; the port
 * test uses both. Exit code 2 is expected for bad arguments, 1 for a start that cannot go on, 0
 * for help.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/Emulator.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"

using namespace plexo::test;

namespace {

// PLEXO_TOOLS_DIR has to be a quoted string macro from the build, since it is joined to the name
// by literal concatenation.
const std::string kEmulator = PLEXO_TOOLS_DIR "/plexodrive-emulator";

int runEmulator(std::vector<std::string> args, std::string* output) {
    args.insert(args.begin(), kEmulator);
    return runCommand(args, output);
}

// One loopback connection for raw request text; answers are read one at a time (by their
// Content-Length), so requests can follow each other on the kept-alive connection.
class RawConnection {
public:
    // A failed connect is only remembered in connected_; ask then answers "" and the caller's
    // check on the text fails.
    explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        // Five seconds without data make recv fail, so a silent emulator fails a test instead of
        // hanging it.
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawConnection() { ::close(fd_); }

    // Sends the request and answers the whole answer (head and body), "" when none came.
    std::string ask(const std::string& request) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would end the whole test program. A short send counts as a failure too.
        if (!connected_ || ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            return "";
        // The buffer is local, so nothing is carried over between calls: this relies on the server
        // sending one answer per request.
        std::string in;
        size_t headEnd;
        while ((headEnd = in.find("\r\n\r\n")) == std::string::npos)
            if (!readSome(in)) return "";
        size_t length = 0;
        auto cl = in.find("Content-Length: ");
        // 16 is the length of "Content-Length: ". A match behind the head belongs to the body and
        // is ignored, which leaves the length at 0.
        if (cl != std::string::npos && cl < headEnd) length = std::stoul(in.substr(cl + 16));
        // The 4 is the blank line after the head. With headEnd at 100 and a body of 14 bytes,
        // reading goes on until 118 bytes are there.
        while (in.size() < headEnd + 4 + length)
            if (!readSome(in)) return "";
        return in;
    }

private:
    bool readSome(std::string& in) {
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        // 0 means the peer closed, a negative value an error or the time-out; both give up the
        // answer.
        if (n <= 0) return false;
        in.append(buf, static_cast<size_t>(n));
        return true;
    }
    int fd_;
    bool connected_ = false;
};

}  // namespace

TEST(EmulatorCommandLine, BadArgumentsGiveAOneLineReasonBeforeTheUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    // 65530 is a port number in itself, so it gets another reason than 65536.
    const std::vector<Case> cases{
        {{"--port", "abc"}, "--port abc: not a port number"},
        {{"--port", "-5"}, "--port -5: not a port number"},
        {{"--port", "65536"}, "--port 65536: not a port number"},
        {{"--port", "65530"}, "past 65535"},
        {{"--port"}, "--port needs a value"},
        {{"--data"}, "--data needs a value"},
        {{"--port", "0", "extra"}, "unexpected argument extra"},
        {{"--verbose"}, "unknown option --verbose"},
        {{"--broker", "127.0.0.1:1883"}, "not a broker URI"},
        {{"--broker", "tcp://127.0.0.1:notaport"}, "not a broker URI"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(runEmulator(c.args, &out), 2) << c.reason;
        auto firstLine = out.substr(0, out.find('\n'));
        // rfind from position 0 can match only at the start, so a result of 0 means "begins with".
        EXPECT_EQ(firstLine.rfind("plexodrive-emulator: ", 0), 0u) << out;
        EXPECT_NE(firstLine.find(c.reason), std::string::npos) << out;
        EXPECT_NE(out.find("\nusage: plexodrive-emulator"), std::string::npos) << out;
    }
    std::string out;
    EXPECT_EQ(runEmulator({"--help"}, &out), 0);
    EXPECT_EQ(out.rfind("usage: plexodrive-emulator", 0), 0u) << out;
}

TEST(EmulatorCommandLine, AnUnusableDataFolderEndsWithAClearError) {
    TempDir dir("plexo-emulator-data");
    std::ofstream(dir.path() / "plain") << "a file";
    // Neither path can become a folder: the first is a plain file, the second would lie inside
    // one.
    for (const auto& data : {dir.path() / "plain", dir.path() / "plain" / "below"}) {
        std::string out;
        EXPECT_EQ(runEmulator({"--data", data.string()}, &out), 1) << out;
        EXPECT_EQ(out.rfind("plexodrive-emulator: data folder " + data.string() + ": ", 0), 0u) << out;
    }
}

TEST(EmulatorCommandLine, ASecondEmulatorDoesNotShareThePortsOfARunningOne) {
    EmulatorProcess first;
    ASSERT_TRUE(first.started()) << first.log();
    const int port = first.port("control");
    std::string out;
    EXPECT_EQ(runEmulator({"--port", std::to_string(port)}, &out), 1) << out;
    EXPECT_NE(out.find("cannot bind the control host: port " + std::to_string(port) + " is in use"), std::string::npos)
        << out;
    // The first one still answers every connection.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(RawConnection(port).ask("GET /_control/hosts HTTP/1.1\r\nHost: x\r\n\r\n").rfind("HTTP/1.1 200", 0), 0u);
}

TEST(EmulatorCommandLine, ControlCallsWithoutABodyTakeAnEmptyPost) {
    EmulatorProcess emu;
    ASSERT_TRUE(emu.started()) << emu.log();
    // One kept-alive connection; the requests announce no body, or an empty one.
    RawConnection c(emu.port("control"));
    // The last body, {"user":"x"}, is exactly the announced 12 bytes. No user x was made, so no
    // session expires.
    const struct {
        std::string request, answer;
    } calls[] = {
        {"POST /_control/reset HTTP/1.1\r\nHost: x\r\n\r\n", "{\"reset\":true}"},
        {"POST /_control/sessions/expire HTTP/1.1\r\nHost: x\r\n\r\n", "{\"expired\":0}"},
        {"POST /_control/flush HTTP/1.1\r\nHost: x\r\n\r\n", "\"flushed\":true"},
        {"POST /_control/sessions/expire HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "{\"expired\":0}"},
        {"POST /_control/sessions/expire HTTP/1.1\r\nHost: x\r\nContent-Length: 12\r\n\r\n{\"user\":\"x\"}",
         "{\"expired\":0}"},
    };
    for (const auto& call : calls) {
        std::string answer = c.ask(call.request);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << call.request << answer;
        EXPECT_NE(answer.find(call.answer), std::string::npos) << call.request << answer;
    }
}
