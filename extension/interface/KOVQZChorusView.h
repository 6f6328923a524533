#pragma once

#include "extension/interface/KOVQZChorusViewBase.h"
#include "extension/interface/KOVQZChorusViewDelegate.h"

#include "platform/ui/UIControl.h"

#include <cstdint>
#include <memory>
#include <string>

class AudioUnitViewController;

// The effect panel as a view: the single entry by which parameter values enter
// the panel, and the touch handling that turns the panel's hot spots into edits.
// Controller and delegate are held weakly: the controller owns the panel.
class KOVQZChorusView : public platform::UIControl {
public:
    explicit KOVQZChorusView(const platform::CGRect& frame = {});

    std::shared_ptr<AudioUnitViewController> viewController() const { return viewController_.lock(); }
    void setViewController(const std::shared_ptr<AudioUnitViewController>& controller);
    std::weak_ptr<KOVQZChorusViewDelegate> delegate;
    std::shared_ptr<KOV_QZ_Flanger_Extension_AudioUnit> audioUnit() const;

    KOVQZChorusViewBase baseClass;

    void setFocus(bool focus);
    void setContrast(double contrast);
    // Non-finite values are ignored; values are held to 0 to 1 and controller
    // numbers to −1 to 127 before they are stored.
    void setParameter(std::int64_t address, float value);

    const std::string& hotspotMode() const { return hotspotMode_; }
    // A touch that began on a hot spot is down: the drag belongs to that element.
    bool holdsHotspotTouch() const { return holdingHotspot_; }
    platform::CGPoint startLocation() const { return startLocation_; }

    // The mode of the element at a design-canvas point, as a touch-down resolves it.
    std::string resolveHotspotMode(platform::CGPoint location) const;
    // A point in the view to design-canvas units through the last drawing pass's fit.
    platform::CGPoint designLocation(platform::CGPoint viewLocation) const;

    // The hit areas of the page shown, as the last drawing pass placed them.
    std::vector<platform::CGRect> touchAreas() const override;
    void draw(const platform::CGRect& rect) override;
    void touchesBegan(const platform::UITouch& touch) override;
    void touchesMoved(const platform::UITouch& touch) override;
    void touchesEnded(const platform::UITouch& touch) override;
    void touchesCancelled(const platform::UITouch& touch) override;

    static constexpr double minimumSplitGap = 0.05;

private:
    void updateDisplay(std::int64_t address);
    void setHotspotMode(platform::CGPoint location);
    void dragStep(platform::CGPoint viewLocation);
    void report(std::int64_t address, float value) const;
    void setTouchesLocked(bool locked) const;
    void setHighlight(bool on);

    std::weak_ptr<AudioUnitViewController> viewController_;
    std::string hotspotMode_;
    bool holdingHotspot_ = false;
    platform::CGPoint startLocation_{0, 0};
    double scaler = 1.0;
    double savedValue = 0.0;
    double savedValue2 = 0.0;
};
