#include "audio/vesk/src/phaser_audio_module.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using effects::phaser_audio_module;
using M = effects::phaser_metadata;

constexpr std::uint32_t kHalfTurn = 1u << 31;

std::uint32_t offset(const phaser_audio_module& m)
{
    return m.right.get_phase().get() - m.left.get_phase().get();
}

// Runs n samples of the given signal through the module's driver.
std::vector<float> run(phaser_audio_module& m, const std::vector<float>& in)
{
    std::vector<float> l(in), r(in), ol(in.size()), orr(in.size());
    m.ins[0] = l.data();
    m.ins[1] = r.data();
    m.outs[0] = ol.data();
    m.outs[1] = orr.data();
    m.process_slice(0, std::uint32_t(in.size()));
    return ol;
}

TEST(DspPhaserModule, DefaultsAndStereoOffset)
{
    auto m = std::make_unique<phaser_audio_module>();
    EXPECT_TRUE(m->is_active);
    EXPECT_EQ(m->par[M::par_mod_depth], 4000.f);
    EXPECT_EQ(m->left.get_stages(), 6);
    EXPECT_EQ(offset(*m), kHalfTurn);

    // Set-up restarts both sweeps; the offset comes back at once.
    m->set_sample_rate(44100);
    EXPECT_EQ(offset(*m), kHalfTurn);
    run(*m, std::vector<float>(4000, 0.1f));
    EXPECT_EQ(offset(*m), kHalfTurn);

    m->set_param(M::par_stereo, 90.f);
    m->params_changed();
    EXPECT_EQ(offset(*m), 1u << 30);
    m->set_param(M::par_stereo, 90.03f);  // below 0.0001 turn: ignored
    m->params_changed();
    EXPECT_EQ(offset(*m), 1u << 30);

    m->set_param(M::par_reset, 1.f);
    m->params_changed();
    EXPECT_EQ(m->left.get_phase().get(), 0u);
    EXPECT_TRUE(m->clear_reset);
    m->params_reset();
    EXPECT_EQ(m->par[M::par_reset], 0.f);
}

TEST(DspPhaserModule, StageCellsAreConvertedAndClamped)
{
    struct Case {
        float cell;
        int stages;
    } cases[] = {{6.9f, 6}, {13.f, 12}, {-1.f, 1}, {NAN, 1}, {1e30f, 12}, {12.f, 12}};
    auto m = std::make_unique<phaser_audio_module>();
    m->set_sample_rate(48000);
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    std::vector<float> in(1000);
    for (float& x : in)
        x = u(rng);
    for (const Case& c : cases) {
        m->par[M::par_stages] = c.cell;  // straight into the cell, as a host may
        m->params_changed();
        EXPECT_EQ(m->left.get_stages(), c.stages) << c.cell;
        EXPECT_EQ(m->right.get_stages(), c.stages);
        std::vector<float> l(in), r(in), ol(in.size()), orr(in.size());
        m->ins[0] = l.data();
        m->ins[1] = r.data();
        m->outs[0] = ol.data();
        m->outs[1] = orr.data();
        test_support::AllocationCounter counter;
        m->process_slice(0, std::uint32_t(in.size()));
        EXPECT_EQ(counter.count(), 0u);
        for (float y : ol)
            ASSERT_TRUE(std::isfinite(y));
    }
}

TEST(DspPhaserModule, OffPassesTheDryPart)
{
    auto m = std::make_unique<phaser_audio_module>();
    m->set_sample_rate(48000);
    m->set_param(M::par_on, 0.f);
    m->set_param(M::par_dry, 0.5f);
    m->set_param(M::param_level_in, 2.f);
    m->set_param(M::param_level_out, 3.f);
    m->params_changed();
    std::vector<float> in(512);
    for (int i = 0; i < 512; ++i)
        in[i] = std::sin(i * 0.07f);
    run(*m, in);  // the dry gain glides from 1 to 0.5
    const auto out = run(*m, in);
    for (int i = 0; i < 512; ++i)
        ASSERT_FLOAT_EQ(out[i], in[i] * 2.f * 0.5f * 3.f) << i;
    EXPECT_EQ(m->par[M::param_meter_outL], 0.f);  // meters are not fed
}

} // namespace
