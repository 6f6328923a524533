/*
 * Supplies the shared fixture for tests that drive the editor through the same route a host takes:
 * create the unit from its component description, request its view controller, then load the view.
 * Timed and queued work goes through the main run loop, which is bound to the test thread and runs
 * on a manual clock, so tests drain or advance it themselves.
 */
#pragma once

#include "extension/interface/AudioUnitViewController.h"
#include "extension/interface/KOVQZChorusView.h"
#include "extension/unit/KOV_QZ_Flanger_Extension_AudioUnit.h"

#include "platform/audio/AUAudioUnit.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "tests/extension/unit/UnitTestSupport.h"
#include "tests/support/QtApplication.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace editor_test {

using unit_test::Unit;

// The controller a unit hands out, as a host asks for it.
inline std::shared_ptr<AudioUnitViewController> controllerOf(AUAudioUnit& unit) {
    std::shared_ptr<platform::AUViewController> delivered;
    unit.requestViewController([&](std::shared_ptr<platform::AUViewController> controller) { delivered = controller; });
    // Delivery may be queued on the main loop, so it is drained before the result is read. A
    // controller of another type comes back null from the cast.
    platform::RunLoop::main().drain();
    return std::dynamic_pointer_cast<AudioUnitViewController>(delivered);
}

inline std::size_t countStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    // rfind with position 0 can only match at the start of the line.
    return std::size_t(
        std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.rfind(prefix, 0) == 0; }));
}

// An editor in temporary standard folders, on the manual clock, with the console captured.
struct Editor : ::testing::Test {
    test_support::StandardFoldersInTemporaryFolder folders;
    platform::ScopedConsoleCapture console;
    std::shared_ptr<platform::ManualClock> clock;
    std::shared_ptr<AUAudioUnit> handle;
    std::shared_ptr<AudioUnitViewController> controller;

    void SetUp() override {
        test_support::qtApplication();
        platform::RunLoop::main().bindToCurrentThread();
        clock = platform::RunLoop::main().useManualClock();
    }
    void TearDown() override {
        // The controller goes before the unit, and work queued by their release runs before the
        // system clock returns.
        controller.reset();
        handle.reset();
        platform::RunLoop::main().drain();
        platform::RunLoop::main().useSystemClock();
    }
    // Through the registry, as a host does, then the view as a host shows it.
    void makeThroughRegistry(bool loadView) {
        NSError error;
        handle = AUAudioUnit::instantiate(Unit::kComponentDescription, 0, &error);
        // A failed assertion leaves only this helper, not the calling test.
        ASSERT_TRUE(handle);
        controller = controllerOf(*handle);
        ASSERT_TRUE(controller);
        if (loadView) {
            controller->loadViewIfNeeded();
            platform::RunLoop::main().drain();
        }
    }
    // Both accessors dereference the controller, so makeThroughRegistry must have succeeded first.
    Unit& unit() { return *controller->audioUnit(); }
    KOVQZChorusView& panel() { return *controller->mainView; }
};

} // namespace editor_test
