/*
 * Plays a randomly chosen loop over and over, through an audio unit when one is attached, and lets
 * the file or the unit change while it sounds. start(), stop() and connect() do their work on the
 * state queue and wait for it. A start opens and wires the file there, decodes it on a global
 * queue and comes back to the state queue in finishLoad(), which starts the engine or swaps the
 * loop under a running one. A load is known by its cancel flag and a scheduled loop by its
 * generation, so that late results of either are dropped.
 */
#include "app/AudioEngine/AUEnginePlayer.h"

#include "platform/audio/AVAudioSession.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RenderMessageQueue.h"

#include <algorithm>
#include <random>

namespace {

using platform::Console;

// What the MIDI handler keeps of an event: the bytes are gone after the call.
struct MIDIEventRecord {
    AUEventSampleTime sampleTime;
    // The length as the unit gave it, not cut to three, so that printMIDIEvent() can warn when it
    // differs.
    NSInteger length;
    std::uint8_t bytes[3];
};

void printMIDIEvent(void*, const MIDIEventRecord& event) {
    if (event.length != 3)
        Console::writeLine("AUEnginePlayer::WARNING: The MIDI data length is not as expected.");
    std::string line = "AUEnginePlayer: MIDI event from audio unit at: " + std::to_string(event.sampleTime) + ", data: ";
    // Bounds the walk over the three stored bytes: a length of 5 prints three of them, 0 or -1
    // prints none.
    const auto present = static_cast<std::size_t>(std::clamp<NSInteger>(event.length, 0, 3));
    for (std::size_t i = 0; i < present; ++i)
        line += (i ? ", " : "") + std::to_string(event.bytes[i]);
    Console::writeLine(line);
}

// Copies the event into a fixed-size record and leaves the text and the console to
// printMIDIEvent(), so that the unit's calling thread builds no strings. The unit gets noErr
// whatever becomes of the post.
OSStatus midiOutBlock(AUEventSampleTime sampleTime, std::uint8_t, NSInteger length, const std::uint8_t* bytes) {
    MIDIEventRecord record{sampleTime, length, {0, 0, 0}};
    if (bytes)
        std::copy_n(bytes, std::clamp<NSInteger>(length, 0, 3), record.bytes);
    platform::RenderMessageQueue::shared().tryPost(&printMIDIEvent, nullptr, record);
    return noErr;
}

std::optional<std::filesystem::path> randomResource(std::string& missingName) {
    // One generator per thread, seeded at its first use there, so that no lock is needed.
    static thread_local std::mt19937 random{std::random_device{}()};
    // Both ends are included: 17 asks for "17.flac", and the same number may come twice in a row.
    const int number = std::uniform_int_distribution<int>(1, 80)(random);
    missingName = std::to_string(number) + ".flac";
    return platform::Bundle::mainBundle().URLForResource(std::to_string(number), "flac");
}

} // namespace

std::shared_ptr<AUEnginePlayer> AUEnginePlayer::create() {
    // The failure handler is set here and not in the constructor, because weak_from_this() gives
    // an empty pointer until a shared_ptr owns the player.
    auto player = std::shared_ptr<AUEnginePlayer>(new AUEnginePlayer);
    // An output that fails while playing (its server went away or never answered) ends
    // playback with the reason, as a loop that cannot be read does.
    player->engine_->setOutputFailureHandler([weak = player->weak_from_this()](const NSError& error) {
        auto self = weak.lock();
        if (!self)
            return;
        // The stop has to happen on the state queue, which owns the fields it changes. The block
        // takes the weak pointer, so a waiting block does not keep the player alive, and it looks
        // at isPlaying_ again because playback may have ended meanwhile.
        self->stateChangeQueue_->async([weak, error] {
            auto self = weak.lock();
            if (!self || !self->isPlaying_.load())
                return;
            self->notifyFailure(error.localizedDescription());
            self->stopPlayingInternal();
            self->notifyStopped(true);
        });
    });
    return player;
}

