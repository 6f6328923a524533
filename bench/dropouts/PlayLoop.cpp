// The application as it runs, with Play pressed as soon as the effect is connected,
// for scripts that measure its output (bench/dropouts_against_pacat.py,
// bench/plays_on_a_busy_machine.py). Where KOV_LOOP names a sound file, that file is
// the loop every time. Where KOV_PLAYS gives a count, it plays that many times in
// one process, each Play KOV_PLAY_SECONDS long (1.5 by default) and a second apart,
// and then waits, stopped, to be ended. SIGUSR1 presses the button the window shows
// (Play or Stop) and says which (bench/server_failures.py).
#include "app/AppDelegate.h"
#include "app/interface/ViewController.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Timer.h"
#include "platform/ui/UIApplication.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace {

std::atomic<int> pressesAsked{0};

void askForAPress(int) { pressesAsked.fetch_add(1); }

class PlayingViewController final : public ViewController {
public:
    void onEngineInitialized() override {
        if (std::exchange(pressed_, true))
            return;
        if (const char* loop = std::getenv("KOV_LOOP"))
            audioUnitManager()->auEngine()->setFileChooserForTesting(
                [path = std::filesystem::path(loop)](std::string&) { return std::optional(path); });
        onPlayButton();
        if (const char* plays = std::getenv("KOV_PLAYS"))
            playAgainAndAgain(std::atoi(plays));
        // The signal only counts; the main loop presses.
        std::signal(SIGUSR1, &askForAPress);
        presses_ = platform::Timer::scheduledTimer(0.01, true, [this](platform::Timer&) {
            for (; pressesAsked.load() > 0; pressesAsked.fetch_sub(1)) {
                const bool playing = audioUnitManager()->auEngine()->isPlaying();
                platform::Console::writeLine(playing ? "PlayLoop: Stop pressed." : "PlayLoop: Play pressed.");
                if (playing)
                    onStopButton();
                else
                    onPlayButton();
            }
        });
    }

private:
    void playAgainAndAgain(int plays) {
        const char* seconds = std::getenv("KOV_PLAY_SECONDS");
        const double playing = seconds ? std::atof(seconds) : 1.5;
        constexpr double pause = 1.0;
        platform::Timer::scheduledTimer(playing, false, [this, plays](platform::Timer&) {
            onStopButton();
            if (plays <= 1)
                return;
            platform::Timer::scheduledTimer(pause, false, [this, plays](platform::Timer&) {
                onPlayButton();
                playAgainAndAgain(plays - 1);
            });
        });
    }

    bool pressed_ = false;
    std::shared_ptr<platform::Timer> presses_;
};

} // namespace

int main(int argc, char** argv) {
    platform::UIApplicationMain(argc, argv, [] { return std::make_shared<AppDelegate>(); },
                                [] { return std::make_shared<PlayingViewController>(); });
    return 0;
}
