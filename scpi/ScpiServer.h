#pragma once
// The SCPI server: one thread takes connections on the listening port and one thread serves each
// client, at most [scpi] clients= at once. A client outside allow= is closed at once and said
// once; a client that floods, sends an endless line, stops reading its answers or goes away
// mid-message costs its own thread only, never polling or another client.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "scpi/Instrument.h"
#include "scpi/ScpiSettings.h"

namespace scpi {

// A line longer than this is dropped up to its LF and counts as -102: no answer grows with it.
inline constexpr std::size_t kLineLimit = 64 * 1024;
// A client that takes no byte of its answer for this long is closed.
inline constexpr int kAnswerSendLimitMs = 2000;

class ScpiServer {
public:
    // say: a line for the operator (a refused client, the port listened on), from any thread.
    ScpiServer(ScpiSettings settings, std::vector<std::shared_ptr<IInstrument>> instruments,
               std::function<void(const std::string&)> say);
    // Closes the port and every client.
    ~ScpiServer();
    ScpiServer(const ScpiServer&) = delete;
    ScpiServer& operator=(const ScpiServer&) = delete;

    // Listens and starts serving; false, and said, when the port cannot be had.
    bool Start();
    // The port listened on, once started.
    int Port() const { return port_; }

private:
    struct Client {
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    void AcceptLoop(platform::TcpListener& listener, platform::SocketWaiter& waiter);
    void Admit(platform::AcceptedTcpStream accepted);
    void Serve(platform::TcpStream& stream, const std::string& peer);
    // Joins the clients whose thread has ended; the rest stay. Returns how many stay.
    std::size_t ReapClients();

    const ScpiSettings settings_;
    const std::vector<std::shared_ptr<IInstrument>> instruments_;
    const std::function<void(const std::string&)> say_;
    std::unique_ptr<platform::TcpListener> listener_;
    std::unique_ptr<platform::SocketWaiter> waiter_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::list<Client> clients_; // touched by the accepting thread only, and the destructor
    std::set<std::string> refusedPeers_;
};

} // namespace scpi
