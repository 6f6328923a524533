/*
 * Loads bitmaps from the resources folder or from memory, converts them to premultiplied ARGB and
 * draws them through the current graphics context; without a context nothing is drawn. Images
 * loaded by name are shared through a cache that lasts as long as the program, while those decoded
 * from data are new each time.
 */
#include "platform/ui/UIImage.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/ui/CGContext.h"

#include <cmath>
#include <map>
#include <mutex>
#include <string>

namespace platform {

// A scale that is not finite and above zero becomes 1, since size divides by it.
UIImage::UIImage(QImage image, double scale)
    : image_(std::move(image)), scale_(std::isfinite(scale) && scale > 0.0 ? scale : 1.0) {}

std::shared_ptr<UIImage> UIImage::imageNamed(std::string_view name) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<UIImage>> cache;

    const auto folder = StandardPaths::resourcesDirectory();
    const std::filesystem::path relative{std::string(name)};
    // A name is one file in the resources folder, never a path out of it.
    const bool plainName = !name.empty() && relative.has_filename() && relative == relative.filename()
        && name != "." && name != "..";
    std::filesystem::path file;
    if (folder && plainName) {
        file = *folder / relative;
        // "icon" becomes icon.png when that file exists, so both spellings share one cache entry.
        // "a.b" is tried as it stands, then as a.b.png.
        if (!relative.has_extension() || !std::filesystem::is_regular_file(file)) {
            const auto withExtension = *folder / (std::string(name) + ".png");
            if (std::filesystem::is_regular_file(withExtension)) file = withExtension;
        }
    }

    // Held while loading too, so two threads asking for the same file decode it once.
    std::lock_guard lock(mutex);
    const std::string key = file.string();
    if (!key.empty()) {
        if (auto it = cache.find(key); it != cache.end()) return it->second;
        QImage image;
        if (std::filesystem::is_regular_file(file) && image.load(QString::fromStdString(key))) {
            auto result = std::make_shared<UIImage>(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
            cache.emplace(key, result);
            return result;
        }
    }
    // Failures are not cached, so a file that appears later can still be loaded.
    Console::writeLine("UIImage::imageNamed() : ERROR: Could not load image named \"" + std::string(name) + "\"");
    return nullptr;
}

std::shared_ptr<UIImage> UIImage::imageWithData(std::span<const std::uint8_t> data) {
    QImage image;
    // Qt takes the length as an int, hence the cap.
    if (data.empty() || !image.loadFromData(data.data(), static_cast<int>(std::min<std::size_t>(data.size(), INT32_MAX))))
        return nullptr;
    return std::make_shared<UIImage>(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

// 200 pixels at scale 2 make 100 points.
CGSize UIImage::size() const { return {image_.width() / scale_, image_.height() / scale_}; }

void UIImage::drawAtPoint(CGPoint point) const {
    const CGSize points = size();
    drawInRect({point.x, point.y, points.width, points.height});
}

void UIImage::drawInRect(const CGRect& rect) const {
    if (auto* context = UIGraphicsGetCurrentContext()) context->drawImage(image_, rect);
}

} // namespace platform
