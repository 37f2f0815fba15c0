// Our DTLS client and server in one process, with a relay between them that can lose a flight or bring
// garbage, and a driver that steps a side with nothing once it has waited a while for a datagram.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "auf/lifecycle.hpp"
#include "qel/clock.hpp"
#include "tests/net/connect/dtls/dtls_host.hpp"
#include "tests/support/runtime.hpp"

namespace {

using test::Datagram;
using test::DtlsHost;
using testing::Each;
using testing::ElementsAre;
using testing::Le;
using testing::Not;

constexpr std::size_t kMtu = 1472;
constexpr auto kHandshakeLimit = std::chrono::seconds(60);

// The library runs for the whole program, so that all its certificates and sessions share one process key,
// which takes seconds to make on an emulated processor.
class DtlsHandshake : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(auf::init());
        clientCert_ = test::makeCert("CN=client");
        serverCert_ = test::makeCert("CN=server");
        ASSERT_TRUE(clientCert_ && serverCert_);
    }
    static void TearDownTestSuite() {
        vtnet::destroyCert(clientCert_);
        vtnet::destroyCert(serverCert_);
        auf::stop();
    }

    // The flights that the two sides exchanged, each as its datagrams.
    struct Relay {
        int dropFlight = 0;  // the number of the flight to lose, from 1; 0 loses none
        int flights = 0;
        std::vector<std::vector<Datagram>> delivered;

        void carry(const std::vector<Datagram>& flight, std::deque<Datagram>& to) {
            if (flight.empty()) return;
            if (++flights == dropFlight) return;
            delivered.push_back(flight);
            to.insert(to.end(), flight.begin(), flight.end());
        }
    };

    // Runs the handshake until both sides are done or one fails. A side that has had no datagram steps with
    // nothing, so that OpenSSL sends again what was lost once its timer has run out.
    static void handshake(DtlsHost& client, DtlsHost& server, Relay& relay,
                          const std::vector<Datagram>& garbage = {}, bool garbageToClient = true) {
        std::deque<Datagram> toClient, toServer;
        relay.carry(client.step(nullptr), toServer);
        const auto end = std::chrono::steady_clock::now() + kHandshakeLimit;
        while (!(client.done() && server.done()) && std::chrono::steady_clock::now() < end) {
            ASSERT_NE(client.result, vtnet::VTNET_DTLS_ERROR);
            ASSERT_NE(server.result, vtnet::VTNET_DTLS_ERROR);
            bool moved = false;
            for (auto [host, inbox, outbox] :
                 {std::tuple(&client, &toClient, &toServer), std::tuple(&server, &toServer, &toClient)}) {
                while (!inbox->empty()) {
                    if (host->server || garbageToClient) {
                        for (const Datagram& bad : garbage) relay.carry(host->step(&bad), *outbox);
                    }
                    const Datagram datagram = std::move(inbox->front());
                    inbox->pop_front();
                    relay.carry(host->step(&datagram), *outbox);
                    moved = true;
                }
            }
            if (moved) continue;
            qel::sleep(test::kDtlsIdleStepUs);
            relay.carry(client.step(nullptr), toServer);
            relay.carry(server.step(nullptr), toClient);
        }
        ASSERT_TRUE(client.done() && server.done())
            << "client " << client.result << ", server " << server.result;
    }

    // Both sides agree on the SRTP profile and keys, and each has the other's certificate.
    static void expectAgreement(DtlsHost& client, DtlsHost& server) {
        const vtnet::DtlsSrtpParameters ours = test::srtpParameters(client.session);
        const vtnet::DtlsSrtpParameters theirs = test::srtpParameters(server.session);
        EXPECT_EQ(ours.srtpProfileId, 1);  // SRTP_AES128_CM_HMAC_SHA1_80
        EXPECT_EQ(ours.mkiLength, 0u);
        EXPECT_EQ(ours.mkiBuffer, nullptr);
        EXPECT_EQ(theirs.srtpProfileId, ours.srtpProfileId);
        EXPECT_EQ(test::hex(ours.keyingMaterial, sizeof ours.keyingMaterial),
                  test::hex(theirs.keyingMaterial, sizeof theirs.keyingMaterial));
        EXPECT_EQ(test::peerCertHash(client.session), test::certHash(serverCert_));
        EXPECT_EQ(test::peerCertHash(server.session), test::certHash(clientCert_));
    }

    static inline vtnet::X509Cert* clientCert_ = nullptr;
    static inline vtnet::X509Cert* serverCert_ = nullptr;
};

