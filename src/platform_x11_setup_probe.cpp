// X11: a connection of the program's own to a local display, to tell from
// the server's answer to the connection setup why Xlib could not connect.
// libxcb reports a refusal and a dropped connection alike, as
// XCB_CONN_ERROR, and writes the server's reason only to standard error.
#include <X11/Xauth.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"
#include "platform_x11.h"

namespace {

constexpr char cookieProtocol[] = "MIT-MAGIC-COOKIE-1";

enum class SocketState { connected, absent, busy };

// The display's socket: the abstract one first, then the file, as libxcb
// tries them on Linux.
SocketState ConnectToDisplaySocket(int displayNumber, int& socketOut) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(displayNumber);
    for (const bool abstract : {true, false}) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t start = abstract ? 1 : 0;  // an abstract name begins with a zero byte
        if (start + path.size() >= sizeof address.sun_path) return SocketState::absent;
        std::memcpy(address.sun_path + start, path.data(), path.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + start + path.size() +
                                                   (abstract ? 0 : 1));
        const int socketHandle = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (socketHandle < 0) return SocketState::busy;
        if (connect(socketHandle, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            socketOut = socketHandle;
            return SocketState::connected;
        }
        const int error = errno;
        close(socketHandle);
        // EAGAIN: the server's queue of connections not yet accepted is full.
        if (error != ENOENT && error != ECONNREFUSED) return SocketState::busy;
    }
    return SocketState::absent;
}

void AppendPadded(std::vector<unsigned char>& out, const char* data, std::size_t length) {
    out.insert(out.end(), data, data + length);
    out.resize(out.size() + (4 - length % 4) % 4, 0);
}

void AppendCard16(std::vector<unsigned char>& out, std::uint16_t value) {
    unsigned char bytes[2];
    std::memcpy(bytes, &value, sizeof bytes);  // in this machine's byte order, which the request names
    out.insert(out.end(), bytes, bytes + sizeof bytes);
}

// The connection setup request with the credentials libxcb would send over
// a local socket: the best MIT cookie for this host and display in the
// authority file, or none.
std::vector<unsigned char> SetupRequest(int displayNumber) {
    std::string name, data;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        const std::string number = std::to_string(displayNumber);
        char* protocols[] = {const_cast<char*>(cookieProtocol)};
        const int protocolLengths[] = {static_cast<int>(sizeof cookieProtocol - 1)};
        if (Xauth* auth = XauGetBestAuthByAddr(FamilyLocal, static_cast<unsigned short>(std::strlen(host)), host,
                                               static_cast<unsigned short>(number.size()), number.c_str(), 1,
                                               protocols, protocolLengths)) {
            name.assign(auth->name, auth->name_length);
            data.assign(auth->data, auth->data_length);
            XauDisposeAuth(auth);
        }
    }
    const std::uint16_t one = 1;
    unsigned char firstByte;
    std::memcpy(&firstByte, &one, 1);
    std::vector<unsigned char> request = {static_cast<unsigned char>(firstByte == 1 ? 'l' : 'B'), 0};
    AppendCard16(request, 11);  // protocol 11.0
    AppendCard16(request, 0);
    AppendCard16(request, static_cast<std::uint16_t>(name.size()));
    AppendCard16(request, static_cast<std::uint16_t>(data.size()));
    request.resize(request.size() + 2, 0);
    AppendPadded(request, name.data(), name.size());
    AppendPadded(request, data.data(), data.size());
    return request;
}

// Whether the socket became ready for events before the deadline.
bool WaitForSocket(int socketHandle, short events, std::uint32_t start, std::uint32_t timeoutMilliseconds) {
    for (;;) {
        const std::uint32_t elapsed = ReadMillisecondClock() - start;
        if (elapsed >= timeoutMilliseconds) return false;
        pollfd watched{socketHandle, events, 0};
        const int ready = poll(&watched, 1, static_cast<int>(timeoutMilliseconds - elapsed));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// What the server said to the request sent on the connected socket.
DisplayAnswer ExchangeSetup(int socketHandle, int displayNumber, std::uint32_t start,
                            std::uint32_t timeoutMilliseconds) {
    const std::vector<unsigned char> request = SetupRequest(displayNumber);
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t written = send(socketHandle, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN) {
            // No answer in time counts as dropped: the caller's bound ends the waiting.
            if (!WaitForSocket(socketHandle, POLLOUT, start, timeoutMilliseconds)) return DisplayAnswer::dropped;
        } else {
            return DisplayAnswer::dropped;
        }
    }
    for (;;) {
        unsigned char status;
        const ssize_t received = recv(socketHandle, &status, 1, 0);
        if (received == 1) {
            // 1 Success; 0 Failed and 2 Authenticate, where Xlib goes no further.
            return status == 1 ? DisplayAnswer::accepted : DisplayAnswer::refused;
        }
        if (received == 0) return DisplayAnswer::dropped;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return DisplayAnswer::dropped;
        if (!WaitForSocket(socketHandle, POLLIN, start, timeoutMilliseconds)) return DisplayAnswer::dropped;
    }
}

}  // namespace

DisplaySetupProbe ProbeDisplaySetup(const char* displayName, std::uint32_t timeoutMilliseconds) {
    const std::uint32_t start = ReadMillisecondClock();
    DisplaySetupProbe probe{DisplayAnswer::notLocal, -1};
    // A protocol or a socket path in the name ("tcp/", "unix/", "/…") is left
    // to libxcb: only the plain ":n" form is read here.
    if (displayName == nullptr || std::strchr(displayName, '/') != nullptr) return probe;
    char* host = nullptr;
    int displayNumber = 0;
    const bool parsed = xcb_parse_display(displayName, &host, &displayNumber, nullptr) != 0;
    const bool local = parsed && (host[0] == '\0' || std::strcmp(host, "unix") == 0);
    std::free(host);
    if (!local) return probe;

    int socketHandle = -1;
    switch (ConnectToDisplaySocket(displayNumber, socketHandle)) {
    case SocketState::absent:
        probe.answer = DisplayAnswer::nobodyListening;
        return probe;
    case SocketState::busy:
        probe.answer = DisplayAnswer::dropped;
        return probe;
    case SocketState::connected:
        break;
    }
    probe.answer = ExchangeSetup(socketHandle, displayNumber, start, timeoutMilliseconds);
    if (probe.answer == DisplayAnswer::accepted) {
        probe.socket = socketHandle;
    } else {
        close(socketHandle);
    }
    return probe;
}

void EndDisplaySetupProbe(DisplaySetupProbe& probe) {
    if (probe.socket >= 0) close(probe.socket);
    probe.socket = -1;
}
