/*
 * Pins a view to its superview and loads images from addresses into image views. Both loaders run
 * the same path: imageAddress() filters the address, fetch() starts the request, and the answer's
 * handler builds the image and passes it to the main queue for assignment. The view is carried
 * along that path as a weak reference that is dereferenced on the main queue, since it can
 * disappear while the request runs. The loaders differ in what they report to the console.
 */
#include "shared/Common/ViewHelpers.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URLSession.h"
#include "platform/ui/UIImageView.h"
#include "shared/Common/PrintHelpers.h"

#include <QPointer>
#include <QUrl>

#include <memory>
#include <optional>

using namespace platform;

namespace {

constexpr std::size_t maximumImageSize = std::size_t{16} << 20;
constexpr double imageTimeout = 30.0;

// The address when it is a well-formed http, https or file URL.
std::optional<std::string> imageAddress(const std::string& text) {
    // Strict mode makes QUrl reject malformed text instead of repairing it, so a mistyped address
    // is refused rather than fetched in a guessed form.
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (text.empty() || !url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == "file") return url.isLocalFile() ? std::optional(url.toString().toStdString()) : std::nullopt;
    if ((scheme != "http" && scheme != "https") || url.host().isEmpty()) return std::nullopt;
    // Full encoding leaves ASCII for the request; an "ä" in the path becomes "%C3%A4".
    return url.toString(QUrl::FullyEncoded).toStdString();
}

using Fetched = std::function<void(std::optional<std::vector<std::uint8_t>> data, std::optional<URLResponse> response,
                                   std::optional<NSError> error)>;

// A data task stays idle until resume() is called, and its result arrives through the handler.
void fetch(const std::string& address, Fetched done) {
    URLRequest request;
    request.url = address;
    request.timeoutInterval = imageTimeout;
    request.maximumBodySize = maximumImageSize;
    URLSession::shared().dataTask(request, std::move(done))->resume();
}

// The view, watched from the main thread only: made there, read there and,
// wherever the last holder lets go, deleted there.
using ViewReference = std::shared_ptr<QPointer<UIImageView>>;

ViewReference referenceTo(UIImageView& view) {
    return ViewReference(new QPointer<UIImageView>(&view), [](QPointer<UIImageView>* pointer) {
        // The last reference may be released by the session's handler on another thread, so the
        // deletion is sent to the main queue from there. That keeps the QPointer from being
        // destroyed while the main thread uses it.
        if (RunLoop::main().isCurrentThread()) {
            delete pointer;
        } else {
            DispatchQueue::main().async([pointer] { delete pointer; });
        }
    });
}

// A file answer has no status code and passes; a missing response fails.
bool answeredWell(const std::optional<URLResponse>& response) { return response && (!response->isHTTP || response->statusCode == 200); }

} // namespace

void pinToSuperviewEdges(UIView& view) {
    UIView* superview = view.superview();
    if (superview == nullptr) return;
    // Otherwise the autoresizing mask would be turned into constraints of its own, which can
    // conflict with the four added below.
    view.setTranslatesAutoresizingMaskIntoConstraints(false);
    NSLayoutConstraint::activateConstraints({view.topAnchor().constraintEqualToAnchor(superview->topAnchor()),
                                             view.leadingAnchor().constraintEqualToAnchor(superview->leadingAnchor()),
                                             view.bottomAnchor().constraintEqualToAnchor(superview->bottomAnchor()),
                                             view.trailingAnchor().constraintEqualToAnchor(superview->trailingAnchor())});
}

// Call it on the main thread, because referenceTo() creates the weak view reference right here.
void loadFrom(UIImageView& imageView, const std::string& URLAddress) {
    const auto address = imageAddress(URLAddress);
    if (!address) {
        debugprint("UIImageView::loadFrom() : Could not encode url string : " + Console::quoted(URLAddress, '\''));
        return;
    }
    fetch(*address, [view = referenceTo(imageView)](auto data, auto response, auto error) {
        if (error || !data || !answeredWell(response)) {
            debugprint("UIImageView::loadFrom() : Could not encode image data.");
            return;
        }
        std::shared_ptr<UIImage> image = UIImage::imageWithData(*data);
        // A null image is passed on as well, so that undecodable data and a vanished view end in
        // the same message.
        DispatchQueue::main().async([view, image] {
            if (!image || !*view) {
                debugprint("UIImageView::loadFrom() : Could not assign image.");
                return;
            }
            (*view)->setImage(image);
        });
    });
}

// Unlike loadFrom(), it stays silent about a refused address, undecodable data and a vanished
// view; it prints the session's error text and a line for an HTTP 200.
void getImageFromURLString(UIImageView& imageView, const std::string& imageURLString) {
    const auto address = imageAddress(imageURLString);
    if (!address) return;
    fetch(*address, [view = referenceTo(imageView)](auto data, auto response, auto error) {
        if (error) {
            Console::writeLine(error->localizedDescription());
            return;
        }
        if (response && response->isHTTP && response->statusCode == 200) Console::writeLine("Fetched image successfully");
        if (!data || !answeredWell(response)) return;
        std::shared_ptr<UIImage> image = UIImage::imageWithData(*data);
        if (!image) return;
        DispatchQueue::main().async([view, image] {
            if (*view) (*view)->setImage(image);
        });
    });
}
