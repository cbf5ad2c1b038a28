// psu-sim: a simulated adjustable DC supply on a pseudo-terminal.

#include "DpsResponder.h"
#include "HcsResponder.h"
#include "KaResponder.h"
#include "Options.h"
#include "Pty.h"
#include "Responder.h"
#include "ScpiResponder.h"
#include "Server.h"
#include "Supply.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace {

// Write end of the self-pipe, set before the handlers are installed.
int gSignalWriteFd = -1;

extern "C" void OnSignal(int signalNumber) {
    // Only an async-signal-safe write: the loop sees the byte and ends in order.
    const int savedErrno = errno;
    // The signal number is the byte; ServeTcp only checks that the pipe became readable.
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t ignored = write(gSignalWriteFd, &byte, 1);
    // The handler leaves errno as the interrupted code saw it.
    errno = savedErrno;
}

// Returns the read end of a self-pipe that receives a byte per SIGINT, SIGTERM or SIGHUP.
int InstallSignalPipe() {
    int fds[2];
    // Non-blocking, so a handler never stalls on a full pipe; close-on-exec keeps both ends out of
    // child processes.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    gSignalWriteFd = fds[1];
    // The flags stay zero, without SA_RESTART, so a blocked poll returns with EINTR when a signal
    // comes, and ServeTcp goes round its loop again.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        if (sigaction(signalNumber, &action, nullptr) != 0)
            throw std::system_error(errno, std::generic_category(), "sigaction");
    // Whoever started us may stop reading our stdout after the first line.
    std::signal(SIGPIPE, SIG_IGN);
    return fds[0];
}

std::string SerialNumber(std::uint32_t seed) {
    char text[16];
    // The seed modulo 10^8 keeps eight digits: seed 1234567890 gives "SN34567890", 10 characters
    // in a 16-byte buffer.
    std::snprintf(text, sizeof text, "SN%08u", static_cast<unsigned>(seed % 100000000u));
    return text;
}

// A socket listening on host:port (IPv4 or IPv6 loopback, as --tcp-host says).
int ListenOn(const std::string& host, int port) {
    sockaddr_storage address{};
    socklen_t size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    // Only numeric literals are taken, IPv4 first; a host name parses as neither, size stays 0 and
    // the check below throws.
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        size = sizeof *v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        size = sizeof *v6;
    }
    const int listener = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR lets a restart bind the port while old connections still linger; a backlog of 1
    // fits clients served one at a time.
    const int reuse = 1;
    if (size == 0 || listener < 0 ||
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener, 1) != 0)
        throw std::system_error(errno, std::generic_category(), "listen on the TCP port");
    return listener;
}

// Listens on the --tcp-host address; each client is served in turn until it closes, with the
// supply's state kept between clients.
int ServeTcp(const sim::Options& options, int signalFd, sim::IResponder& responder,
             sim::Transcript* transcript, sim::Clock::time_point start) {
    const int listener = ListenOn(options.tcpHost, options.tcpPort);
    // A colon marks an IPv6 literal, printed in brackets so the port stays apart from the address.
    const bool v6 = options.tcpHost.find(':') != std::string::npos;
    std::printf(v6 ? "tcp:[%s]:%d\n" : "tcp:%s:%d\n", options.tcpHost.c_str(), options.tcpPort);
    // Flushed so a parent reading the first line of stdout learns the address at once.
    std::fflush(stdout);
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {signalFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "poll");
        // A signal ends serving before any waiting client is accepted.
        if (fds[1].revents & POLLIN)
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // A failed accept just waits for the next client.
        if (client < 0)
            continue;
        // Each client gets a fresh Server around the same responder, so the supply's state carries
        // over.
        sim::Server server(client, signalFd, responder, options, transcript, start);
        const int status = server.Run();
        close(client);
        // Run ended for a reason other than the peer closing, such as a signal or the exit time,
        // so the whole program stops with its status.
        if (!server.PeerClosed()) {
            close(listener);
            return status;
        }
    }
    close(listener);
    return 0;
}

int Serve(const sim::Options& options) {
    const auto start = sim::Clock::now();
    const int signalFd = InstallSignalPipe();
    // Without --seed the noise and the serial number change from run to run.
    const std::uint32_t seed = options.seed ? *options.seed : std::random_device{}();
    const std::optional<sim::DpsModelRating> dps = sim::FindDpsModelRating(options.dpsModel);
    const bool registers = options.family == "dps";
    // For the dps family the supply's model text is derived from the rating found for
    // options.dpsModel.
    sim::Supply supply(registers ? sim::DpsSupplyModel(*dps) : options.model, options.loadOhms,
                       options.noise, seed);
    supply.SetOverRangeEvery(options.overRangeEvery);
    const sim::ResponderPolicy policy{options.silent, options.noAck, options.garbleEvery,
                                      options.spoilIdentity, options.noRatings};
    // Families other than dps, scpi, ka and hcs get the plain Responder.
    std::unique_ptr<sim::IResponder> responder;
    if (registers)
        responder = std::make_unique<sim::DpsResponder>(
            supply, *dps, std::uint16_t(options.dpsIdentity ? options.dpsIdentity : dps->id),
            options.loadOhms, policy);
    else if (options.family == "scpi") {
        auto scpi = std::make_unique<sim::ScpiResponder>(supply, SerialNumber(seed),
                                                         options.identity, policy);
        scpi->SetChannels(options.channels);
        responder = std::move(scpi);
    } else if (options.family == "ka")
        responder = std::make_unique<sim::KaResponder>(supply, options.identity, policy);
    else if (options.family == "hcs")
        responder = std::make_unique<sim::HcsResponder>(supply, options.identity, policy);
    else
        responder = std::make_unique<sim::Responder>(supply, SerialNumber(seed), policy);
    std::unique_ptr<sim::Transcript> transcript;
    if (!options.transcriptPath.empty())
        transcript = std::make_unique<sim::Transcript>(options.transcriptPath);

    // A TCP port replaces the pseudo-terminal: nothing below runs.
    if (options.tcpPort != 0)
        return ServeTcp(options, signalFd, *responder, transcript.get(), start);

    sim::PseudoTerminal terminal;
    const bool ownLink = !options.linkPath.empty();
    // Without --link the port appears as <appDir>/ports/com<port>, e.g. com3 for port 3, and is
    // announced as COM3.
    const std::string linkPath = ownLink ? options.linkPath
                                         : (std::filesystem::path(options.appDir) / "ports" /
                                            ("com" + std::to_string(options.port)))
                                               .string();
    sim::PortLink link(linkPath, terminal.slavePath());
    const std::string portName = ownLink ? options.linkPath : "COM" + std::to_string(options.port);
    std::printf("%s\n", portName.c_str());
    std::fflush(stdout);

    sim::Server server(terminal.master(), signalFd, *responder, options, transcript.get(), start);
    const int status = server.Run();
    // The port vanishes: first the name, then the terminal.
    link.Remove();
    terminal.Close();
    return status;
}

} // namespace

// Exit status: 2 for a usage error, 0 after help, 1 when serving throws, otherwise what the server
// returned.
int main(int argc, char** argv) {
    sim::Options options;
    try {
        options = sim::ParseOptions(argc, argv);
    } catch (const sim::UsageError& error) {
        std::fprintf(stderr, "psu-sim: %s\n", error.what());
        return 2;
    }
    if (options.help) {
        std::fputs(sim::HelpText("psu-sim").c_str(), stdout);
        return 0;
    }
    try {
        return Serve(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "psu-sim: %s\n", error.what());
        return 1;
    }
}
