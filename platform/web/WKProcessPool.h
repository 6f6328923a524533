#pragma once

#include "platform/web/WebChannel.h"

#include <QObject>
#include <QPointer>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QLocalSocket;
class QSocketNotifier;
class QTimer;
class QWidget;

namespace platform {

class WKWebView;

// The help program, which runs the browser engine of every web view of this
// process in a process of its own and shows their pages in windows of its own.
// Qt's browser engine runs on the main thread of the process that hosts it, and
// starting it holds that thread for a fifth of a second, seconds on a busy
// machine; and it forks its helper processes from its host, where a fork
// write-protects every page of memory and costs a playing audio thread a
// dropout. Here the window's main thread only writes messages, and reads the
// answers as they arrive (never waiting for one). The program is started as
// posix_spawn starts one, copying nothing of this process's memory and forking
// nothing. It ends, its engine's processes with it, once its channel to this
// process closes or this process ends, however it ends (killed too, while the
// system still loads it and while its engine starts); it is started from the main
// thread only, which lives as long as this process, for the kernel tells the
// program when the thread that started it ends.
//
// The end of any process of its tree is said in one line, with the signal that
// ended it or its exit status: the program's own (whatever of its engine outlived
// it is ended then too); a page's renderer, where the program lives on; or one of
// the zygotes its engine forks every other process from, after which the engine can
// make no renderer: the program says which and how, and ends with its engine. The
// next load after the program's end starts another.
class WKProcessPool : public QObject {
public:
    // The program beside this executable.
    static std::filesystem::path defaultProgram();
    // The pool the application's web views share, made once the QApplication exists.
    static WKProcessPool& shared();

    explicit WKProcessPool(std::filesystem::path program = defaultProgram());
    ~WKProcessPool() override;

    // Starts the program unless it runs; false, and `failure()` says why, when it
    // cannot start. The next start after an end starts a new one.
    bool start();
    // Starts it in the loop turn after `window` is first exposed (or in the next
    // turn, if it is already): the window's first frame is on screen before the
    // program takes a share of the processor, and it runs before anything can play.
    // A start that fails says so in a line.
    void startAfterFirstFrame(QWidget& window);
    // Closes the channel: the program ends, and its end is heard as asked for.
    void close();

    bool isRunning() const { return process_ > 0 && !ended_; }
    // Its engine is up and it hears the channel, as it has said.
    bool isReady() const { return isRunning() && ready_; }
    pid_t processIdentifier() const { return process_; }
    // Why the last start failed, or how the last program ended.
    const std::string& failure() const { return failure_; }
    // The line that said so, empty while the program runs or after it was closed.
    const std::string& failureLine() const { return failureLine_; }
    // The last program's exit status as waitpid gave it, once it has ended.
    std::optional<int> exitStatus() const { return exitStatus_; }

    // How long a program may take to say that its engine is up before it is ended
    // and said not to start: an engine that hangs as it starts would keep every
    // load waiting.
    static constexpr std::chrono::seconds kStartBound{60};
    // A program of this process has not said so within the bound: the engine does
    // not start here (those waiting for one need not).
    static bool aStartHasHung() { return aStartHasHung_; }

private:
    friend class WKWebView;
    quint32 add(WKWebView& view);
    void remove(quint32 view);
    void send(const WebMessage& message);
    void receive();
    void programEnded();
    void engineEnded(const WebMessage& message);
    void cannotStart(std::string why);
    void startHasHung();

    std::filesystem::path program_;
    pid_t process_ = 0;
    bool ended_ = false;
    bool closing_ = false;
    bool ready_ = false;
    bool hung_ = false;  // ended for not saying its engine is up within the bound
    QTimer* startBound_ = nullptr;
    static inline bool aStartHasHung_ = false;
    std::string failure_;
    std::string failureLine_;
    std::optional<int> exitStatus_;
    std::optional<std::string> engineEnded_;  // what of its engine ended, which it ended with
    QPointer<QLocalSocket> socket_;
    std::unique_ptr<WebChannel> channel_;
    QPointer<QSocketNotifier> exit_;  // the process's descriptor, readable once it has ended
    int processDescriptor_ = -1;
    quint32 nextView_ = 0;
    std::map<quint32, WKWebView*> views_;
};

} // namespace platform
