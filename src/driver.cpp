// Program start, the loop that alternates the two libraries, and the
// console stop.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "platform.h"
#include "tilebench.h"

namespace {

void CloseStandardStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::fclose(stdout);
    std::fclose(stderr);
}

void ShutDownSdl() {
    SDL_Quit();
}

}  // namespace

// Runs on the console stop thread while the main thread may be anywhere in a
// library call, so the process ends without the exit-time clean-up: tearing
// down SDL or SFML under a running frame would crash instead of stopping.
// The line bypasses stdio, whose buffer the main thread may be filling;
// every earlier line has already been flushed.
[[noreturn]] void ConsoleStopHandler(unsigned /*controlType*/) {
    WriteLineUnbuffered("exiting the hard way");
    EndProcessNow(0);
}

int BenchmarkMain(int /*argc*/, char** /*argv*/) {
    if (!InstallConsoleStopHandler(ConsoleStopHandler)) {
        WriteLine("failed to add signal handler routine");
        std::exit(1);
    }
    WriteLine("started");
    while (RunSfmlMode() && RunSdlMode()) {
    }
    WriteLine("stopped");
    return 0;
}

// SDL's start-up, done here where SDL's own entry point (SDLmain on Windows)
// has not done it already in the same order.
int main(int argc, char** argv) {
    if (!SdlEntryPointStartedSdl()) {
        if (SDL_Init(SDL_INIT_NOPARACHUTE) < 0) {
            std::fprintf(stderr, "%s: %s\n", "WinMain() error", SDL_GetError());
            std::exit(0);
        }
        std::atexit(CloseStandardStreams);
        std::atexit(ShutDownSdl);
    }
    std::exit(BenchmarkMain(argc, argv));
}