TEST_F(DtlsHandshake, AgreesOnSrtpKeysOnlyOnceDone) {
    DtlsHost client(false, clientCert_);
    DtlsHost server(true, serverCert_);
    ASSERT_TRUE(client.session && server.session);
    vtnet::DtlsSrtpParameters parameters{};
    EXPECT_FALSE(vtnet::getDtlsSrtpParameters(client.session, &parameters));
    EXPECT_EQ(vtnet::tlsGetPeerCert(client.session), nullptr);

    Relay relay;
    handshake(client, server, relay);
    expectAgreement(client, server);
    // ClientHello, HelloVerifyRequest, ClientHello with the cookie, the server's flight, the client's, and
    // the server's final one.
    EXPECT_EQ(relay.flights, 6);
    for (const auto& flight : relay.delivered) {
        for (const Datagram& datagram : flight) EXPECT_LE(datagram.size(), kMtu);
    }
}

// Each flight in turn, in both directions.
TEST_F(DtlsHandshake, CompletesWithAnyOneFlightLost) {
    test::LogCapture log("vtnet");
    for (int lost = 1; lost <= 6; ++lost) {
        SCOPED_TRACE("flight " + std::to_string(lost) + " lost");
        DtlsHost client(false, clientCert_);
        DtlsHost server(true, serverCert_);
        Relay relay;
        relay.dropFlight = lost;
        handshake(client, server, relay);
        expectAgreement(client, server);
        EXPECT_GT(relay.flights, 6);
    }
    // When the HelloVerifyRequest (flight 2) was lost, the client asked again and the server answered again.
    EXPECT_THAT(log.texts(), test::hasLineWith("HelloVerifyRequest was lost; answered it again (2)"));
}

TEST_F(DtlsHandshake, SendsItsFinalFlightAgainAtMostThreeTimes) {
    DtlsHost client(false, clientCert_);
    DtlsHost server(true, serverCert_);
    Relay relay;
    handshake(client, server, relay);
    const std::vector<Datagram> clientFinal = relay.delivered[4];
    const std::vector<Datagram> serverFinal = relay.delivered[5];
    std::vector<std::vector<Datagram>> answers;
    std::vector<int> results;
    for (int i = 0; i < 4; ++i) {
        answers.push_back(server.step(&clientFinal.back()));
        results.push_back(server.result);
    }
    EXPECT_THAT(answers, ElementsAre(serverFinal, serverFinal, serverFinal, std::vector<Datagram>{}));
    EXPECT_THAT(results, Each(vtnet::VTNET_DTLS_DONE));
}

// A certificate with a long name makes the server's flight longer than one datagram.
TEST_F(DtlsHandshake, CutsALongFlightIntoDatagramsOfWholeRecords) {
    std::string subject = "CN=server";
    for (int i = 0; i < 16; ++i) subject += ", OU=" + std::string(60, static_cast<char>('a' + i));
    vtnet::X509Cert* const longCert = test::makeCert(subject);
    ASSERT_NE(longCert, nullptr);
    {
        DtlsHost client(false, clientCert_);
        DtlsHost server(true, longCert);
        Relay relay;
        handshake(client, server, relay);
        const std::vector<Datagram>& serverFlight = relay.delivered[3];
        ASSERT_GE(serverFlight.size(), 2u);
        EXPECT_GT(server.wantWrites, 0);
        for (const Datagram& datagram : serverFlight) {
            EXPECT_LE(datagram.size(), kMtu);
            EXPECT_EQ(datagram[0], 22);  // each begins with a whole handshake record
        }
        EXPECT_EQ(test::peerCertHash(client.session), test::certHash(longCert));
    }
    vtnet::destroyCert(longCert);
}

