#pragma once

#include "platform/audio/AVAudioEngine.h"
#include "platform/audio/AVAudioFile.h"
#include "platform/audio/AVAudioPlayerNode.h"
#include "platform/foundation/DispatchQueue.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class AUEnginePlayerDelegate {
public:
    virtual ~AUEnginePlayerDelegate() = default;
    virtual void onPlayerStateChanged(bool playing) = 0;
    virtual void onFileSelect(const std::string& file) = 0;
    virtual void onLoop(std::int64_t count) = 0;
};

// The sound path: player node -> effect unit -> main mixer -> output. Plays a
// random loop from the resources over and over until stopped. Rewiring and the
// playback fields change on the state queue; notifications and MIDI prints
// reach the main queue.
class AUEnginePlayer : public std::enable_shared_from_this<AUEnginePlayer> {
public:
    using Completion = std::function<void()>;
    // Where the loops come from; tests pass their own.
    using FileChooser = std::function<std::optional<std::filesystem::path>(std::string& missingName)>;

    static std::shared_ptr<AUEnginePlayer> create();
    ~AUEnginePlayer();
    AUEnginePlayer(const AUEnginePlayer&) = delete;
    AUEnginePlayer& operator=(const AUEnginePlayer&) = delete;

    std::shared_ptr<AUEnginePlayerDelegate> delegate() const { return delegate_.lock(); }
    // Not owned: the delegate owns what owns this player.
    void setDelegate(const std::shared_ptr<AUEnginePlayerDelegate>& delegate) { delegate_ = delegate; }
    const std::shared_ptr<AVAudioEngine>& engine() const { return engine_; }
    bool isPlaying() const { return isPlaying_.load(); }

    void start();
    void stop();
    // True when it plays afterwards.
    bool toggle();
    // With a unit: replaces the attached one; without: takes it out. The
    // completion runs once, before this returns, on the caller's thread.
    void connect(const std::shared_ptr<AVAudioUnit>& avAudioUnit, const Completion& completion = {});
    void disconnect();
    // Stops, then takes the unit out.
    void finalize();

    void setFileChooserForTesting(FileChooser chooser) { chooser_ = std::move(chooser); }

private:
    AUEnginePlayer();

    // State queue.
    void randomizeFile();
    void load(const std::filesystem::path& url);
    bool setSessionActive(bool active);
    bool startPlayingInternal();
    // False, with an error line, when the file cannot be read.
    bool scheduleAhead();
    bool scheduleEffectLoop();
    void stopPlayingInternal();
    void resetAudioLoop();
    void connectOnStateQueue(const std::shared_ptr<AVAudioUnit>& avAudioUnit);
    void installMIDIHandler(const std::shared_ptr<AVAudioUnit>& avAudioUnit);
    void notify(std::function<void(AUEnginePlayerDelegate&)> call);

    std::weak_ptr<AUEnginePlayerDelegate> delegate_;
    std::shared_ptr<AVAudioEngine> engine_;
    std::shared_ptr<AVAudioUnit> activeAVAudioUnit_;
    std::atomic<bool> isPlaying_{false};
    std::atomic<std::int64_t> loopCount_{0};
    std::unique_ptr<platform::DispatchQueue> stateChangeQueue_;
    std::shared_ptr<AVAudioPlayerNode> player_;
    std::shared_ptr<AVAudioFile> file_;
    std::optional<std::filesystem::path> fileURL_;
    // Completions of schedules made before the latest start or load are stale.
    std::uint64_t generation_ = 0;
    FileChooser chooser_;
};
