#pragma once

#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIViewController.h"
#include "platform/web/WKWebView.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// The help screen: the local help pages in a web view, with an exit button.
// "ShowHelp" opens the pages on the controls, "ShowInfo" the help root. Only
// addresses inside the help folder are followed.
class HelpViewController : public platform::UIViewController,
                           public platform::WKNavigationDelegate,
                           public platform::WKUIDelegate {
public:
    // The help folder's root page and the page on the controls.
    static std::string helpRootURL();
    static std::string helpControlsURL();
    // Whether the address names something inside the help folder.
    static bool isInsideHelp(const std::string& url);
    // Shown: no extension, "pdf" or "html" in any case, inside the help folder.
    static bool allowsResponse(const std::string& url);

    void prepareInfo(const std::string& which) { identifier_ = which; }
    const std::string& identifier() const { return identifier_; }
    platform::WKWebView* webView() const { return webView_; }
    platform::UIButton* exitButton() const { return buttonExit_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;

    void onButtonExit();
    // The pages lie in a window of their own above the application's: whatever is
    // presented over this screen is seen only while they make way for it.
    void setPagesHidden(bool hidden);
    void loadHelpPdf();
    // The page "help.html" of the help folder, its links resolved beside it.
    void loadHelpHtml();
    void navigateWeb();

    void decidePolicyForNavigationAction(platform::WKWebView&, const platform::WKNavigationAction& action,
                                         std::function<void(platform::WKNavigationActionPolicy)> decision) override;
    void decidePolicyForNavigationResponse(platform::WKWebView&, const platform::WKNavigationResponse& response,
                                           std::function<void(platform::WKNavigationResponsePolicy)> decision) override;
    platform::WKWebView* createWebViewWith(platform::WKWebView&, const platform::WKNavigationAction& action) override;
    void didFinishNavigation(platform::WKWebView&) override;
    void didFailNavigation(platform::WKWebView&) override;
    void webViewWebContentProcessDidTerminate(platform::WKWebView&) override;

private:
    // Says where the pages lie why there are none (the console's line), or nothing.
    void sayWhyNoPages(const std::string& line);
    void load(const std::function<void()>& loading);

    std::string identifier_ = "ShowHelp";
    platform::WKWebView* webView_ = nullptr;
    platform::UIButton* buttonExit_ = nullptr;
    platform::UILabel* noPages_ = nullptr;
};
