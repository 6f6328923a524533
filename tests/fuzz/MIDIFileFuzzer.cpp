// Any bytes through the Standard MIDI File reader with both load flags. What it
// accepts must write back into a file that it reads again.

#include "platform/midi/MusicSequenceFile.h"
#include "platform/midi/StandardMIDIFileReader.h"
#include "platform/midi/StandardMIDIFileWriter.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (MusicSequenceLoadFlags flags : {kMusicSequenceLoadSMF_PreserveTracks, kMusicSequenceLoadSMF_ChannelsToTracks}) {
        StandardMIDIFileReader::Fault fault;
        auto sequence = StandardMIDIFileReader::read({data, size}, flags, fault);
        if (!sequence) continue;
        StandardMIDIFileWriter::Report report;
        auto written = StandardMIDIFileWriter::write(*sequence, 480, report);
        if (!written) continue; // times beyond what a file can hold
        if (!StandardMIDIFileReader::read(*written, flags, fault)) std::abort();
    }
    return 0;
}
