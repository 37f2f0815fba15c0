// The authenticator's answers, checked by a proxy that computes them with impacket, over a plain socket.
#include <winsock2.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "auf/intrusive_ptr.hpp"
#include "auf/random.hpp"
#include "net/connect/http/ntlm_authenticator.hpp"
#include "tests/support/ntlm_proxy.hpp"
#include "tests/support/python_peer.hpp"
#include "tests/support/runtime.hpp"

namespace {

using auf::IntrusivePtr;
using test::PythonPeer;
using testing::ElementsAre;
using vtnet::internal::NtlmAuthenticator;
using vtnet::internal::ProxyCredentials;

constexpr std::string_view kConnect = "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n";

// A blocking client of the proxy, which speaks just enough HTTP for its answers.
class ProxyClient {
public:
    explicit ProxyClient(int port) : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << WSAGetLastError();
    }
    ~ProxyClient() { closesocket(socket_); }
    ProxyClient(const ProxyClient&) = delete;
    ProxyClient& operator=(const ProxyClient&) = delete;

    void send(std::string_view bytes) {
        EXPECT_EQ(::send(socket_, bytes.data(), static_cast<int>(bytes.size()), 0),
                  static_cast<int>(bytes.size()));
    }

    // The status code of the next answer, and its Proxy-Authenticate values in order. Answers have no body.
    int receiveAnswer(std::vector<std::string>& challenges) {
        std::size_t end;
        while ((end = received_.find("\r\n\r\n")) == std::string::npos) {
            if (!receiveMore()) return 0;
        }
        const std::string head = received_.substr(0, end + 2);
        received_.erase(0, end + 4);
        challenges.clear();
        constexpr std::string_view kHeader = "\r\nProxy-Authenticate: ";
        for (std::size_t at = head.find(kHeader); at != std::string::npos; at = head.find(kHeader, at + 1)) {
            const std::size_t value = at + kHeader.size();
            challenges.push_back(head.substr(value, head.find("\r\n", value) - value));
        }
        return head.starts_with("HTTP/1.1 ") ? std::stoi(head.substr(9, 3)) : -1;
    }

    // Ends our side, and returns all that comes back until the proxy closes.
    std::string receiveToEnd() {
        shutdown(socket_, SD_SEND);
        while (receiveMore()) {
        }
        return std::exchange(received_, {});
    }

private:
    bool receiveMore() {
        char buffer[4096];
        const int length = ::recv(socket_, buffer, sizeof buffer, 0);
        if (length <= 0) return false;
        received_.append(buffer, static_cast<std::size_t>(length));
        return true;
    }

    const SOCKET socket_;
    std::string received_;
};

class NtlmProxy : public test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }

    void TearDown() override {
        WSACleanup();
        RuntimeTest::TearDown();
    }

    // Asks the proxy for a tunnel with the credentials, answering its challenges as the HTTP client does:
    // each value in order until one gets an answer. The last status, and whether the tunnel echoes.
    static int tunnel(int port, const std::string& user, const std::string& password, bool& echoes) {
        const IntrusivePtr<ProxyCredentials> credentials =
            auf::makeIntrusive<ProxyCredentials>(user, password);
        const IntrusivePtr<NtlmAuthenticator> authenticator = auf::makeIntrusive<NtlmAuthenticator>();
        ProxyClient client(port);
        client.send(std::string(kConnect) + "\r\n");
        std::vector<std::string> challenges;
        int status;
        while ((status = client.receiveAnswer(challenges)) == 407) {
            std::string answer;
            const auto answered =
                std::find_if(challenges.begin(), challenges.end(), [&](const std::string& challenge) {
                    return authenticator->respond(challenge, answer, *credentials, auf::randomUInt64());
                });
            if (answered == challenges.end()) break;
            client.send(std::string(kConnect) + "Proxy-Authorization: " + answer + "\r\n\r\n");
        }
        echoes = false;
        if (status == 200) {
            client.send("through the tunnel");
            echoes = client.receiveToEnd() == "through the tunnel";
        }
        return status;
    }
};

TEST_F(NtlmProxy, AcceptsTheNtlmV1AndSessionResponsesForEachEncodingAndRefusesAWrongPassword) {
    // The proxy's flags: the client's (Unicode, OEM, request target, NTLM, always sign, NTLM2 session
    // security) with or without Unicode and session security, and with bits that are not ours.
    const struct {
        const char* connection;
        std::string user;
        std::string password;
        int status;
    } cases[] = {
        {"00088207:alice:EXAMPLE", "alice@EXAMPLE", "Secret1", 200},
        {"00000206:bob:EXAMPLE", "EXAMPLE\\bob", "Secret1", 200},
        {"00008205:carol:", "carol", "Secret1", 200},
        {"00080206:dave:CORP", "CORP\\dave", "Secret1", 200},
        {"e28a8235:erin:", "erin", "Secret1", 200},
        {"00088207:frank:", "frank", "secret1", 407},
        {"00000206:grace:", "grace", "Secret2", 407},
    };
    std::string connections;
    for (const auto& c : cases) connections += std::string(" ") + c.connection;
    const PythonPeer proxy("ntlm_proxy", test::kNtlmProxyScript, "ntlm_proxy Secret1" + connections);
    const int port = std::stoi("0" + proxy.awaitFile("port"));
    ASSERT_NE(port, 0);

    const test::LogCapture log;
    for (const auto& c : cases) {
        bool echoes = false;
        EXPECT_EQ(tunnel(port, c.user, c.password, echoes), c.status) << c.connection;
        EXPECT_EQ(echoes, c.status == 200) << c.connection;
    }
    EXPECT_EQ(proxy.awaitFile("verdicts"),
              "accepted\naccepted\naccepted\naccepted\naccepted\n"
              "rejected: the responses do not match the password\n"
              "rejected: the responses do not match the password\n");
    for (const std::string& line : log.texts()) {
        EXPECT_THAT(line, testing::Not(testing::HasSubstr("ecret"))) << line;
    }
}

}  // namespace
