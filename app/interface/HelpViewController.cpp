/*
 * Shows the application's own help pages in a web view, under a bar with an Exit button. The
 * caller names the wanted page through prepareInfo before the view appears, since viewWillAppear
 * reads that choice and starts the load. Loads go through one helper that first clears the failure
 * label; the navigation callbacks then let through only addresses inside the bundle's help folder.
 * When the browser engine is not running or its content process ends, the label says why there are
 * no pages.
 */
#include "app/interface/HelpViewController.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <cctype>

using platform::Console;

namespace {

constexpr double kHelpBarHeight = 48.0;
constexpr double kExitWidth = 110.0;
constexpr double kHelpMargin = 8.0;

// Empty when the bundle has no resources folder, and isInsideHelp then refuses every address. The
// path is normalised because isInsideHelp compares it with another normalised path.
std::filesystem::path helpFolder() {
    const auto resources = platform::Bundle::mainBundle().resourceURL();
    return resources ? (*resources / "help").lexically_normal() : std::filesystem::path();
}

std::string fileURL(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString().toStdString();
}

} // namespace

std::string HelpViewController::helpRootURL() { return fileURL(helpFolder() / "index.html"); }

std::string HelpViewController::helpControlsURL() { return fileURL(helpFolder() / "DYNAMICS" / "index.html"); }

bool HelpViewController::isInsideHelp(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url));
    const auto folder = helpFolder();
    // An address that is not a local file, such as a page on the web, is refused before paths are
    // compared.
    if (!parsed.isValid() || !parsed.isLocalFile() || folder.empty())
        return false;
    // Folds "." and ".." before the comparison. With the folder /r/help,
    // /r/help/DYNAMICS/../index.html gives the relative path index.html and passes, while
    // /r/help/../x.html gives ../x.html and is refused. Comparing by components also refuses
    // /r/help2/a.html, which gives ../help2/a.html although its text begins like the folder's.
    const auto path = std::filesystem::path(parsed.toLocalFile().toStdString()).lexically_normal();
    const auto relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

bool HelpViewController::allowsResponse(const std::string& url) {
    if (!isInsideHelp(url))
        return false;
    // Only the path counts, so a query or fragment behind the file name is not taken for part of
    // the extension.
    const QString path = QUrl(QString::fromStdString(url)).path();
    std::string extension;
    // A path ending in a slash names a folder and counts as having no extension.
    if (!path.endsWith('/'))
        extension = std::filesystem::path(path.toStdString()).extension().string();
    // extension() keeps the dot: "Guide.Pdf" gives ".Pdf", which becomes "Pdf" here and "PDF"
    // below.
    if (!extension.empty())
        extension.erase(0, 1);
    // toupper is defined only for EOF and values of unsigned char, hence the parameter type; a
    // negative char from a non-ASCII name would be undefined.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return extension.empty() || extension == "PDF" || extension == "HTML";
}

// A full screen of its own over the main one: an opaque bar with Exit at its right
// end, clear of the main screen's buttons, and the pages below it.
void HelpViewController::loadView() {
    // 800 by 600 is only a starting size: viewDidLayoutSubviews sets the frames again from the
    // real bounds. Here Exit starts at 800 - 110 - 8 = 682 and the pages are 552 high.
    auto* root = new platform::UIView(platform::CGRect(0.0, 0.0, 800.0, 600.0));
    root->setBackgroundColor(platform::UIColor(0.2, 0.22, 0.26));
    // Under the pages, which lie in a window of their own above it: seen when there are none.
    noPages_ = new platform::UILabel(platform::CGRect(kHelpMargin, kHelpBarHeight, 800.0 - 2.0 * kHelpMargin, 600.0 - kHelpBarHeight));
    noPages_->setTextColor(platform::UIColor::whiteColor());
    noPages_->setTextAlignment(platform::NSTextAlignment::center);
    noPages_->setHidden(true);
    root->addSubview(noPages_);
    webView_ = new platform::WKWebView(platform::CGRect(0.0, kHelpBarHeight, 800.0, 600.0 - kHelpBarHeight));
    root->addSubview(webView_);
    buttonExit_ = new platform::UIButton(platform::CGRect(800.0 - kExitWidth - kHelpMargin, kHelpMargin, kExitWidth, 32.0));
    buttonExit_->setTitle("Exit");
    buttonExit_->addTarget([this](platform::UIControl&) { onButtonExit(); }, platform::UIControlEventTouchUpInside);
    root->addSubview(buttonExit_);
    setView(root);
}