// Datagrams that are not what either side expects, given to each before every real one.
TEST_F(DtlsHandshake, IgnoresGarbageAndTruncatedDatagrams) {
    DtlsHost probe(false, clientCert_);
    const Datagram hello = probe.step(nullptr).at(0);
    auto truncated = [&](std::size_t length) {
        return Datagram(hello.begin(), hello.begin() + static_cast<std::ptrdiff_t>(length));
    };
    Datagram lengthPastEnd = hello;
    lengthPastEnd[12] = static_cast<std::uint8_t>(lengthPastEnd[12] + 40);
    Datagram otherEpoch = hello;
    otherEpoch[4] = 1;
    Datagram helloLengthPastEnd = hello;
    helloLengthPastEnd[15] = 0xFF;
    const std::vector<Datagram> garbage = {
        {0x16},        truncated(12), truncated(13),      truncated(20),        truncated(hello.size() - 1),
        lengthPastEnd, otherEpoch,    helloLengthPastEnd, Datagram(kMtu, 0x16), Datagram(3000, 0xFF),
    };
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        SCOPED_TRACE("garbage " + std::to_string(i));
        DtlsHost client(false, clientCert_);
        DtlsHost server(true, serverCert_);
        Relay relay;
        handshake(client, server, relay, {garbage[i]});
        expectAgreement(client, server);
    }

    // A record of an unknown type that is otherwise in order is no garbage to OpenSSL: a client ends the
    // handshake with an alert, while a server that waits for our cookie drops it.
    Datagram unknownType = hello;
    unknownType[0] = 99;
    DtlsHost server(true, serverCert_);
    DtlsHost client(false, clientCert_);
    Relay relay;
    handshake(client, server, relay, {unknownType}, false);
    expectAgreement(client, server);
    DtlsHost refusing(false, clientCert_);
    refusing.step(nullptr);
    const std::vector<Datagram> alert = refusing.step(&unknownType);
    ASSERT_EQ(alert.size(), 1u);
    EXPECT_EQ(alert[0][0], 21);
    EXPECT_EQ(refusing.result, vtnet::VTNET_DTLS_ERROR);
}

TEST_F(DtlsHandshake, SurvivesRandomDatagrams) {
    std::mt19937 random(20261229);
    DtlsHost client(false, clientCert_);
    DtlsHost server(true, serverCert_);
    client.step(nullptr);
    for (int i = 0; i < 300; ++i) {
        Datagram datagram(random() % 1600);
        for (std::uint8_t& byte : datagram) byte = static_cast<std::uint8_t>(random());
        // Some look like records, to get past the first checks.
        if (!datagram.empty() && i % 2 == 0) datagram[0] = static_cast<std::uint8_t>(20 + i % 4);
        if (datagram.size() > 2 && i % 4 == 0) datagram[1] = 0xFE;
        client.step(&datagram);
        server.step(&datagram);
    }
    EXPECT_THAT(server.results, Each(testing::AnyOf(vtnet::VTNET_DTLS_WANT_READ, vtnet::VTNET_DTLS_ERROR)));
    EXPECT_THAT(client.results, Each(testing::AnyOf(vtnet::VTNET_DTLS_WANT_READ, vtnet::VTNET_DTLS_ERROR)));
}

TEST_F(DtlsHandshake, RefusesMissingSessionsAndCertificates) {
    test::LogCapture log("vtnet");
    vtnet::TlsBuf in{}, out{};
    EXPECT_EQ(vtnet::dtlsConnect(nullptr, &in, &out), vtnet::VTNET_DTLS_NO_SESSION);
    EXPECT_EQ(vtnet::dtlsAccept(nullptr, &in, &out, nullptr), vtnet::VTNET_DTLS_NO_SESSION);
    EXPECT_EQ(vtnet::dtlsCreate(true, nullptr), nullptr);
    vtnet::X509CertData empty{vtnet::kX509CertDer, nullptr, 0, {0, 0}};
    vtnet::X509Cert withoutBytes{&empty};
    EXPECT_EQ(vtnet::dtlsCreate(false, &withoutBytes), nullptr);
    std::uint8_t notDer[] = {0x30, 0x03, 0x02, 0x01, 0x00};
    vtnet::X509CertData bad{vtnet::kX509CertDer, notDer, sizeof notDer, {0, 0}};
    vtnet::X509Cert badCert{&bad};
    EXPECT_EQ(vtnet::dtlsCreate(false, &badCert), nullptr);
    vtnet::DtlsSrtpParameters parameters{};
    EXPECT_FALSE(vtnet::getDtlsSrtpParameters(nullptr, &parameters));
    EXPECT_EQ(vtnet::tlsGetPeerCert(nullptr), nullptr);
    vtnet::dtlsDestroy(nullptr);
    EXPECT_THAT(log.texts(), testing::IsSupersetOf({
                                 testing::HasSubstr("doDtlsConnectAccept: session or ssl not set"),
                                 testing::HasSubstr("dtlsCreate: certificate not provided"),
                                 testing::HasSubstr("dtlsCreate: failed to load certificate"),
                                 testing::HasSubstr("getPeerCert: invalid argument"),
                             }));
}

}  // namespace
