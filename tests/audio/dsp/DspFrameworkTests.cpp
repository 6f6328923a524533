/*
 * Pins down what the audio module base class does around a plugin's process method, using a fake
 * plugin that records how it is called. process_slice checks the connected inputs over the whole
 * slice, cuts a good slice into runs of at most 256 samples, zeroes outputs missing from the
 * returned mask and then checks what was produced. Bad data leads to silence and one warning per
 * direction. Warnings raised on the render thread pass through a message queue, so the fixture
 * drains it before a test reads the captured console lines.
 */
#include "audio/vesk/src/audio_module.h"
#include "audio/vesk/src/cairo_iface.h"
#include "audio/vesk/src/metadata.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RenderMessageQueue.h"
#include "platform/foundation/RenderThread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

static_assert(std::is_abstract_v<effects::cairo_iface>);
static_assert(std::is_abstract_v<effects::audio_module<effects::flanger_metadata>>);  // process stays pure

// Records its runs, writes a marker into the outputs and answers a chosen mask.
class fake_module : public effects::audio_module<effects::flanger_metadata> {
public:
    // Offset and length of each run, in call order. The offset counts from the start of the
    // buffers, not of the slice.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    // Bit o set means that output o holds signal; a clear bit makes the framework zero that output
    // for the run.
    std::uint32_t answer = ~0u;
    float write_value = 7.f;

    // The input mask is expected to be all ones even when an input is unconnected, so a plugin
    // cannot learn about a missing input from it.
    std::uint32_t process(std::uint32_t offset, std::uint32_t n, std::uint32_t in_mask, std::uint32_t out_mask) override
    {
        EXPECT_EQ(in_mask, ~0u);
        EXPECT_EQ(out_mask, ~0u);
        runs.emplace_back(offset, n);
        // Both outputs are written whatever the answer says, so zeros found in an output
        // afterwards must come from the framework.
        for (int o = 0; o < out_count; ++o)
            for (std::uint32_t i = offset; i < offset + n; ++i)
                outs[o][i] = write_value;
        return answer;
    }
};

class DspFramework : public ::testing::Test {
protected:
    static constexpr std::uint32_t kLength = 600;

    DspFramework() : in{std::vector<float>(kLength, 0.25f), std::vector<float>(kLength, -0.25f)},
                     out{std::vector<float>(kLength, -1.f), std::vector<float>(kLength, -1.f)}
    {
        // The module keeps raw pointers into these vectors. Tests may change samples but must not
        // resize the vectors, or the pointers would dangle.
        for (int c = 0; c < 2; ++c) {
            module.ins[c] = in[c].data();
            module.outs[c] = out[c].data();
        }
    }

    // The warnings come from the render thread: run there, then let the queue deliver.
    std::uint32_t slice(std::uint32_t offset, std::uint32_t end)
    {
        std::uint32_t mask;
        {
            // The inner block ends the render-thread role before the queue is drained, so delivery
            // happens outside it.
            platform::RenderThreadScope render;
            mask = module.process_slice(offset, end);
        }
        platform::RenderMessageQueue::shared().drain();
        return mask;
    }

    // Declared before the module, so it is capturing before the module is constructed and outlives
    // it.
    platform::ScopedConsoleCapture capture;
    fake_module module;
    std::vector<float> in[2];
    std::vector<float> out[2];
};

TEST_F(DspFramework, GoodInputRunsIn256SampleRuns)
{
    EXPECT_EQ(slice(0, 600), ~0u);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{0, 256}, {256, 256}, {512, 88}};
    EXPECT_EQ(module.runs, expected);
    EXPECT_EQ(out[1][599], 7.f);

    module.runs.clear();
    // An empty slice answers 0, no output with signal, without calling process.
    EXPECT_EQ(slice(10, 10), 0u);
    EXPECT_TRUE(module.runs.empty());
    EXPECT_TRUE(capture.errorLines().empty());
}

TEST_F(DspFramework, QuestionableInputSilencesTheCallAndWarnsOnce)
{
    // Sample 300 lies in the second run of 256, yet not even the first run takes place: the inputs
    // are checked over the whole slice beforehand.
    in[1][300] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(slice(0, 600), 0u);
    EXPECT_TRUE(module.runs.empty());
    for (int c = 0; c < 2; ++c)
        for (float v : out[c])
            ASSERT_EQ(v, 0.f);
    EXPECT_EQ(capture.errorLines(),
              std::vector<std::string>{"Warning: Plugin flanger got questionable value nan on its input 1"});

    in[1][300] = std::numeric_limits<float>::infinity();  // still bad, no second warning
    EXPECT_EQ(slice(0, 600), 0u);
    EXPECT_EQ(capture.errorLines().size(), 1u);
    EXPECT_TRUE(module.runs.empty());
}