void HelpViewController::viewDidLayoutSubviews() {
    UIViewController::viewDidLayoutSubviews();
    const auto area = view()->bounds();
    // A view lower than the bar gives the pages no height instead of a negative one: 40 - 48
    // becomes 0.
    const double pagesHeight = std::max(area.size.height - kHelpBarHeight, 0.0);
    webView_->setFrame(platform::CGRect(0.0, kHelpBarHeight, area.size.width, pagesHeight));
    noPages_->setFrame(
        platform::CGRect(kHelpMargin, kHelpBarHeight, std::max(area.size.width - 2.0 * kHelpMargin, 0.0), pagesHeight));
    buttonExit_->setFrame(platform::CGRect(area.size.width - kExitWidth - kHelpMargin, kHelpMargin, kExitWidth, 32.0));
}

void HelpViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    // Set before viewWillAppear starts the first load, so that load already passes the policy
    // callbacks below.
    webView_->UIDelegate = this;
    webView_->navigationDelegate = this;
}

void HelpViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    // Kept from an earlier press, the page asked for is shown as it was left.
    const auto shows = [this](const std::string& url) { return webView_->URL() == url; };
    // After a link was followed the address differs, so the page asked for is loaded again. Any
    // other identifier loads nothing.
    if (identifier_ == "ShowHelp" && !shows(helpControlsURL()))
        loadHelpPdf();
    else if (identifier_ == "ShowInfo" && !shows(helpRootURL()))
        navigateWeb();
}

void HelpViewController::onButtonExit() { dismiss(true, [] {}); }

void HelpViewController::setPagesHidden(bool hidden) { webView_->setHidden(hidden); }

// Calls loading before it returns, so a caller may capture its own locals by reference, as
// loadHelpHtml does.
void HelpViewController::load(const std::function<void()>& loading) {
    // A load that cannot start says so again at once.
    sayWhyNoPages("");
    loading();
}

void HelpViewController::loadHelpPdf() {
    load([this] { webView_->load(helpControlsURL()); });
}

void HelpViewController::navigateWeb() {
    load([this] { webView_->load(helpRootURL()); });
}

// When the folder is missing or the file cannot be read, the reason is printed and load is not
// reached, so the page on show stays.
void HelpViewController::loadHelpHtml() {
    const auto folder = helpFolder();
    if (folder.empty()) {
        Console::writeLine("ERROR: The application has no resources folder.");
        return;
    }
    const auto page = folder / "help.html";
    std::string error;
    const auto text = platform::FileManager::defaultManager().readText(page, platform::FileKind::text, &error);
    if (!text) {
        Console::writeLine(error);
        return;
    }
    load([&] { webView_->loadHTMLString(*text, fileURL(page)); });
}

// Each path calls the decision handler exactly once, as WebKit demands. A request without an
// address is cancelled.
void HelpViewController::decidePolicyForNavigationAction(platform::WKWebView&,
                                                         const platform::WKNavigationAction& action,
                                                         std::function<void(platform::WKNavigationActionPolicy)> decision) {
    Console::writeLine("navigationAction: ");
    if (!action.requestURL) {
        decision(platform::WKNavigationActionPolicy::cancel);
        return;
    }
    Console::writeLine(*action.requestURL);
    decision(isInsideHelp(*action.requestURL) ? platform::WKNavigationActionPolicy::allow
                                              : platform::WKNavigationActionPolicy::cancel);
}

// A second test once the navigation was allowed: picture.png inside the help folder passes the
// first one and is cancelled here for its extension.
void HelpViewController::decidePolicyForNavigationResponse(
    platform::WKWebView&, const platform::WKNavigationResponse& response,
    std::function<void(platform::WKNavigationResponsePolicy)> decision) {
    Console::writeLine("navigationResponse: ");
    if (!response.responseURL) {
        decision(platform::WKNavigationResponsePolicy::cancel);
        return;
    }
    Console::writeLine(*response.responseURL);
    decision(allowsResponse(*response.responseURL) ? platform::WKNavigationResponsePolicy::allow
                                                   : platform::WKNavigationResponsePolicy::cancel);
}

// Returning null opens no new window; a link that asks for one is only printed.
platform::WKWebView* HelpViewController::createWebViewWith(platform::WKWebView&, const platform::WKNavigationAction& action) {
    Console::writeLine("createWebViewWith:");
    if (action.requestURL)
        Console::writeLine(*action.requestURL);
    return nullptr;
}

void HelpViewController::didFinishNavigation(platform::WKWebView&) { sayWhyNoPages(""); }

// Speaks up only when the engine's pool exists and is not running. A navigation that fails while
// the engine runs leaves the label as it was.
void HelpViewController::didFailNavigation(platform::WKWebView& webView) {
    if (const auto* pool = webView.processPool(); pool && !pool->isRunning()) sayWhyNoPages(pool->failureLine());
}

void HelpViewController::webViewWebContentProcessDidTerminate(platform::WKWebView& webView) {
    sayWhyNoPages(webView.terminationLine());
}

// An empty line hides the label, which is how load and didFinishNavigation take back an earlier
// message.
void HelpViewController::sayWhyNoPages(const std::string& line) {
    noPages_->setText(line);
    noPages_->setHidden(line.empty());
}
