/*
 * Runs a private mosquitto broker for tests on a free loopback port. The constructor writes a
 * config file, plus a password file when users are given, into its own temporary directory. Start
 * then forks and execs the broker and waits until the port accepts connections, and the destructor
 * stops it with SIGTERM and reaps it. TestCertificates shells out to openssl.
 */
#include "MqttBroker.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Succeeds only once something listens on the port, which is how Start tells that the broker
    // is up.
    const bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return accepted;
}

void Run(const std::string& command) {
    // A non-zero status, whether from the command or from the shell failing to run it, throws with
    // the command text.
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

std::string CurrentUserName() {
    const passwd* entry = getpwuid(getuid());
    // Falls back to "root" when the user has no password entry.
    return entry ? entry->pw_name : "root";
}

std::string BrokerProgram() {
    for (const char* path : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto"})
        if (access(path, X_OK) == 0)
            return path;
    throw std::runtime_error("mosquitto is not installed (scripts/install-deps)");
}

} // namespace

int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back;
    // the socket is closed before the number is returned.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    close(fd);
    return ntohs(address.sin_port);
}

bool HasIpv6Loopback() {
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound =
        fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return bound;
}

TestCertificates::TestCertificates(const std::string& dir, const std::string& serverName)
    : caFile(dir + "ca.pem"), certFile(dir + "server.pem"), keyFile(dir + "server.key") {
    const std::string quiet = " 2>/dev/null";
    // dir is used as a prefix and must end in "/", as TempDir::Path does; -nodes leaves the keys
    // unencrypted, so they can be read without a passphrase.
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=psu-test-ca -keyout " + dir +
        "ca.key -out " + caFile + quiet);
    Run("openssl req -newkey rsa:2048 -nodes -subj /CN=psu-test-server -keyout " + keyFile +
        " -out " + dir + "server.csr" + quiet);
    // serverName is written as given, so it needs openssl's type prefix, for example
    // DNS:localhost.
    WriteFile(dir + "server.ext", "subjectAltName=" + serverName + "\n");
    Run("openssl x509 -req -days 2 -in " + dir + "server.csr -CA " + caFile + " -CAkey " + dir +
        "ca.key -CAcreateserial -extfile " + dir + "server.ext -out " + certFile + quiet);
}

MosquittoBroker::MosquittoBroker(BrokerOptions options) : port_(FreeLoopbackPort()) {
    std::string config = "listener " + std::to_string(port_) + " 127.0.0.1\n" + "user " +
                         CurrentUserName() + "\n" + "persistence true\n" + "persistence_location " +
                         dir_.Path() + "\n" + "log_dest file " + dir_.Path() + "broker.log\n" +
                         "log_type all\n";
    if (options.users.empty()) {
        config += "allow_anonymous true\n";
    } else {
        const std::string passwords = dir_.Path() + "passwords";
        bool first = true;
        for (const auto& [user, password] : options.users) {
            // -c creates the password file for the first user only; the later users are added to
            // it.
            Run("mosquitto_passwd -b " + std::string(first ? "-c " : "") + passwords + " " + user +
                " " + password);
            first = false;
        }
        config += "allow_anonymous false\npassword_file " + passwords + "\n";
    }
    if (options.tls)
        config += "cafile " + options.tls->caFile + "\ncertfile " + options.tls->certFile +
                  "\nkeyfile " + options.tls->keyFile + "\n";
    WriteFile(dir_.Path() + "mosquitto.conf", config + options.config);
    Start();
}

MosquittoBroker::~MosquittoBroker() {
    Stop();
}

void MosquittoBroker::Start() {
    const std::string program = BrokerProgram();
    const std::string config = dir_.Path() + "mosquitto.conf";
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // A test process that dies (a sanitizer's halt) takes its broker with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Output is discarded because the config sends the broker's log to broker.log, which Log
        // reads.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(program.c_str(), program.c_str(), "-c", config.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails; _exit leaves the forked copy of the test without running
        // its exit handlers.
        _exit(127);
    }
    // WaitUntil's default limit of 10 seconds applies; on timeout the broker's log goes into the
    // message.
    if (!WaitUntil([&] { return Accepts(port_); }))
        throw std::runtime_error("the broker did not start: " + Log());
}

void MosquittoBroker::Stop() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Retried on EINTR, so the child is reaped even if a signal interrupts the wait; pid_ is then
    // -1, so a second Stop does nothing.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

std::string MosquittoBroker::Log() const {
    return ReadFile(dir_.Path() + "broker.log");
}

} // namespace testsupport