AUEnginePlayer::AUEnginePlayer()
    : engine_(std::make_shared<AVAudioEngine>()),
      stateChangeQueue_(std::make_unique<platform::DispatchQueue>("com.brenmoral.AUEnginePlayer.stateQueue")),
      player_(std::make_shared<AVAudioPlayerNode>()), rateMixer_(std::make_shared<AVAudioMixerNode>()),
      chooser_(&randomResource),
      decoder_([](const AVAudioFile& file, const std::atomic<bool>& cancelled, NSError* error) {
          return file.readAllChannels(error, &cancelled);
      }) {
    // Both nodes stay attached for the player's whole life; a new file or unit changes just their
    // connections.
    engine_->attach(player_);
    engine_->attach(rateMixer_);
}

AUEnginePlayer::~AUEnginePlayer() {
    // A decode still running shares this flag and can end early; its weak pointer no longer locks,
    // so its result is dropped.
    if (loadCancelled_)
        loadCancelled_->store(true);
    engine_->stop();
    player_->stop();
}

void AUEnginePlayer::notify(std::function<void(AUEnginePlayerDelegate&)> call) {
    // The delegate is the one set at the time of posting, held weakly: if it is gone when the main
    // queue gets here, the call is skipped.
    platform::DispatchQueue::main().async([weak = delegate_, call = std::move(call)] {
        if (auto delegate = weak.lock())
            call(*delegate);
    });
}

std::shared_ptr<AVAudioFormat> AUEnginePlayer::playbackFormat() const {
    if (!file_ || !file_->processingFormat())
        return nullptr;
    // A player plays mono on both sides and the first two of more channels; the
    // effect takes stereo only.
    return AVAudioFormat::standardFormat(file_->processingFormat()->sampleRate(), 2);
}

void AUEnginePlayer::connectThroughUnit(const std::shared_ptr<AVAudioUnit>& avAudioUnit) {
    // With a 44100 Hz file and a 48000 Hz output, the first connection runs at 44100 and the two
    // around the unit at 48000, so the rate mixer does the conversion. The unit must be attached
    // to the engine before this.
    const auto outputFormat = engine_->outputNode()->outputFormatForBus(0);
    engine_->connect(player_, rateMixer_, playbackFormat());
    engine_->connect(rateMixer_, avAudioUnit, outputFormat);
    engine_->connect(avAudioUnit, engine_->mainMixerNode(), outputFormat);
}

bool AUEnginePlayer::randomizeFile() {
    std::string missingName;
    const auto url = chooser_(missingName);
    if (!url) {
        const std::string reason = "The audio file '" + missingName + "' was not found inside the resource folder for the app.";
        Console::writeLine("AUEnginePlayer::ERROR: " + reason);
        notifyFailure(reason);
        return false;
    }
    // load() reports its own failure, so the result is just passed on.
    const bool opened = load(*url);
    Console::writeLine(url->string());
    engine_->prepare();
    return opened;
}

bool AUEnginePlayer::load(const std::filesystem::path& url) {
    Console::writeLine("AUEnginePlayer: Audio file at " + Console::quoted(url.string(), '\'') +
                       " was selected for loading into the player.");
    NSError error;
    // Opened before anything is changed: on failure the previous file, its wiring and its sound
    // stay as they were.
    auto opened = AVAudioFile::openForReading(url, &error);
    if (!opened) {
        Console::writeLine("AUEnginePlayer::ERROR: Could not create AVAudioFile instance for URL Optional(" +
                           Console::quoted(url.string(), '\'') + "). error: " + error.description() + ".");
        notifyFailure(error.localizedDescription());
        return false;
    }
    loopCount_.store(0);
    fileURL_ = url;
    file_ = std::move(opened);
    ++generation_;  // a pass of the previous file is not a pass of this one
    // Called directly, on the state queue and before start() returns, unlike the other
    // notifications, which are posted to the main queue.
    if (auto delegate = delegate_.lock())
        delegate->onFileSelect(url.string());

    // The previous file's passes end here, faded out as at Stop; the new one fades in
    // once it is decoded.
    const bool playing = isPlaying_.load();
    if (playing) {
        // isPlaying_ stays true although the player is now stopped; finishLoad() takes that as a
        // change of file and swaps the loop without starting the engine again.
        engine_->fadeOut();
        player_->stop();
    }
    const auto mixer = engine_->mainMixerNode();
    // The player's connection carries the file's rate, so it is made anew for each file, with or
    // without a unit.
    if (!activeAVAudioUnit_) {
        engine_->disconnectNodeInput(mixer);
        engine_->connect(player_, mixer, playbackFormat());
        Console::writeLine("AUEnginePlayer: The player was connected to the mainMixerNode.");
    } else {
        engine_->disconnectNodeInput(mixer);
        Console::writeLine("AUEnginePlayer: Player was (temporarily) disconnecting from the main mixer.");
        engine_->disconnectNodeInput(activeAVAudioUnit_);
        Console::writeLine("AUEnginePlayer: Audio unit was (temporarily) disconnecting from the player.");
        connectThroughUnit(activeAVAudioUnit_);
        Console::writeLine(std::to_string(file_->processingFormat()->channelCount()));
        Console::writeLine("AUEnginePlayer: Audio unit re-connecting to the player.");
        Console::writeLine("AUEnginePlayer: Audio unit re-connectingto the main mixer.");
    }
    // Nothing of the previous file sounds on in the unit's delay lines, as after a Stop.
    if (playing)
        engine_->reset();
    return true;
}

