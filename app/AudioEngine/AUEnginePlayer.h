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
#include <vector>

class AUEnginePlayerDelegate {
public:
    virtual ~AUEnginePlayerDelegate() = default;
    virtual void onPlayerStateChanged(bool playing) = 0;
    virtual void onFileSelect(const std::string& file) = 0;
    virtual void onLoop(std::int64_t count) = 0;
    // Why a loop asked for cannot play, in words for the user; on the main queue.
    virtual void onPlaybackFailed(const std::string& reason) { (void)reason; }
};

// The sound path: player node -> effect unit -> main mixer -> output. Plays a
// random loop from the resources over and over until stopped, as stereo whatever
// the file's channel count. Rewiring and the playback fields change on the state
// queue; notifications and MIDI prints reach the main queue.
//
// A loop is decoded once, on a global queue's thread, while the caller and the
// state queue go on: start() returns at once, playback begins when the samples are
// there, and stop() ends a load that is still running.
class AUEnginePlayer : public std::enable_shared_from_this<AUEnginePlayer> {
public:
    using Completion = std::function<void()>;
    // Where the loops come from; tests pass their own.
    using FileChooser = std::function<std::optional<std::filesystem::path>(std::string& missingName)>;
    // Decodes a whole file; ends early, with nothing, once `cancelled` is set. The
    // file's own reader by default; tests pass a slow stand-in.
    using Decoder = std::function<std::vector<std::vector<float>>(const AVAudioFile& file,
                                                                  const std::atomic<bool>& cancelled, NSError* error)>;

    static std::shared_ptr<AUEnginePlayer> create();
    ~AUEnginePlayer();
    AUEnginePlayer(const AUEnginePlayer&) = delete;
    AUEnginePlayer& operator=(const AUEnginePlayer&) = delete;

    std::shared_ptr<AUEnginePlayerDelegate> delegate() const { return delegate_.lock(); }
    // Not owned: the delegate owns what owns this player.
    void setDelegate(const std::shared_ptr<AUEnginePlayerDelegate>& delegate) { delegate_ = delegate; }
    const std::shared_ptr<AVAudioEngine>& engine() const { return engine_; }
    bool isPlaying() const { return isPlaying_.load(); }
    // While a loop decodes for a start or a change of file.
    bool isLoading() const { return loading_.load(); }

    // True when it plays or loads afterwards.
    bool start();
    void stop();
    // Stops when it plays or loads, else starts; true when it plays or loads afterwards.
    bool toggle();
    // With a unit: replaces the attached one; without: takes it out. The
    // completion runs once, before this returns, on the caller's thread.
    void connect(const std::shared_ptr<AVAudioUnit>& avAudioUnit, const Completion& completion = {});
    void disconnect();
    // Stops, then takes the unit out.
    void finalize();

    void setFileChooserForTesting(FileChooser chooser) { chooser_ = std::move(chooser); }
    void setDecoderForTesting(Decoder decoder) { decoder_ = std::move(decoder); }

private:
    AUEnginePlayer();

    // State queue.
    // Whether a file was opened.
    bool randomizeFile();
    bool load(const std::filesystem::path& url);
    // Decodes `file_` away from the state queue, then finishLoad() there.
    void beginLoad();
    void finishLoad(const std::shared_ptr<std::atomic<bool>>& cancelled, AVAudioPlayerNode::Samples samples,
                    const NSError& error);
    // Whether a load was running.
    bool cancelLoad();
    bool setSessionActive(bool active);
    bool startPlayingInternal();
    // False, with an error line, when the player cannot take the loop.
    bool scheduleEffectLoop();
    void stopPlayingInternal();
    void notifyStopped(bool engineStopped);
    void notifyFailure(std::string reason);
    // The file's rate in stereo: what the player gives the mixers.
    std::shared_ptr<AVAudioFormat> playbackFormat() const;
    // player → rate mixer (the file's rate) → unit → main mixer (the output's rate).
    void connectThroughUnit(const std::shared_ptr<AVAudioUnit>& avAudioUnit);
    void resetAudioLoop();
    void connectOnStateQueue(const std::shared_ptr<AVAudioUnit>& avAudioUnit);
    // After a rewiring while playing: a unit the engine had to silence ends
    // playback with the reason.
    void stopIfSilenced();
    void installMIDIHandler(const std::shared_ptr<AVAudioUnit>& avAudioUnit);
    void notify(std::function<void(AUEnginePlayerDelegate&)> call);

    std::weak_ptr<AUEnginePlayerDelegate> delegate_;
    std::shared_ptr<AVAudioEngine> engine_;
    std::shared_ptr<AVAudioUnit> activeAVAudioUnit_;
    std::atomic<bool> isPlaying_{false};
    std::atomic<std::int64_t> loopCount_{0};
    std::unique_ptr<platform::DispatchQueue> stateChangeQueue_;
    std::shared_ptr<AVAudioPlayerNode> player_;
    // Brings the loop to the output's rate before the unit, so that the unit runs
    // at one rate whatever the file's.
    std::shared_ptr<AVAudioMixerNode> rateMixer_;
    std::shared_ptr<AVAudioFile> file_;
    std::optional<std::filesystem::path> fileURL_;
    // The decoded loop while playing.
    AVAudioPlayerNode::Samples samples_;
    // Set to end the running load; empty when none runs.
    std::shared_ptr<std::atomic<bool>> loadCancelled_;
    std::atomic<bool> loading_{false};
    // Passes of loops scheduled before the latest start or load are stale.
    std::uint64_t generation_ = 0;
    FileChooser chooser_;
    Decoder decoder_;
};