TEST_F(DspFramework, MagnitudeLimitIsTwoToTheThirtySecond)
{
    // The limit is inclusive, so plus and minus 2^32 still pass.
    in[0][5] = 4294967296.f;
    in[1][7] = -4294967296.f;
    EXPECT_EQ(slice(0, 100), ~0u);
    EXPECT_EQ(module.runs.size(), 1u);

    // Floats just above 2^32 are 512 apart, so the next one is 4294967808, the number in the
    // warning.
    in[0][5] = std::nextafter(4294967296.f, INFINITY);
    EXPECT_EQ(slice(0, 100), 0u);
    EXPECT_EQ(capture.errorLines(),
              std::vector<std::string>{"Warning: Plugin flanger got questionable value 4294967808.000000 on its input 0"});
    // Outside the slice, a bad sample is not looked at.
    EXPECT_EQ(slice(6, 100), ~0u);
}

TEST_F(DspFramework, UnreportedOutputsAreZeroedPerRun)
{
    // Only bit 0 is set, so output 1 must read 0 in all three runs although the fake wrote 7
    // there.
    module.answer = 1u;
    EXPECT_EQ(slice(0, 600), 1u);
    for (std::uint32_t i = 0; i < kLength; ++i) {
        ASSERT_EQ(out[0][i], 7.f);
        ASSERT_EQ(out[1][i], 0.f);
    }
}

TEST_F(DspFramework, QuestionableOutputIsSilencedAndWarnedOnce)
{
    module.write_value = std::numeric_limits<float>::infinity();
    module.answer = 1u;  // output 1 is cleared by the mask, output 0 holds the infinities
    // Silencing a bad output does not clear its bit: the answer stays 1 although the buffer now
    // holds zeros.
    EXPECT_EQ(slice(0, 600), 1u);
    for (float v : out[0])
        ASSERT_EQ(v, 0.f);
    EXPECT_EQ(capture.errorLines(),
              std::vector<std::string>{"Warning: Plugin flanger generated questionable value inf on its output 0 - "
                                       "this is most likely a bug in the plugin!"});
    // The second call is silenced as well but adds no line, since the report flag stays set
    // between calls. Inputs have a flag of their own, so a bad output does not use up the input
    // warning.
    EXPECT_EQ(slice(0, 600), 1u);
    EXPECT_EQ(capture.errorLines().size(), 1u);
    EXPECT_TRUE(module.questionable_data_reported_out);
    EXPECT_FALSE(module.questionable_data_reported_in);
}

TEST_F(DspFramework, UnconnectedInputIsSkipped)
{
    // A null input must be passed over by the check, not read. The 300 samples still run as 256 +
    // 44.
    module.ins[1] = nullptr;
    EXPECT_EQ(slice(0, 300), ~0u);
    EXPECT_EQ(module.runs.size(), 2u);
}

TEST_F(DspFramework, DefaultOperations)
{
    EXPECT_EQ(module.configure("key", "value"), nullptr);
    // With nothing to send, the serial number passed in comes straight back.
    EXPECT_EQ(module.send_status_updates(nullptr, 17), 17);
    EXPECT_EQ(module.get_line_graph_iface(), nullptr);
    EXPECT_EQ(module.get_phase_graph_iface(), nullptr);
    EXPECT_EQ(module.get_metadata_iface()->get_name(), std::string("flanger"));

    float** ins = nullptr;
    float** outs = nullptr;
    float** params = nullptr;
    // Hands out the module's own pointer arrays, not copies, so a host that writes through them
    // connects the ports directly.
    module.get_port_arrays(ins, outs, params);
    EXPECT_EQ(ins, module.ins);
    EXPECT_EQ(outs, module.outs);
    EXPECT_EQ(params, module.params);

    EXPECT_EQ(module.message_run(nullptr, nullptr), nullptr);
    EXPECT_EQ(capture.errorLines(), std::vector<std::string>{"ERROR: message run not implemented"});
}

} // namespace