// Needs file_ to be set, which a successful load() ensures. An earlier load is cancelled first, so
// that one load at most is current.
void AUEnginePlayer::beginLoad() {
    cancelLoad();
    // The flag does two jobs: its value tells the decoder to end, and its address tells
    // finishLoad() which load a result belongs to.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    loadCancelled_ = cancelled;
    loading_.store(true);
    platform::DispatchQueue::global().async(
        [weak = weak_from_this(), file = file_, decoder = decoder_, cancelled] {
            // The file and the decoder were copied into the block, since another start may replace
            // file_ meanwhile. The player itself is locked after the decoding, so a long decode
            // does not keep it alive.
            NSError error;
            auto decoded = std::make_shared<const std::vector<std::vector<float>>>(decoder(*file, *cancelled, &error));
            auto self = weak.lock();
            if (!self)
                return;
            self->stateChangeQueue_->async([weak, cancelled, decoded = std::move(decoded), error] {
                // An empty result becomes null samples, which finishLoad() treats as a failed
                // read.
                if (auto self = weak.lock())
                    self->finishLoad(cancelled, decoded->empty() ? nullptr : decoded, error);
            });
        });
}

bool AUEnginePlayer::cancelLoad() {
    if (!loadCancelled_)
        return false;
    loadCancelled_->store(true);
    // Letting go of the flag also drops a result already waiting on the state queue, since
    // finishLoad() compares it with this pointer.
    loadCancelled_.reset();
    loading_.store(false);
    return true;
}

void AUEnginePlayer::finishLoad(const std::shared_ptr<std::atomic<bool>>& cancelled,
                                AVAudioPlayerNode::Samples samples, const NSError& error) {
    // If load A's result is waiting when a start begins load B, loadCancelled_ points to B's flag:
    // A leaves here without touching loading_, which now speaks for B.
    if (cancelled != loadCancelled_ || cancelled->load())
        return;  // stopped, or a newer load took its place
    loadCancelled_.reset();
    // Loading until playback has started or ended, so that no one sees neither.
    struct LoadEnds {
        std::atomic<bool>& loading;
        ~LoadEnds() { loading.store(false); }
    } ends{loading_};
    const bool playing = isPlaying_.load();
    if (!samples) {
        Console::writeLine("AUEnginePlayer::ERROR: Could not read the audio file. error: " + error.description() + ".");
        notifyFailure(error.localizedDescription());
        // load() has already silenced the previous loop, so a new file that cannot be decoded ends
        // the playback.
        if (playing)
            stopPlayingInternal();
        notifyStopped(playing);
        return;
    }
    samples_ = std::move(samples);
    // Gives this loop a number of its own: from 4, load() makes 5 and this makes 6, which
    // scheduleEffectLoop() captures. Passes still carrying 4 no longer match.
    ++generation_;
    // A change of file: the engine still runs and load() has done the wiring, so the loop is
    // scheduled and faded in, and the delegate gets no state change.
    if (playing) {
        if (!scheduleEffectLoop()) {
            stopPlayingInternal();
            notifyStopped(true);
            return;
        }
        player_->play();
        engine_->fadeIn();
        return;
    }
    // The reason for a failure has been reported inside; what remains is to tell the delegate that
    // the awaited playback is not coming.
    if (!startPlayingInternal()) {
        notifyStopped(false);
        return;
    }
    platform::DispatchQueue::main().async([weak = delegate_] {
        Console::writeLine("AUEnginePlayer: Audio engine starting.");
        if (auto delegate = weak.lock())
            delegate->onPlayerStateChanged(true);
    });
}

