// POSIX: the console stop arrives as a signal and is answered on a thread
// that waits for it, so the handler never runs inside a signal handler.
#include "platform.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace {

// Ctrl+C, Ctrl+\ (the nearest to Ctrl+Break), the terminal going away, and
// logoff or shutdown.
constexpr int consoleStopSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

void (*consoleStopHandler)(unsigned) = nullptr;
sigset_t consoleStopSet;

void* WaitForConsoleStop(void*) {
    for (;;) {
        int signalNumber = 0;
        if (sigwait(&consoleStopSet, &signalNumber) == 0) {
            consoleStopHandler(static_cast<unsigned>(signalNumber));
        }
    }
    return nullptr;
}

}  // namespace

std::uint32_t ReadMillisecondClock() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto milliseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                              static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(milliseconds);
}

bool InstallConsoleStopHandler(void (*handler)(unsigned controlType)) {
    consoleStopHandler = handler;
    sigemptyset(&consoleStopSet);
    for (int signalNumber : consoleStopSignals) {
        // A shell starting us in the background leaves SIGINT and SIGQUIT
        // ignored, and an ignored signal is dropped before sigwait sees it.
        if (signal(signalNumber, SIG_DFL) == SIG_ERR) return false;
        sigaddset(&consoleStopSet, signalNumber);
    }
    // Every thread started later (the GL driver's, the waiter) inherits the
    // mask, so these signals only ever reach the waiting thread. Libraries
    // that install their own handlers for them never see them either.
    if (pthread_sigmask(SIG_BLOCK, &consoleStopSet, nullptr) != 0) return false;

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t waiter;
    const bool started = pthread_create(&waiter, &attributes, WaitForConsoleStop, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

void WriteLineUnbuffered(const char* text) {
    const std::size_t length = std::strlen(text);
    char line[256];
    if (length + 1 > sizeof line) return;
    std::memcpy(line, text, length);
    line[length] = '\n';
    std::size_t written = 0;
    while (written < length + 1) {
        const ssize_t result = write(STDOUT_FILENO, line + written, length + 1 - written);
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) return;
        written += static_cast<std::size_t>(result);
    }
}

void EndProcessNow(int status) {
    _exit(status);
}

// The process starts at the program's own main.
bool SdlEntryPointStartedSdl() {
    return false;
}
