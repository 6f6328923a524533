// The application as it runs, with Play pressed as soon as the effect is connected,
// for scripts that measure its output (bench/dropouts_against_pacat.py). Where
// KOV_LOOP names a sound file, that file is the loop every time.
#include "app/AppDelegate.h"
#include "app/interface/ViewController.h"
#include "platform/ui/UIApplication.h"
#include "platform/web/WKWebView.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace {

class PlayingViewController final : public ViewController {
public:
    void onEngineInitialized() override {
        if (std::exchange(pressed_, true))
            return;
        if (const char* loop = std::getenv("KOV_LOOP"))
            audioUnitManager()->auEngine()->setFileChooserForTesting(
                [path = std::filesystem::path(loop)](std::string&) { return std::optional(path); });
        onPlayButton();
    }

private:
    bool pressed_ = false;
};

} // namespace

int main(int argc, char** argv) {
    platform::WKWebView::prepareProcess();
    platform::UIApplicationMain(argc, argv, [] { return std::make_shared<AppDelegate>(); },
                                [] { return std::make_shared<PlayingViewController>(); });
    return 0;
}