void AUEnginePlayer::notifyStopped(bool engineStopped) {
    platform::DispatchQueue::main().async([weak = delegate_, engineStopped] {
        // The flag decides just the console line. A load that ends before any sound passes false,
        // and the delegate still hears that nothing plays.
        if (engineStopped)
            Console::writeLine("AUEnginePlayer: Audio engine stopping.");
        if (auto delegate = weak.lock())
            delegate->onPlayerStateChanged(false);
    });
}

// The console has the whole line; the user gets the reason in the window.
void AUEnginePlayer::notifyFailure(std::string reason) {
    notify([reason = std::move(reason)](AUEnginePlayerDelegate& delegate) { delegate.onPlaybackFailed(reason); });
}

bool AUEnginePlayer::setSessionActive(bool active) {
    auto& session = AVAudioSession::sharedInstance();
    NSError error;
    // The session is not activated or deactivated if the category cannot be set.
    if (!session.setCategory(AVAudioSessionCategoryPlayback, AVAudioSessionModeDefault, 0, &error) ||
        !session.setActive(active, 0, &error)) {
        Console::writeLine(std::string("AUEnginePlayer::ERROR: Could not set audio session active ") +
                           (active ? "true" : "false") + ". system error: " + error.description() + ".");
        // A failure while deactivating stays in the console, since no playback was being asked
        // for.
        if (active)
            notifyFailure(error.localizedDescription());
        return false;
    }
    Console::writeLine("AUEnginePlayer: Audio session was set active.");
    return true;
}

bool AUEnginePlayer::start() {
    bool going = false;
    stateChangeQueue_->sync([&] {
        // A file that cannot be had leaves the one playing, or silence with its
        // reason: never the loop played before.
        if (randomizeFile())
            beginLoad();
        // load() may have rewired a playing unit. If the engine refuses it, playback ends here but
        // the new load goes on, and finishLoad() then starts afresh; loading_ keeps the result
        // true.
        stopIfSilenced();
        going = isPlaying_.load() || loading_.load();
    });
    return going;
}

// Takes the session, the loop, the wiring and the engine in that order; a failure on the way drops
// the samples and gives the session back. isPlaying_ turns true once the engine runs.
bool AUEnginePlayer::startPlayingInternal() {
    if (!setSessionActive(true))
        return false;
    if (!scheduleEffectLoop()) {
        player_->stop();
        samples_.reset();
        setSessionActive(false);
        return false;
    }
    engine_->connect(engine_->mainMixerNode(), engine_->outputNode(), engine_->outputNode()->outputFormatForBus(0));
    // The player plays from the engine's first render on, so that the engine's fade-in
    // falls on the loop's beginning rather than on silence before it.
    player_->play();
    NSError error;
    if (!engine_->start(&error)) {
        player_->stop();
        samples_.reset();
        isPlaying_.store(false);
        Console::writeLine("AUEnginePlayer::ERROR: Could not start audio engine. error: " + error.description() + ".");
        notifyFailure(error.localizedDescription());
        setSessionActive(false);
        return false;
    }
    isPlaying_.store(true);
    return true;
}

