/*
 * Tests how an audio unit is made through a registered view controller that doubles as its
 * factory, and how that controller is later handed back. Each registration supplies a lambda that
 * makes the controller; instantiate then yields the unit or an error, and requestViewController
 * delivers the controller through the main run loop. The loop must therefore be bound to the
 * test's thread before anything is requested.
 */
#include "platform/audio/AUAudioUnit.h"
#include "platform/audio/AudioComponent.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/AUViewController.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

class PlainUnit : public AUAudioUnit {
public:
    using AUAudioUnit::init;
};

// A principal class as a plug-in has it: controller and unit factory in one.
class Principal : public platform::AUViewController, public platform::AUAudioUnitFactory {
public:
    // Static because the instance is made inside the registration lambda, out of the test's reach.
    // It does not clear itself, so whoever sets it must reset it.
    static inline bool failNext = false;
    // A strong reference from controller to unit: a strong one back from the unit object itself
    // would form a cycle and keep both alive.
    std::shared_ptr<AUAudioUnit> unit;

    std::shared_ptr<AUAudioUnit> createAudioUnitWithComponentDescription(const AudioComponentDescription& description,
                                                                          NSError* outError) override {
        if (failNext) {
            if (outError)
                *outError = NSError::status(kAudioUnitErr_InvalidProperty, "refused");
            return nullptr;
        }
        auto made = std::make_shared<PlainUnit>();
        if (!made->init(description, 0, outError))
            return nullptr;
        unit = made;
        return unit;
    }
};

constexpr AudioComponentDescription kPrincipalDescription{kAudioUnitType_Effect, fourCC("pRc1"), fourCC("TeSt"), 0, 0};

// The outer optional tells a callback that has not run (empty) from one that ran with a null
// controller.
std::optional<std::shared_ptr<platform::AUViewController>> requested(AUAudioUnit& unit) {
    std::optional<std::shared_ptr<platform::AUViewController>> delivered;
    unit.requestViewController([&](std::shared_ptr<platform::AUViewController> controller) { delivered = controller; });
    EXPECT_FALSE(delivered) << "delivered inline instead of on the main queue";
    // Runs the queued callback while the local it captures by reference still exists.
    platform::RunLoop::main().drain();
    return delivered;
}

} // namespace

TEST(ViewControllerRequest, PrincipalClassMakesUnitAndIsDeliveredAndFreedWithIt) {
    platform::RunLoop::main().bindToCurrentThread();
    // Weak, so the test can watch the controller's lifetime without prolonging it.
    std::weak_ptr<Principal> made;
    AudioComponentRegister(&kPrincipalDescription, "TeSt: Principal", 1, [&made] {
        auto controller = std::make_shared<Principal>();
        made = controller;
        return std::shared_ptr<platform::AUViewController>(controller);
    });

    NSError error;
    auto unit = AUAudioUnit::instantiate(kPrincipalDescription, 0, &error);
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->component(), AudioComponentFindNext(nullptr, &kPrincipalDescription));
    auto controller = made.lock();
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->unit.get(), unit.get());
    EXPECT_FALSE(controller->isViewLoaded());

    auto delivered = requested(*unit);
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->get(), controller.get());

    std::weak_ptr<AUAudioUnit> unitAlive = controller->unit;
    // Both of the test's own strong references to the controller must go first, or the expiry
    // checks below would measure them instead of the unit's handle.
    delivered.reset();
    controller.reset();
    EXPECT_FALSE(made.expired()) << "the host's handle keeps the controller";
    unit.reset();
    EXPECT_TRUE(made.expired());
    EXPECT_TRUE(unitAlive.expired());
}

TEST(ViewControllerRequest, FactoryErrorPassesThroughAndOtherUnitsGetNone) {
    platform::RunLoop::main().bindToCurrentThread();
    constexpr AudioComponentDescription failing{kAudioUnitType_Effect, fourCC("pRc2"), fourCC("TeSt"), 0, 0};
    AudioComponentRegister(&failing, "TeSt: Failing", 1,
                           [] { return std::shared_ptr<platform::AUViewController>(std::make_shared<Principal>()); });
    Principal::failNext = true;
    NSError error;
    EXPECT_FALSE(AUAudioUnit::instantiate(failing, 0, &error));
    // EXPECT above does not leave the test on failure, so this reset is still reached.
    Principal::failNext = false;
    EXPECT_EQ(error.code(), kAudioUnitErr_InvalidProperty);

    constexpr AudioComponentDescription noFactory{kAudioUnitType_Effect, fourCC("pRc3"), fourCC("TeSt"), 0, 0};
    AudioComponentRegister(&noFactory, "TeSt: Plain controller", 1,
                           [] { return std::make_shared<platform::AUViewController>(); });
    EXPECT_FALSE(AUAudioUnit::instantiate(noFactory, 0, &error));
    // The error object still held the earlier code, so a different one shows it was overwritten.
    EXPECT_EQ(error.code(), kAudioUnitErr_FailedInitialization);

    auto limiter = AUAudioUnit::instantiate({kAudioUnitType_Effect, kAudioUnitSubType_PeakLimiter,
                                             kAudioUnitManufacturer_System, 0, 0});
    ASSERT_TRUE(limiter);
    auto delivered = requested(*limiter);
    ASSERT_TRUE(delivered);
    // The callback ran, but with a null controller.
    EXPECT_EQ(*delivered, nullptr);
}
