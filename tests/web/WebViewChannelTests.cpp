#include "platform/foundation/Console.h"
#include "platform/web/WKWebView.h"
#include "tests/support/QtApplication.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitForState.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QLocalSocket>
#include <QWidget>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>

using namespace platform;

namespace web_view_channel {

namespace fs = std::filesystem;

bool serveUntil(const std::function<bool()>& done) {
    return test_support::waitForState(done, std::chrono::seconds(60),
                                      [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); });
}

// A help program that hands the test its end of the channel and lives until the
// channel closes: the test then says what the program would, in the order it likes.
class ScriptedProgram {
public:
    explicit ScriptedProgram(const fs::path& folder) : program_(folder / "program"), address_(folder / "channel") {
        test_support::writeText(program_, "#!/usr/bin/python3\n"
                                          "import select, socket\n"
                                          "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                                          "s.connect('" + address_.string() + "')\n"
                                          "socket.send_fds(s, [b'c'], [3])\n"
                                          "s.close()\n"
                                          "p = select.poll()\n"
                                          "p.register(3, select.POLLRDHUP)\n"
                                          "p.poll()\n");
        fs::permissions(program_, fs::perms::owner_all);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, address_.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1) != 0) {
            ::close(listener_);
            listener_ = -1;
        }
    }
    ~ScriptedProgram() {
        if (listener_ >= 0) ::close(listener_);
    }
    const fs::path& path() const { return program_; }

    // Takes the channel the started program hands over.
    bool takeChannel() {
        pollfd waiting{listener_, POLLIN, 0};
        if (listener_ < 0 || ::poll(&waiting, 1, 60000) != 1) return false;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return false;
        char byte = 0;
        iovec data{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const bool received = ::recvmsg(connection, &message, MSG_CMSG_CLOEXEC) == 1;
        ::close(connection);
        const cmsghdr* header = CMSG_FIRSTHDR(&message);
        if (!received || header == nullptr || header->cmsg_type != SCM_RIGHTS) return false;
        int descriptor = -1;
        std::memcpy(&descriptor, CMSG_DATA(header), sizeof descriptor);
        socket_ = std::make_unique<QLocalSocket>();
        socket_->setSocketDescriptor(descriptor);
        channel_ = std::make_unique<WebChannel>(*socket_);
        QObject::connect(socket_.get(), &QLocalSocket::readyRead, [this] {
            channel_->receive([this](const WebMessage& message) { heard_.push_back(message); });
        });
        return true;
    }
    // The next message of `kind` the view sent, those before it passed over.
    std::optional<WebMessage> next(WebMessageKind kind) {
        serveUntil([&] {
            while (!heard_.empty() && heard_.front().kind != kind) heard_.pop_front();
            return !heard_.empty();
        });
        if (heard_.empty()) return std::nullopt;
        WebMessage message = heard_.front();
        heard_.pop_front();
        return message;
    }
    // What the views sent up to and with the next message that `last` picks.
    std::vector<WebMessage> through(const std::function<bool(const WebMessage&)>& last) {
        std::vector<WebMessage> sent;
        serveUntil([&] {
            while (!heard_.empty()) {
                sent.push_back(heard_.front());
                heard_.pop_front();
                if (last(sent.back())) return true;
            }
            return false;
        });
        return sent;
    }
    void say(const WebMessage& message) { channel_->send(message); }

private:
    fs::path program_;
    fs::path address_;
    int listener_ = -1;
    std::unique_ptr<QLocalSocket> socket_;
    std::unique_ptr<WebChannel> channel_;
    std::deque<WebMessage> heard_;
};

struct Counting : WKNavigationDelegate {
    int finished = 0;
    int failed = 0;
    int terminated = 0;
    void didFinishNavigation(WKWebView&) override { ++finished; }
    void didFailNavigation(WKWebView&) override { ++failed; }
    void webViewWebContentProcessDidTerminate(WKWebView&) override { ++terminated; }
};

} // namespace web_view_channel

