/*
 * Keeps a shared image for a view to draw; built from an image, the view starts at the origin with
 * that image's size in points.
 */
#pragma once

#include "platform/ui/UIImage.h"
#include "platform/ui/UIView.h"

#include <memory>

namespace platform {

// Shows an image stretched to its bounds.
class UIImageView : public UIView {
public:
    explicit UIImageView(const CGRect& frame = {});
    explicit UIImageView(std::shared_ptr<UIImage> image);

    const std::shared_ptr<UIImage>& image() const { return image_; }
    void setImage(std::shared_ptr<UIImage> image);

protected:
    void draw(const CGRect& rect) override;

private:
    std::shared_ptr<UIImage> image_;
};

} // namespace platform