bool AUEnginePlayer::scheduleEffectLoop() {
    if (!samples_) {
        Console::writeLine("AUEnginePlayer::ERROR: `file` parameter must not be nil.");
        return false;
    }
    // The player loops on its own; its passes are counted on the state queue, where
    // a pass of a file no longer playing is known for one.
    const auto passesPlayed = [weak = weak_from_this(), generation = generation_](std::uint64_t passes) {
        auto self = weak.lock();
        if (!self)
            return;
        // generation_ and fileURL_ belong to the state queue, so a pass is checked there, and the
        // path is copied before going on to the main queue.
        self->stateChangeQueue_->async([weak, generation, passes] {
            auto self = weak.lock();
            if (!self || !self->isPlaying_.load() || generation != self->generation_)
                return;
            const std::string path = self->fileURL_ ? self->fileURL_->string() : std::string();
            platform::DispatchQueue::main().async([weak, path, passes] {
                auto self = weak.lock();
                if (!self)
                    return;
                // Passes may arrive several at once and are told one by one. With loopCount_ at 4
                // and three passes, onLoop() gets 4, 5 and 6, while the console shows 5, 6 and 7.
                for (std::uint64_t pass = 0; pass < passes; ++pass) {
                    if (auto delegate = self->delegate_.lock())
                        delegate->onLoop(self->loopCount_.load());
                    const auto count = ++self->loopCount_;
                    Console::writeLine("AUEnginePlayer: Current audio file " + Console::quoted(path, '\'') +
                                       " looped: " +
                                       std::to_string(count) + ".");
                }
            });
        });
    };
    NSError error;
    if (!player_->scheduleLoop(samples_, passesPlayed, {}, &error)) {
        Console::writeLine("AUEnginePlayer::ERROR: Could not schedule the audio file. error: " + error.description() + ".");
        notifyFailure(error.localizedDescription());
        return false;
    }
    return true;
}

void AUEnginePlayer::stop() {
    stateChangeQueue_->sync([this] {
        // Cancelled first, so that a finishing load cannot start playback after the stop. Stopping
        // during a change of file sends one notification, stopping a mere load sends one without
        // the engine line, and with neither nothing is sent.
        const bool wasLoading = cancelLoad();
        if (!isPlaying_.load()) {
            if (wasLoading)
                notifyStopped(false);
            return;
        }
        stopPlayingInternal();
        notifyStopped(true);
    });
}

void AUEnginePlayer::stopPlayingInternal() {
    // Cleared first, so that isPlaying() already answers no while the engine winds down. Callers
    // send the notification themselves.
    isPlaying_.store(false);
    // The engine fades the sound out before it stops; the player then drops the loop,
    // and the effect forgets its delay lines, so the next run begins with nothing of this one.
    engine_->stop();
    player_->stop();
    engine_->reset();
    // The samples go but file_ stays, so a unit connected while stopped can still be wired at the
    // file's rate.
    samples_.reset();
    setSessionActive(false);
}

bool AUEnginePlayer::toggle() {
    // Loading counts as on, so a second press during the decoding cancels it instead of choosing
    // another file.
    if (isPlaying_.load() || loading_.load()) {
        stop();
        return false;
    }
    return start();
}

void AUEnginePlayer::resetAudioLoop() {
    // Without a file there is nothing to connect, and nothing wrong with a format:
    // the failure to open one was said where it happened.
    if (!file_)
        return;
    // Goes straight to the main mixer; the rate mixer is used just in front of a unit.
    if (const auto format = playbackFormat())
        engine_->connect(player_, engine_->mainMixerNode(), format);
    else
        Console::writeLine("AUEnginePlayer: ERROR: There is a problem with the audio file processing format.");
}

void AUEnginePlayer::installMIDIHandler(const std::shared_ptr<AVAudioUnit>& avAudioUnit) {
    // A unit without MIDI outputs gets no handler. midiOutBlock() is a free function, so the
    // handler does not depend on the player's lifetime.
    const auto& unit = avAudioUnit->auAudioUnit();
    if (!unit || unit->MIDIOutputNames().empty())
        return;
    Console::writeLine("AUEnginePlayer: The audio unit reports MIDI output names. Assigning a handling block.");
    unit->setMIDIOutputEventBlock(AUMIDIOutputEventBlock(&midiOutBlock));
}

