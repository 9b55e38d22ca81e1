// The `openssl` program as the other end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fake_owner.h"
#include "support/environment.h"
#include "support/linux/private_network.h"
#include "support/transport/peer.h"

namespace orx::test {
namespace {

using platform::kIpv4Loopback;

constexpr uint16_t kPort = 4433;

class OpensslProgram {
public:
    explicit OpensslProgram(const std::string& arguments) {
        if (pipe2(input_, O_CLOEXEC) != 0 || pipe2(output_, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input_[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output_[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output_[1], STDERR_FILENO);
        const std::string command = "exec stdbuf -o0 openssl " + arguments;
        const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
        const int error = posix_spawnp(&id_, "sh", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) throw std::runtime_error("cannot start openssl");
        fcntl(output_[0], F_SETFL, O_NONBLOCK);
    }
    ~OpensslProgram() {
        kill(id_, SIGKILL);
        waitpid(id_, nullptr, 0);
        for (const int end : {input_[0], input_[1], output_[0], output_[1]}) close(end);
    }

    void Type(std::string_view text) { ASSERT_EQ(write(input_[1], text.data(), text.size()), std::ssize(text)); }

    bool HasPrinted(std::string_view text) {
        char piece[4096];
        for (ssize_t count; (count = read(output_[0], piece, sizeof piece)) > 0;) printed_.append(piece, count);
        return printed_.find(text) != std::string::npos;
    }

private:
    pid_t id_ = 0;
    int input_[2];
    int output_[2];
    std::string printed_;
};

class OpensslPeer : public TransportTest {
protected:
    std::string ServerArguments(const Credential& credential) {
        folder.Write("server.pem", credential.certificate + credential.key);
        return "s_server -accept " + std::to_string(kPort) + " -cert '" + folder.Path() + "/server.pem'";
    }

    void Converse(OpensslProgram& program, const TransportLink& link) {
        Send(link, "from the library\n");
        EXPECT_TRUE(Until([&] { return program.HasPrinted("from the library\n"); }));
        program.Type("from the program\n");
        EXPECT_TRUE(Until([&] { return Get(link.appId, &Script::received) == "from the program\n"; }));
    }

    PrivateNetwork network;
    TemporaryFolder folder;
};

TEST_F(OpensslPeer, ItsClientTalksToAListener) {
    ASSERT_TRUE(QTCP_ListenSocket(kListenerId, kPort));
    for (const std::string options : {"-tls1_2 -connect 127.0.0.1:", "-tls1_3 -connect [::1]:"}) {
        const size_t before = accepted.size();
        OpensslProgram client("s_client -quiet " + options + std::to_string(kPort));
        ASSERT_TRUE(Until([&] { return accepted.size() > before; }));
        Converse(client, accepted.back());
    }
}

TEST_F(OpensslPeer, ItsServerTalksToAnOverlayLink) {
    OpensslProgram server(ServerArguments(GetTestCredentials().node));
    ASSERT_TRUE(Until([&] { return server.HasPrinted("ACCEPT"); }));
    Converse(server, QTCP_ClientSocket(kMidQvtp, 1, kIpv4Loopback, kPort, TcpConnectMode::kTls).value());
}

TEST_F(OpensslPeer, ItsServerAnswersACloudSession) {
    OpensslProgram server(ServerArguments(GetTestCredentials().cloudServer) + " -www");
    ASSERT_TRUE(Until([&] { return server.HasPrinted("ACCEPT"); }));
    const QsockSession session = QSOCK_Open(1, kIpv4Loopback, kPort).value();
    ASSERT_TRUE(Until([&] { return !qsock[1].events.empty(); }));
    ASSERT_TRUE(QSOCK_Send(session, AsBytes("GET / HTTP/1.0\r\n\r\n")));
    ASSERT_TRUE(Until([&] { return qsock[1].events.size() > 1; }));
    EXPECT_TRUE(qsock[1].data.starts_with("HTTP/1.0 200"));
    EXPECT_EQ(qsock[1].events.back(), QsockEvent::kClosed);
}

}  // namespace
}  // namespace orx::test
