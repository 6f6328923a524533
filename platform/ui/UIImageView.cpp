/*
 * Paints the held image over the whole bounds, whatever its proportions, and draws nothing when
 * there is none; user interaction is switched off on construction.
 */
#include "platform/ui/UIImageView.h"

namespace platform {

UIImageView::UIImageView(const CGRect& frame) : UIView(frame) { setUserInteractionEnabled(false); }

UIImageView::UIImageView(std::shared_ptr<UIImage> image)
    : UIImageView(image ? CGRect{0, 0, image->size().width, image->size().height} : CGRect{}) {
    image_ = std::move(image);
}

void UIImageView::setImage(std::shared_ptr<UIImage> image) {
    image_ = std::move(image);
    setNeedsDisplay();
}

void UIImageView::draw(const CGRect&) {
    if (image_) image_->drawInRect(bounds());
}

} // namespace platform