// What the help program says of a load carries the serial of the load it began
// for: a load that ends, or a page that changes, after the view has asked for
// another belongs to the earlier one and is passed over, whether it succeeded or
// failed; only the current load's end finishes the navigation.
TEST(WebViewChannel, WhatAnEarlierLoadSaysIsNotTakenForTheCurrentOne) {
    using namespace web_view_channel;
    test_support::qtApplication();
    ScopedConsoleCapture console;
    test_support::TemporaryFolder folder;
    ScriptedProgram program(folder.path());
    WKProcessPool pool(program.path());
    WKWebView web(CGRect{0, 0, 400, 300}, pool);
    Counting delegate;
    web.navigationDelegate = &delegate;
    const std::string first = "file:///help/first.html", second = "file:///help/second.html";

    web.load(first);
    ASSERT_TRUE(program.takeChannel());
    const auto earlier = program.next(WebMessageKind::load);
    ASSERT_TRUE(earlier);
    web.load(second);
    const auto current = program.next(WebMessageKind::load);
    ASSERT_TRUE(current);
    const QVariant earlierSerial = earlier->values.value(0), currentSerial = current->values.value(0);
    ASSERT_NE(earlierSerial, currentSerial);
    ASSERT_EQ(current->values.value(1).toString().toStdString(), second);

    // Each step ends with a script's answer, which arrives after what was said before it.
    const auto sayThenSettle = [&](std::vector<WebMessage> messages) {
        std::optional<std::string> answered;
        web.evaluateJavaScript("1", [&](std::optional<std::string> result) { answered = result.value_or("none"); });
        const auto request = program.next(WebMessageKind::evaluate);
        ASSERT_TRUE(request);
        messages.push_back({WebMessageKind::evaluated, request->view,
                            {request->values.value(0), QString("1")}});
        for (const auto& message : messages) program.say(message);
        ASSERT_TRUE(serveUntil([&] { return answered.has_value(); }));
    };
    for (const bool succeeded : {true, false}) {
        SCOPED_TRACE(succeeded ? "the earlier load succeeded" : "the earlier load failed");
        sayThenSettle({{WebMessageKind::changed, current->view, {earlierSerial, QString::fromStdString(first), "Erste"}},
                       {WebMessageKind::finished, current->view, {earlierSerial, succeeded}}});
        EXPECT_TRUE(web.isLoading()) << "an earlier load's end ended the current one";
        EXPECT_EQ(delegate.finished, 0);
        EXPECT_EQ(delegate.failed, 0);
        EXPECT_EQ(web.URL(), second);
        EXPECT_NE(web.title(), "Erste");
    }

    sayThenSettle({{WebMessageKind::changed, current->view, {currentSerial, QString::fromStdString(second), "Zweite"}},
                   {WebMessageKind::finished, current->view, {currentSerial, true}}});
    EXPECT_FALSE(web.isLoading());
    EXPECT_EQ(delegate.finished, 1);
    EXPECT_EQ(delegate.failed, 0);
    EXPECT_EQ(web.title(), "Zweite");
}

