#include "platform/midi/MusicSequenceFile.h"

#include "platform/foundation/Console.h"
#include "platform/midi/MusicSequenceData.h"
#include "platform/midi/StandardMIDIFileReader.h"
#include "platform/midi/StandardMIDIFileWriter.h"

#include <cstdio>

namespace {

constexpr OSStatus kDuplicateFileErr = -48;
constexpr OSStatus kIOErr = -36;
constexpr std::uint16_t kDefaultResolution = 480;

void printError(const std::string& line) { platform::Console::writeLine(line, platform::Console::Stream::Error); }

std::string describe(const std::string& name, const StandardMIDIFileReader::Fault& fault) {
    char line[512];
    std::snprintf(line, sizeof line, "MIDI file %s: chunk %zu, offset %zu: %s", name.c_str(), fault.chunk, fault.offset,
                  fault.what.c_str());
    return line;
}

// The division a save writes: the one asked for, else the one the sequence was read with, else 480.
std::uint16_t divisionFor(const MusicSequenceData& sequence, SInt16 resolution) {
    if (resolution > 0) return std::uint16_t(resolution);
    return sequence.fileLayout.division != 0 ? sequence.fileLayout.division : kDefaultResolution;
}

OSStatus encode(const MusicSequence& sequence, MusicSequenceFileTypeID fileType, SInt16 resolution,
                std::vector<std::uint8_t>& out) {
    if (!sequence || resolution < 0) return paramErr;
    if (fileType != kMusicSequenceFile_MIDIType) return kAudioToolboxErr_InvalidSequenceType;
    StandardMIDIFileWriter::Report report;
    auto bytes = StandardMIDIFileWriter::write(*sequence.data_, divisionFor(*sequence.data_, resolution), report);
    for (const std::string& warning : report.warnings) printError("MIDI file: " + warning);
    if (!bytes) {
        printError("MIDI file: not written: " + report.refusal);
        return paramErr;
    }
    // Never hand out a file that would not read back.
    StandardMIDIFileReader::Fault fault;
    if (!StandardMIDIFileReader::read(*bytes, kMusicSequenceLoadSMF_PreserveTracks, fault)) {
        printError(describe("not written, it would not read back:", fault));
        return kMIDIFileErr_Malformed;
    }
    out = std::move(*bytes);
    return noErr;
}

OSStatus decode(const MusicSequence& sequence, std::span<const std::uint8_t> bytes, MusicSequenceLoadFlags flags,
                const std::string& name) {
    StandardMIDIFileReader::Fault fault;
    std::vector<StandardMIDIFileReader::Fault> warnings;
    auto contents = StandardMIDIFileReader::read(bytes, flags, fault, &warnings);
    for (const auto& warning : warnings) printError(describe(name, warning) + " (warning)");
    if (!contents) {
        printError(describe(name, fault));
        return kMIDIFileErr_Malformed;
    }
    sequence.data_->adoptTracks(sequence.data_, std::move(*contents));
    return noErr;
}

OSStatus checkLoad(const MusicSequence& sequence, MusicSequenceFileTypeID fileType, MusicSequenceLoadFlags flags) {
    if (!sequence || flags > kMusicSequenceLoadSMF_ChannelsToTracks) return paramErr;
    if (fileType != kMusicSequenceFile_MIDIType) return kAudioToolboxErr_InvalidSequenceType;
    return noErr;
}

} // namespace

OSStatus MusicSequenceFileCreate(const MusicSequence& sequence, const platform::URL& url, MusicSequenceFileTypeID fileType,
                                 MusicSequenceFileFlags flags, SInt16 resolution) {
    if (OSStatus injected = takeInjectedMusicFault(__func__); injected != noErr) return injected;
    if (url.empty()) return paramErr;
    std::vector<std::uint8_t> bytes;
    if (OSStatus status = encode(sequence, fileType, resolution, bytes); status != noErr) return status;
    const auto& files = platform::FileManager::defaultManager();
    bool isDirectory = false;
    const platform::URL folder = url.has_parent_path() ? url.parent_path() : platform::URL(".");
    if (!files.fileExists(folder, &isDirectory) || !isDirectory) return fnfErr;
    if (files.fileExists(url, &isDirectory)) {
        if (isDirectory || (flags & kMusicSequenceFileFlags_EraseFile) == 0) return kDuplicateFileErr;
    }
    return files.writeBytes(url, bytes) ? noErr : kIOErr;
}

OSStatus MusicSequenceFileCreateData(const MusicSequence& sequence, MusicSequenceFileTypeID fileType,
                                     MusicSequenceFileFlags, SInt16 resolution, std::vector<std::uint8_t>* outData) {
    if (OSStatus injected = takeInjectedMusicFault(__func__); injected != noErr) return injected;
    if (outData == nullptr) return paramErr;
    return encode(sequence, fileType, resolution, *outData);
}

OSStatus MusicSequenceFileGetFormat(const MusicSequence& sequence, std::uint16_t* outFormat) {
    if (OSStatus injected = takeInjectedMusicFault(__func__); injected != noErr) return injected;
    if (!sequence || outFormat == nullptr) return paramErr;
    *outFormat = sequence.data_->fileLayout.format;
    return noErr;
}

OSStatus MusicSequenceFileSetFormat(const MusicSequence& sequence, std::uint16_t format) {
    if (OSStatus injected = takeInjectedMusicFault(__func__); injected != noErr) return injected;
    if (!sequence || format > 2) return paramErr;
    sequence.data_->fileLayout.format = format;
    return noErr;
}

OSStatus MusicSequenceFileLoad(const MusicSequence& sequence, const platform::URL& url, MusicSequenceFileTypeID fileType,
                               MusicSequenceLoadFlags flags) {
    if (OSStatus injected = takeInjectedMusicFault(__func__); injected != noErr) return injected;
    if (OSStatus status = checkLoad(sequence, fileType, flags); status != noErr) return status;
    const auto& files = platform::FileManager::defaultManager();
    bool isDirectory = false;
    if (url.empty() || !files.fileExists(url, &isDirectory)) return fnfErr;
    if (isDirectory) {
        printError("\"" + url.string() + "\": Is a directory, not a MIDI file");
        return fnfErr;
    }
    std::string error;
    auto bytes = files.readBytes(url, platform::FileKind::midiFile, &error);
    if (!bytes) {
        platform::Console::writeLine(error, platform::Console::Stream::Error);
        return kIOErr;
    }
    return decode(sequence, *bytes, flags, "\"" + url.string() + "\"");
}

OSStatus MusicSequenceFileLoadData(const MusicSequence& sequence, const std::vector<std::uint8_t>& data,
                                   MusicSequenceFileTypeID fileType, MusicSequenceLoadFlags flags) {
    if (OSStatus injected = takeInjectedMusicFault(__func__); injected != noErr) return injected;
    if (OSStatus status = checkLoad(sequence, fileType, flags); status != noErr) return status;
    return decode(sequence, data, flags, "(data)");
}
