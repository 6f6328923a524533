#pragma once

#include <string>

namespace platform {
class UIImageView;
class UIView;
} // namespace platform

// Lays the view out to fill its superview: four edge constraints, activated
// together. A view without a superview is left exactly as it is.
void pinToSuperviewEdges(platform::UIView& view);

// Both loaders fetch the image in the background through the platform's URL
// session and set it on the main queue, if the view still exists. Only http,
// https and file URLs are fetched, at most 16 MiB within 30 s; an answer
// other than 200 (for http) or data that is no image leaves the view's image
// as it was.
void loadFrom(platform::UIImageView& imageView, const std::string& URLAddress);
void getImageFromURLString(platform::UIImageView& imageView, const std::string& imageURLString);
