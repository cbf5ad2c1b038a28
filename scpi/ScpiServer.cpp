/*
 * Runs the SCPI listener and its clients. Start opens the port and a socket waiter, then one
 * accepting thread waits on the listener, reaps ended clients and admits new connections. Admit
 * checks the peer against allow= and clients=, then gives each client its own thread running
 * Serve, which marks its Client finished on return so the accepting thread can join it later.
 * Serve cuts received bytes into lines, passes each to its Connection and sends any non-empty
 * answer with an LF. The destructor sets stop_, wakes the waiter and joins every thread.
 */
#include "scpi/ScpiServer.h"

#include "common/Text.h"
#include "scpi/Connection.h"

namespace scpi {

namespace {

// How often a client's thread looks whether the server closes.
constexpr int kReceiveSliceMs = 100;

// Takes the whole lines out of pending, each without its CR LF or LF; a line beyond the limit is
// dropped up to its LF, each such line once in overlong.
std::vector<std::string> TakeLines(std::string& pending, bool& dropping, int& overlong) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each LF ends one line and start moves past it. Example: pending "A\r\nB\nC" gives "A" and
    // "B" and leaves "C" for the next receive. While dropping, the first LF found ends an overlong
    // line's tail, so that piece is skipped rather than executed.
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        if (dropping) {
            dropping = false;
            continue;
        }
        std::string line = pending.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
    }
    pending.erase(0, start);
    // Only the unfinished remainder is measured, and it is cleared so memory stays bounded.
    // dropping stays set until that line's LF arrives, so one endless line counts once in overlong
    // however many receives it spans.
    if (pending.size() > kLineLimit) {
        if (!dropping)
            ++overlong;
        dropping = true;
        pending.clear();
    }
    return lines;
}

} // namespace

ScpiServer::ScpiServer(ScpiSettings settings, std::vector<std::shared_ptr<IInstrument>> instruments,
                       std::function<void(const std::string&)> say)
    : settings_(std::move(settings)), instruments_(std::move(instruments)), say_(std::move(say)) {}

ScpiServer::~ScpiServer() {
    stop_ = true;
    if (waiter_)
        waiter_->Wake();
    if (acceptor_.joinable())
        acceptor_.join();
    for (Client& client : clients_)
        client.thread.join();
}

bool ScpiServer::Start() {
    platform::OpenedTcpListener opened = platform::ListenTcp(settings_.host, settings_.port);
    platform::CreatedSocketWaiter waiter = platform::CreateSocketWaiter();
    if (!opened.listener || !waiter.waiter) {
        const std::error_code why = opened.listener ? waiter.error : opened.error;
        say_(Text(TextId::ScpiListenFailed, {settings_.host, settings_.port, why.message()}));
        return false;
    }
    listener_ = std::move(opened.listener);
    waiter_ = std::move(waiter.waiter);
    port_ = listener_->Port();
    say_(Text(TextId::ScpiListening, {settings_.host, std::to_string(port_)}));
    acceptor_ = std::thread([this] { AcceptLoop(*listener_, *waiter_); });
    return true;
}

void ScpiServer::AcceptLoop(platform::TcpListener& listener, platform::SocketWaiter& waiter) {
    while (!stop_) {
        // The one-second timeout lets finished clients be reaped even when nobody connects.
        const platform::SocketWait wait = waiter.Wait(listener.Socket(), false, 1000);
        if (stop_)
            return;
        ReapClients();
        if (!wait.readable)
            continue;
        // Takes every pending connection before waiting again.
        for (platform::AcceptedTcpStream accepted = listener.Accept(); accepted.stream;
             accepted = listener.Accept())
            Admit(std::move(accepted));
    }
}

void ScpiServer::Admit(platform::AcceptedTcpStream accepted) {
    const std::string peer = accepted.peer;
    if (!Allowed(settings_.allow, peer)) {
        // Closed at once; said once for each address, so that a client that retries cannot fill
        // the console.
        if (refusedPeers_.insert(peer).second)
            say_(Text(TextId::ScpiClientRefused, {peer}));
        return;
    }
    // Reaping first keeps clients that have already ended from counting against clients=.
    if (ReapClients() >= std::size_t(settings_.clients)) {
        say_(Text(TextId::ScpiClientsFull, {peer, std::to_string(settings_.clients)}));
        return;
    }
    // A std::list keeps this Client's address stable while others are added or erased, since the
    // thread holds a reference to it.
    Client& client = clients_.emplace_back();
    client.thread =
        std::thread([this, &client, peer,
                     stream = std::shared_ptr<platform::TcpStream>(std::move(accepted.stream))] {
            Serve(*stream, peer);
            // Set only after Serve has returned, so ReapClients' join cannot block on a client
            // still serving.
            client.finished = true;
        });
}

std::size_t ScpiServer::ReapClients() {
    for (auto client = clients_.begin(); client != clients_.end();) {
        if (!client->finished) {
            ++client;
            continue;
        }
        client->thread.join();
        client = clients_.erase(client);
    }
    return clients_.size();
}

void ScpiServer::Serve(platform::TcpStream& stream, const std::string& peer) {
    Connection connection(instruments_, peer);
    std::string pending;
    bool dropping = false;
    while (!stop_) {
        // The short receive slice lets the loop see stop_ at least every kReceiveSliceMs.
        if (stream.Receive(pending, kReceiveSliceMs))
            return; // gone, mid-message or not: what it left unfinished is dropped
        int overlong = 0;
        for (const std::string& line : TakeLines(pending, dropping, overlong)) {
            const std::string answer = connection.Execute(line);
            // A failed send, for example a client that takes no byte for kAnswerSendLimitMs, ends
            // this client only.
            if (!answer.empty() && stream.SendAll(answer + "\n", kAnswerSendLimitMs))
                return;
        }
        // Each dropped line becomes one syntax error, after the complete lines of this receive.
        for (; overlong > 0; --overlong)
            connection.Fail(kSyntaxError);
    }
}

} // namespace scpi