void AUEnginePlayer::connectOnStateQueue(const std::shared_ptr<AVAudioUnit>& avAudioUnit) {
    Console::writeLine(avAudioUnit
                           ? "AUEnginePlayer: A new audio unit will be connected."
                           : "AUEnginePlayer::WARNING: Function connect() with argument 'nil' causes disconnection.");
    bool reset = false;
    const auto mixer = engine_->mainMixerNode();
    // The rewiring is not heard: faded out and in as at Stop and Play.
    const bool playing = isPlaying_.load();
    if (playing)
        engine_->fadeOut();
    if (activeAVAudioUnit_) {
        engine_->disconnectNodeInput(activeAVAudioUnit_);
        engine_->disconnectNodeInput(mixer);
        // Joins the player to the mixer directly, which is the final wiring if no new unit
        // follows.
        resetAudioLoop();
        reset = true;
        // The handler is taken off before the unit leaves the engine, as others may still hold the
        // unit.
        if (const auto& unit = activeAVAudioUnit_->auAudioUnit())
            unit->setMIDIOutputEventBlock({});
        engine_->detach(activeAVAudioUnit_);
        Console::writeLine("AUEnginePlayer: Audio unit was disconnecting and detaching.");
        activeAVAudioUnit_.reset();
    }
    activeAVAudioUnit_ = avAudioUnit;
    engine_->connect(mixer, engine_->outputNode(), engine_->outputNode()->outputFormatForBus(0));
    // Paused, not stopped: stopping drops the scheduled loop, and resume() would have nothing to
    // play.
    if (playing)
        player_->pause();
    const auto resume = [&] {
        if (!playing)
            return;
        engine_->reset();
        player_->play();
        engine_->fadeIn();
    };
    if (!avAudioUnit) {
        // Taking out a unit has already made the direct connection; without one before, it is made
        // here.
        if (!reset)
            resetAudioLoop();
        resume();
        return;
    }
    installMIDIHandler(avAudioUnit);
    engine_->attach(avAudioUnit);
    Console::writeLine("AUEnginePlayer: Audio unit was attached.");
    // Removes the player's direct connection, so that the mixer gets the sound through the unit
    // alone.
    engine_->disconnectNodeInput(mixer);
    // With no file yet the unit stays attached but unwired. It is already in activeAVAudioUnit_,
    // so the next load() wires it.
    if (playbackFormat()) {
        connectThroughUnit(avAudioUnit);
        Console::writeLine("AUEnginePlayer: Audio Unit was connected to the player.");
        Console::writeLine("AUEnginePlayer: Audio Unit was connected to the main mixer.");
    } else {
        Console::writeLine(
            "AUEnginePlayer::ERROR: There was a problem with the file processing format or the file is nil (yet).");
    }
    resume();
}

void AUEnginePlayer::stopIfSilenced() {
    if (!isPlaying_.load())
        return;
    // An empty text means that the engine accepts the unit.
    const std::string refusal = engine_->refusal();
    if (refusal.empty())
        return;
    Console::writeLine("AUEnginePlayer::ERROR: The audio unit cannot play. error: " + refusal);
    // Posted before the stop, so that the delegate hears the reason ahead of the state change.
    notifyFailure(refusal);
    stopPlayingInternal();
    notifyStopped(true);
}

void AUEnginePlayer::connect(const std::shared_ptr<AVAudioUnit>& avAudioUnit, const Completion& completion) {
    stateChangeQueue_->sync([&] {
        connectOnStateQueue(avAudioUnit);
        stopIfSilenced();
    });
    // Runs after the state queue is left, so the completion may itself call start(), stop() or
    // connect(), which wait on that queue.
    if (completion)
        completion();
    if (!avAudioUnit)
        Console::writeLine("AUEnginePlayer: The audio unit was set to 'nil'.");
}

void AUEnginePlayer::disconnect() {
    connect(nullptr, [] { Console::writeLine("AUEnginePlayer: Performed audio unit disconnection."); });
}

void AUEnginePlayer::finalize() {
    // Stopping first also cancels a load, and disconnect() then finds nothing playing to fade out
    // or resume.
    stop();
    disconnect();
}