// A view whose page is gone (its renderer ended, the program lives on) has done with
// it until the next load: a script is answered at once, with nothing, and not sent;
// its moves place no window for it; and what the program still says of it (a title
// that changed as it went) is not taken. A second view keeps its page, and its
// script's answer shows that the program has had all the first one sent before it.
TEST(WebViewChannel, AViewWhosePageIsGoneSendsAndTakesNothingOfIt) {
    using namespace web_view_channel;
    test_support::qtApplication();
    ScopedConsoleCapture console;
    test_support::TemporaryFolder folder;
    ScriptedProgram program(folder.path());
    WKProcessPool pool(program.path());
    QWidget host;
    host.setGeometry(100, 80, 640, 480);
    auto* gone = new WKWebView(CGRect{20, 30, 400, 300}, pool);
    gone->setParent(&host);
    Counting delegate;
    gone->navigationDelegate = &delegate;
    WKWebView witness(CGRect{0, 0, 200, 100}, pool);
    host.show();
    const std::string page = "file:///help/first.html";
    gone->load(page);
    ASSERT_TRUE(program.takeChannel());
    const auto load = program.next(WebMessageKind::load);
    ASSERT_TRUE(load);
    witness.load("file:///help/second.html");
    const auto witnessLoad = program.next(WebMessageKind::load);
    ASSERT_TRUE(witnessLoad);
    const quint32 goneView = load->view, witnessView = witnessLoad->view;
    const QVariant serial = load->values.value(0);

    // Says `messages`, then answers the witness's script: returns what the views sent
    // before that script.
    const auto sayThenSettle = [&](const std::vector<WebMessage>& messages) {
        std::optional<std::string> answered;
        witness.evaluateJavaScript("1", [&](std::optional<std::string> result) { answered = result.value_or("none"); });
        std::vector<WebMessage> sent = program.through(
            [&](const WebMessage& message) { return message.kind == WebMessageKind::evaluate && message.view == witnessView; });
        EXPECT_FALSE(sent.empty()) << "the witness's script never came";
        if (sent.empty()) return sent;
        const QVariant request = sent.back().values.value(0);
        sent.pop_back();
        for (const auto& message : messages) program.say(message);
        program.say({WebMessageKind::evaluated, witnessView, {request, QString("1")}});
        EXPECT_TRUE(serveUntil([&] { return answered.has_value(); }));
        return sent;
    };
    sayThenSettle({{WebMessageKind::changed, goneView, {serial, QString::fromStdString(page), "Erste"}},
                   {WebMessageKind::finished, goneView, {serial, true}}});
    ASSERT_EQ(gone->title(), "Erste");
    sayThenSettle({{WebMessageKind::rendererEnded, goneView, {QString("killed by signal 9")}}});
    ASSERT_EQ(delegate.terminated, 1);
    sayThenSettle({});  // what the view sent as it heard of the end

    std::optional<std::optional<std::string>> result;
    gone->evaluateJavaScript("document.title", [&](std::optional<std::string> answer) { result = answer; });
    EXPECT_TRUE(result.has_value()) << "the script was not answered at once";
    EXPECT_EQ(result.value_or("not answered"), std::nullopt);
    host.move(300, 200);
    const std::vector<WebMessage> sent =
        sayThenSettle({{WebMessageKind::changed, goneView, {serial, QString::fromStdString(page), "Spät"}}});
    for (const WebMessage& message : sent)
        EXPECT_NE(message.view, goneView) << "sent for the gone page: message " << int(message.kind);
    EXPECT_EQ(gone->title(), std::nullopt);
    EXPECT_EQ(gone->URL(), std::nullopt);
}

// The help program writes the message that a zygote ended from a signal handler,
// where Qt may not run: the frame it makes by hand is read as the one `send` makes.
TEST(WebViewChannel, AFrameMadeWithoutQtIsReadAsTheOneSendMakes) {
    const char* const texts[] = {"unsandboxed zygote", "killed by signal 9"};
    char frame[256];
    const std::size_t size = WebChannel::frame(frame, sizeof frame, WebMessageKind::engineEnded, 7, texts, 2);
    ASSERT_GT(size, 0u);
    QByteArray sent;
    {
        QBuffer buffer(&sent);
        buffer.open(QIODevice::WriteOnly);
        WebChannel(buffer).send({WebMessageKind::engineEnded, 7, {QString(texts[0]), QString(texts[1])}});
    }
    EXPECT_EQ(QByteArray(frame, qsizetype(size)), sent);
    QByteArray made(frame, qsizetype(size));
    QBuffer buffer(&made);
    buffer.open(QIODevice::ReadOnly);
    std::vector<WebMessage> read;
    WebChannel(buffer).receive([&](const WebMessage& message) { read.push_back(message); });
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].kind, WebMessageKind::engineEnded);
    EXPECT_EQ(read[0].view, 7u);
    EXPECT_EQ(read[0].values, (QVariantList{QString(texts[0]), QString(texts[1])}));
    EXPECT_EQ(WebChannel::frame(frame, size - 1, WebMessageKind::engineEnded, 7, texts, 2), 0u) << "a frame cut short";
}
