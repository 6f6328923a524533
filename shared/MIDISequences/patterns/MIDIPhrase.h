#pragma once

#include "platform/foundation/FileManager.h"
#include "shared/MIDISequences/patterns/PhraseEvent.h"
#include "shared/MIDISequences/sequence/MIDISequence16.h"
#include "shared/MIDISequences/tree/SequenceFoundDelegate.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

// A short piece of music, at most MAXBEATLENGTH beats, read from a Standard
// MIDI File into one flat list of phrase events sorted by position: each note
// becomes a note-on and a note-off (its end cut at MAXBEATLENGTH), each control
// change one event; everything starting later is left out.
//
// The phrase reads through its own MIDISequence16, whose reader reports every
// event to the phrase at once while it reads. Lines print at once on the
// calling thread. One thread at a time.
class MIDIPhrase : public SequenceFoundDelegate, public std::enable_shared_from_this<MIDIPhrase> {
public:
    static constexpr std::int64_t MAXBEATLENGTH = 16;

    static std::shared_ptr<MIDIPhrase> create();
    ~MIDIPhrase() override;
    MIDIPhrase(const MIDIPhrase&) = delete;
    MIDIPhrase& operator=(const MIDIPhrase&) = delete;

    // The sequence of the last load; each load makes a new one.
    virtual std::shared_ptr<MIDISequence16> sequence() const { return sequence_; }
    virtual void setSequence(std::shared_ptr<MIDISequence16> value) {
        sequence_ = std::move(value);
        failedLoad_.reset();
    }
    // A copy of the list; its elements are the phrase's own events.
    virtual std::vector<PhraseEventPtr> events() const { return events_; }
    virtual void setEvents(std::vector<PhraseEventPtr> value) { events_ = std::move(value); }
    // The file of the last load that found its file.
    virtual std::optional<platform::URL> currentURL() const { return currentURL_; }
    virtual void setCurrentURL(std::optional<platform::URL> value) { currentURL_ = std::move(value); }
    // Length of the loaded music in whole beats, at most MAXBEATLENGTH.
    virtual std::int64_t currentLength() const { return currentLength_; }
    virtual void setCurrentLength(std::int64_t value) { currentLength_ = value; }
    // The identifier the next accepted note or control change receives.
    virtual std::int64_t currentID() const { return currentID_; }
    virtual void setCurrentID(std::int64_t value) { currentID_ = value; }
    // Written into every note of the phrase (not its control changes); set it
    // before loading.
    virtual std::int64_t channel() const { return channel_; }
    virtual void setChannel(std::int64_t value) { channel_ = value; }
    // The C at or below the lowest chord note (chord phrases set it).
    virtual std::uint8_t baseC() const { return baseC_; }
    virtual void setBaseC(std::uint8_t value) { baseC_ = value; }
    // Whether chord phrases put chord positions onto a grid of
    // quantizePrecision steps per beat.
    virtual bool quantizeEvents() const { return quantizeEvents_; }
    virtual void setQuantizeEvents(bool value) { quantizeEvents_ = value; }
    virtual double quantizePrecision() const { return quantizePrecision_; }
    virtual void setQuantizePrecision(double value) { quantizePrecision_ = value; }

    // Writes the sequence of the last load (not `events`); nothing before a
    // load. True when the file was written with every event; otherwise false
    // after a line saying why, and a file already there stays. After a load
    // that failed it writes nothing, whatever the path: the phrase holds none
    // of the file's music, and a save would put an empty file in its place. A
    // load that succeeds, or a sequence set anew, makes it savable again.
    virtual bool savePhrase(const platform::URL& url);
    // A missing file prints a line and leaves the phrase as it was. A file the
    // platform cannot read leaves an empty phrase of length 0, which refuses
    // to be saved.
    virtual void loadPhrase(const platform::URL& url);

    void foundNoteEvent(std::shared_ptr<MidiNoteEvent> event) override;
    void foundControllerEvent(std::shared_ptr<MidiControllerEvent> event) override;
    void foundMetaMarkerEvent(std::shared_ptr<MetaMarkerEvent> event) override;

protected:
    MIDIPhrase() = default;

    // A note with the key and start of a note already taken.
    virtual bool isDuplicate(double position, std::uint8_t key) const;

    // The list itself, for subclasses that walk it without a copy.
    std::vector<PhraseEventPtr> events_;

private:
    std::shared_ptr<MIDISequence16> sequence_;
    // The file of the last load, while that load failed and its empty
    // sequence is still the phrase's.
    std::optional<platform::URL> failedLoad_;
    std::optional<platform::URL> currentURL_;
    std::int64_t currentLength_ = 0;
    std::int64_t currentID_ = 0;
    std::int64_t channel_ = 0;
    std::uint8_t baseC_ = 60;
    bool quantizeEvents_ = true;
    double quantizePrecision_ = 8.0;
    // (start, key) of every note taken by the current load.
    std::set<std::pair<double, std::uint8_t>> takenNotes_;
};
